// The real window on the offscreen platform, driven against the simulated device.
#include <sys/file.h>
#include <utime.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/about_box.h"
#include "app/dialog_units.h"
#include "app/icon_button.h"
#include "app/main_window.h"
#include "app/qt_translations.h"
#include "app/window_command_line.h"
#include "link/port_monitor.h"
#include "loader/settings_store.h"
#include "sim/sim_device.h"
#include "support/hex_builder.h"

using namespace proshivon;

namespace {

// Answers every modal box that comes up, recording its text, so that the
// real message boxes of the window can be exercised.
class ModalCloser : public QObject {
 public:
  // The timer keeps firing inside a modal box's own event loop, so a click that opens a box
  // returns to the test only after the closer has answered it.
  ModalCloser() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) return;
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        // Boxes are recorded as "title: text"; enterOnTheFocusedControl cuts at the first colon to
        // get the caption back.
        boxes << box->windowTitle() + ": " + box->text();
        box->accept();
      } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
        // A false answer skips recording and closing, so inspect is asked again 10 ms later; a
        // dialog that inspect accepted itself is never recorded.
        if (inspect && !inspect(dialog)) return;
        // Dialogs other than message boxes are told apart by objectName, such as "browseDialog",
        // and are always rejected, the same as Cancel.
        others << w->objectName();
        dialog->reject();
      }
    });
    timer_.start(10);
  }
  QStringList boxes, others;
  // Looks at each dialog before it is closed; false leaves it open until the
  // next look.
  std::function<bool(QDialog*)> inspect;

 private:
  QTimer timer_;
};

template <class T>
T* child(QWidget& w, const char* name) {
  // Returns null for a missing name; the tests dereference it at once, so a renamed widget fails
  // with a crash rather than a message.
  return w.findChild<T*>(QLatin1String(name));
}

QString text(QWidget& w, const char* name) {
  return child<QLabel>(w, name)->text();
}

QString picture(QWidget& w) {
  // The window's state is read from the label's "state" property (Ready, Attention, Completed,
  // Failed), not from its picture.
  return child<QLabel>(w, "statePicture")->property("state").toString();
}

// The system's serial lines as the window sees them: a table the test
// changes, and a feed that tells the window of the change as udev would.
struct FakePorts {
  // discover reads this table on each call, so tests change it first and then call tell() to make
  // the window list again.
  std::vector<SerialDevice> lines;
  // Set only when the monitor asks for its change source; tell() relies on the window having done
  // so.
  TtyChangeFeed* feed = nullptr;  // owned by the window's monitor

  PortSources sources() {
    PortSources s;
    // Both lambdas capture this, so the FakePorts must outlive every window made from it, which
    // holds as ports_ belongs to the test object.
    s.discover = [this] { return Discovery<SerialDevice>::found(lines); };
    s.changes = [this]() -> std::unique_ptr<TtyChangeSource> {
      auto f = std::make_unique<TtyChangeFeed>();
      feed = f.get();
      return f;
    };
    return s;
  }
  // Each change names ttyUSB0, the kernel name of the adapter usbAdapter builds.
  void tell(TtyChange::Action action) { feed->push({action, "ttyUSB0"}); }
};

// The entry the window is expected to make for usbAdapter(): kernel name, then product, then
// serial number in parentheses.
const char* const kAdapterName = "ttyUSB0 — FT232R USB UART (A50285BI)";

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void startupTextsWhenReady();
  void startupTextsWhenBusy();
  void wholeLoadThroughTheButton();
  void stopByTheButton();
  void closeIsRefusedDuringALoad();
  void portChangeClosesThePort();
  void portListIsDisabledDuringALoad();
  void destroyDuringALoadEndsTheWorker();
  void cancelledBrowseChangesNothing();
  void browseIsRefusedOnceALoadStarted();
  void propertiesText();
  void propertiesBoxForAFile();
  void captionPositions_data();
  void captionPositions();
  void aboutFirstLine();
  void enterOnTheFocusedControl_data();
  void enterOnTheFocusedControl();
  void statusLineShowsLongTexts_data();
  void statusLineShowsLongTexts();
  void doubleClickStartsTheLoadOnce();
  void browseListsFilesWithoutADot();
  void propertiesOfADirectory();
  void qtTextsInRussian();
  void aboutBoxInDialogUnits();
  void commandLine_data();
  void commandLine();
  void commandLineTail_data();
  void commandLineTail();
  void helpAndVersionWithoutADisplay_data();
  void helpAndVersionWithoutADisplay();
  void usbAdapterIsListedAndPickedByItsById();
  void replugKeepsTheChoice();
  void droppedFileTakesThePath();
  void idleLineLossSaysThePortIsUnavailable();

 private:
  void startDevice(bool pace);
  std::unique_ptr<MainWindow> makeWindow();
  // An FTDI adapter whose by-id link leads to the simulated device.
  SerialDevice usbAdapter();

  // Replaced in init(), so each test starts with no USB lines and the port list then holds the COM
  // entries alone.
  FakePorts ports_;

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<sim::SimDevice> device_;
  std::vector<std::uint8_t> image_;
  // settings_ points into settingsHolder_ and is used by every window a test makes, so settings
  // written by one window are read by the next.
  std::unique_ptr<MemorySettings> settingsHolder_;
  MemorySettings* settings_ = nullptr;
  QString hexPath_;
};

// Runs before each test function. A fresh temporary directory is the config home, so the
// Kvarnis/ports/com1 link that startDevice makes there is what the window opens as COM 1.
void AppTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  qputenv("XDG_CONFIG_HOME", dir_->path().toLocal8Bit());
  image_ = test::demoImage();
  hexPath_ = dir_->filePath(QStringLiteral("fw.hex"));
  // The same path is given to each window as its command-line tail in makeWindow, so every window
  // starts with this file chosen.
  std::ofstream(hexPath_.toStdString(), std::ios::binary) << test::hexText(image_);
  settingsHolder_ = std::make_unique<MemorySettings>();
  settings_ = settingsHolder_.get();
  // The machine's own serial lines play no part.
  ports_ = FakePorts{};
}

void AppTest::cleanup() {
  // The device stops before the directory holding the links to its line is removed.
  device_.reset();
  dir_.reset();
}

void AppTest::startDevice(bool pace) {
  sim::SimOptions o;
  // A paced device answers no faster than the real line, so a load lasts long enough to be caught
  // mid-way; unpaced tests finish quickly.
  o.pace = pace;
  device_ = std::make_unique<sim::SimDevice>(o);
  std::string error;
  QVERIFY2(device_->start(error), error.c_str());
  const auto map = std::filesystem::path(dir_->path().toStdString()) / "Kvarnis/ports";
  std::filesystem::create_directories(map);
  // create_symlink throws if com1 already exists, which is why
  // idleLineLossSaysThePortIsUnavailable removes the link before a second startDevice.
  std::filesystem::create_symlink(device_->slavePath(), map / "com1");
}

std::unique_ptr<MainWindow> AppTest::makeWindow() {
  auto w = std::make_unique<MainWindow>(*settings_, QStringLiteral("proshivon"));
  // Port sources and the command-line tail are set before initialise() so the first port listing
  // uses the fake table and the file path is in place.
  w->setPortSources(ports_.sources());
  w->setCommandLineTail(hexPath_.toStdString());
  w->initialise();
  w->show();
  return w;
}

void AppTest::startupTextsWhenReady() {
  startDevice(false);
  auto w = makeWindow();
  QCOMPARE(w->windowTitle(), QStringLiteral("Прошивон КЭ-7 (версия 2.0)"));
  QCOMPARE(text(*w, "statusText"), QStringLiteral("Готов к работе..."));
  QCOMPARE(text(*w, "portInfoText"), QStringLiteral("COM 1   1200"));
  QCOMPARE(child<QLabel>(*w, "statePicture")->property("state").toString(), QStringLiteral("Ready"));
  QCOMPARE(text(*w, "addressText"), QStringLiteral("Memory"));
  QCOMPARE(text(*w, "progressText"), QStringLiteral("Начальное состояние"));
  QCOMPARE(text(*w, "loaderInfoText"), QString());
  QCOMPARE(child<QComboBox>(*w, "portList")->currentText(), QStringLiteral("COM 1"));
  // CommNum is written as 1 once COM 1 opened at startup.
  QCOMPARE(settings_->readInt("Settings", "CommNum", 0), 1);
}

void AppTest::startupTextsWhenBusy() {
  startDevice(false);
  // An exclusive flock on the slave side makes the window's open find the line busy. The holder is
  // closed only after the window is made, and the busy texts stay.
  const int holder = ::open(device_->slavePath().c_str(), O_RDWR | O_NOCTTY);
  QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ModalCloser closer;
  auto w = makeWindow();
  ::close(holder);
  QCOMPARE(text(*w, "statusText"), QStringLiteral("СОМ - порт занят!"));
  QCOMPARE(text(*w, "portInfoText"), QStringLiteral("Занят!"));
  QCOMPARE(child<QLabel>(*w, "statePicture")->property("state").toString(), QStringLiteral("Attention"));
  // A busy port leaves the load button enabled and raises no message box.
  QVERIFY(child<IconButton>(*w, "loadButton")->isEnabled());
  QVERIFY(closer.boxes.isEmpty());
}

void AppTest::wholeLoadThroughTheButton() {
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  bool inLit = false, outLit = false;
  // Polls the lamps every millisecond and latches whether each was ever lit, since both are dark
  // again once the load ends.
  QTimer watch;
  connect(&watch, &QTimer::timeout, [&] {
    inLit = inLit || child<QLabel>(*w, "inLamp")->property("lit").toBool();
    outLit = outLit || child<QLabel>(*w, "outLamp")->property("lit").toBool();
  });
  watch.start(1);
  QTest::mouseClick(child<IconButton>(*w, "loadButton"), Qt::LeftButton);
  // loadRunning is already true when the click returns: the press itself starts the load, not a
  // later queued event.
  QVERIFY(w->loadState().loadRunning);
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 20000));
  // Gives the worker's last queued display updates time to reach the window after loadRunning
  // drops.
  QTest::qWait(100);
  QCOMPARE(text(*w, "statusText"), QStringLiteral("Успешно завершена..."));
  QCOMPARE(child<QLabel>(*w, "statePicture")->property("state").toString(), QStringLiteral("Completed"));
  auto* bar = child<QProgressBar>(*w, "progressBar");
  QCOMPARE(bar->value(), bar->maximum());
  QVERIFY(text(*w, "progressText").startsWith(QStringLiteral("Время загрузки:\n 00 м.")));
  QCOMPARE(text(*w, "loaderInfoText"), QStringLiteral("Внутрикристальный загрузчик: 0102.00.07"));
  QCOMPARE(text(*w, "addressText"), QStringLiteral("0x1000"));
  QCOMPARE(child<IconButton>(*w, "loadButton")->text(), QStringLiteral("Загрузка"));
  QVERIFY(child<QPushButton>(*w, "closeButton")->isEnabled());
  QVERIFY(inLit);
  QVERIFY(outLit);
  QVERIFY(!child<QLabel>(*w, "inLamp")->property("lit").toBool());
  QVERIFY(!child<QLabel>(*w, "outLamp")->property("lit").toBool());
  QVERIFY(closer.boxes.isEmpty());
  // The device's whole memory is compared with the demo image, byte for byte.
  QVERIFY(device_->memory() == image_);
}

void AppTest::stopByTheButton() {
  startDevice(true);
  auto w = makeWindow();
  ModalCloser closer;
  auto* button = child<IconButton>(*w, "loadButton");
  QTest::mouseClick(button, Qt::LeftButton);
  // "Выполнено" appears in the progress text once the load is under way, which the paced device
  // stretches out.
  QVERIFY(QTest::qWaitFor([&] { return text(*w, "progressText").startsWith(QStringLiteral("Выполнено")); },
                          20000));
  QCOMPARE(button->text(), QStringLiteral("СТОП!"));
  QVERIFY(!child<QPushButton>(*w, "closeButton")->isEnabled());
  // The same button, now showing СТОП!, requests the stop.
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 5000));
  QTest::qWait(50);
  QCOMPARE(text(*w, "statusText"), QStringLiteral("СТОП от пользователя..."));
  QCOMPARE(child<QLabel>(*w, "statePicture")->property("state").toString(), QStringLiteral("Failed"));
  QVERIFY(text(*w, "progressText").startsWith(QStringLiteral("Время загрузки:")));
  // A stopped load never sent the end-of-load request.
  QCOMPARE(device_->endLoads(), 0);
}

void AppTest::closeIsRefusedDuringALoad() {
  startDevice(true);
  auto w = makeWindow();
  ModalCloser closer;
  QTest::mouseClick(child<IconButton>(*w, "loadButton"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor(
      [&] { return text(*w, "statusText") == QStringLiteral("Получаю визитку устройства..."); }, 5000));
  // Each of the two close routes brings its own information box, hence the wait for at least two.
  w->close();                                // the title bar's close
  QTest::keyClick(w.get(), Qt::Key_Escape);  // and the Escape key
  QVERIFY(QTest::qWaitFor([&] { return closer.boxes.size() >= 2; }, 5000));
  QCOMPARE(closer.boxes[0],
           QStringLiteral("Информация: Нельзя завершить работу, пока не прекращен процесс загрузки!"));
  QVERIFY(w->isVisible());
  // Stopped through the controller so the load does not outlive the test into cleanup.
  w->controller().requestStop();
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 5000));
}

void AppTest::destroyDuringALoadEndsTheWorker() {
  startDevice(true);
  auto w = makeWindow();
  QTest::mouseClick(child<IconButton>(*w, "loadButton"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return text(*w, "statusText") == QStringLiteral("Выполняется загрузка..."); },
                          10000));
  // The worker may be waiting on a display call right now: the window must
  // release it rather than wait for it.
  QElapsedTimer timer;
  timer.start();
  // Destroying the window mid-load must return within 5 s, so the worker has to be let go rather
  // than waited for.
  w.reset();
  QVERIFY(timer.elapsed() < 5000);
  QCOMPARE(device_->endLoads(), 0);
}

void AppTest::portChangeClosesThePort() {
  startDevice(false);
  auto w = makeWindow();
  QVERIFY(w->port().getHandle() != -1);
  // Index 2 is COM 3, as selectedPort is counted from 1. The change closes the old port and the
  // handle stays -1 with no new open.
  child<QComboBox>(*w, "portList")->setCurrentIndex(2);
  QCOMPARE(w->port().getHandle(), -1);
  QCOMPARE(w->loadState().selectedPort.load(), 3);
  QCOMPARE(text(*w, "statusText"), QStringLiteral("Готов к работе..."));
}

// A port picked mid-load would close the line under the running load: the
// list is disabled with Browse and Close, and enabled again at the end.
void AppTest::portListIsDisabledDuringALoad() {
  startDevice(true);
  auto w = makeWindow();
  ModalCloser closer;
  auto* list = child<QComboBox>(*w, "portList");
  QVERIFY(list->isEnabled());
  QTest::mouseClick(child<IconButton>(*w, "loadButton"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return text(*w, "progressText").startsWith(QStringLiteral("Выполнено")); },
                          20000));
  QVERIFY(!list->isEnabled());
  QVERIFY(!child<QPushButton>(*w, "browseButton")->isEnabled());
  w->controller().requestStop();
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 5000));
  QVERIFY(QTest::qWaitFor([&] { return list->isEnabled(); }, 5000));
}

void AppTest::cancelledBrowseChangesNothing() {
  settings_->writeString("Settings", "HexFilePath", "/stored/fw.hex");
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  QTest::mouseClick(child<QPushButton>(*w, "browseButton"), Qt::LeftButton);
  // The closer rejects the browse dialog, the same as Cancel.
  QCOMPARE(closer.others, QStringList{QStringLiteral("browseDialog")});
  QCOMPARE(QString::fromStdString(w->loadState().hexFilePath), hexPath_);
  QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("pathField"))->text(), hexPath_);
  // The window shows the command-line path, while the stored setting keeps its own value.
  QCOMPARE(QString::fromStdString(settings_->readString("Settings", "HexFilePath", "")),
           QStringLiteral("/stored/fw.hex"));
}

// The press starts the load at once; the worker disables «Обзор» a moment
// later, through the window's queue. A click in that gap must not swap the
// file under the load.
void AppTest::browseIsRefusedOnceALoadStarted() {
  const QString other = dir_->filePath(QStringLiteral("other.hex"));
  std::ofstream(other.toStdString()) << test::hexText(image_);
  startDevice(true);
  auto w = makeWindow();
  ModalCloser closer;
  // The file dialog is accepted with other.hex picked and false is returned, so the closer neither
  // records nor rejects it.
  closer.inspect = [&](QDialog* dialog) {
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
      files->selectFile(other);
      static_cast<QDialog*>(files)->accept();
      return false;
    }
    return true;
  };
  // click() delivers both presses with no event processing between them, so the browse lands in
  // the gap before the worker disables the button.
  child<IconButton>(*w, "loadButton")->click();
  child<QPushButton>(*w, "browseButton")->click();
  QCOMPARE(QString::fromStdString(w->loadState().hexFilePath), hexPath_);
  QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("pathField"))->text(), hexPath_);
  w->controller().requestStop();
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 5000));
}

void AppTest::propertiesText() {
  std::tm t{};
  // tm_year 105 is 2005 and tm_mon 1 is February; the text prints fields without padding, as
  // "2005-2-7 9:5:3".
  t.tm_year = 105, t.tm_mon = 1, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
  QCOMPARE(QString::fromStdString(filePropertiesText(t, t, 1234)),
           QStringLiteral("СВОЙСТВА ФАЙЛА:\r\nДата создания:      2005-2-7 9:5:3\t\r\n"
                          "Дата изменения:    2005-2-7 9:5:3\t\r\nРазмер: 1234 (байт)"));
}

void AppTest::propertiesBoxForAFile() {
  std::ofstream(hexPath_.toStdString(), std::ios::binary | std::ios::trunc) << std::string(1234, 'x');
  std::tm t{};
  // tm_isdst -1 lets mktime decide on daylight time, so the file's local time reads back as
  // 9:05:03.
  t.tm_year = 105, t.tm_mon = 1, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3, t.tm_isdst = -1;
  const utimbuf times{std::mktime(&t), std::mktime(&t)};
  QCOMPARE(::utime(hexPath_.toLocal8Bit().constData(), &times), 0);
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  QTest::mouseClick(child<QPushButton>(*w, "propertiesButton"), Qt::LeftButton);
  QCOMPARE(closer.boxes.size(), 1);
  // The box shows "\n" where filePropertiesText put "\r\n", and its title "Свойства файла" comes
  // before the colon.
  QVERIFY(closer.boxes[0].startsWith(QStringLiteral("Свойства файла: СВОЙСТВА ФАЙЛА:\n")));
  QVERIFY(closer.boxes[0].contains(QStringLiteral("Дата изменения:    2005-2-7 9:5:3\t\n")));
  QVERIFY(closer.boxes[0].endsWith(QStringLiteral("Размер: 1234 (байт)")));

  // The path is changed in the load state directly; the box for a missing file is titled with the
  // program name and carries strerror(ENOENT).
  w->loadState().hexFilePath = "/nonexistent/fw.hex";
  QTest::mouseClick(child<QPushButton>(*w, "propertiesButton"), Qt::LeftButton);
  QCOMPARE(closer.boxes.last(),
           QStringLiteral("proshivon: ") + QString::fromLocal8Bit(std::strerror(ENOENT)));
}

void AppTest::captionPositions_data() {
  QTest::addColumn<int>("right");
  QTest::addColumn<int>("bottom");
  QTest::addColumn<int>("w");
  QTest::addColumn<int>("h");
  QTest::addColumn<bool>("icon");
  QTest::addColumn<QPoint>("expected");
  // The window's button: icon 32 x 32 at 5 x 5, caption centred right of it.
  QTest::newRow("with icon") << 320 << 41 << 60 << 13 << true << QPoint((320 - 37) / 2 - 30 + 37, 20 - 6);
  // With no icon the whole width counts: 320 / 2 - 60 / 2 = 130.
  QTest::newRow("no icon") << 320 << 41 << 60 << 13 << false << QPoint(130, 14);
  // Each half is truncated before subtracting: (101 - 37) / 2 = 32 and 7 / 2 = 3 give 66.
  // Truncating (64 - 7) / 2 as one value would give 28 + 37 = 65.
  QTest::newRow("odd sizes truncate separately")
      << 101 << 31 << 7 << 9 << true << QPoint(32 - 3 + 37, 15 - 4);
  // (80 - 37) / 2 = 21, minus 50, plus 37 gives 8. The caption starts left of its space and is not
  // clamped.
  QTest::newRow("caption wider than the space") << 80 << 20 << 100 << 10 << true << QPoint(21 - 50 + 37, 5);
  // 40 / 2 - 100 / 2 = -30 and 10 / 2 - 20 / 2 = -5; negative positions are returned as they are.
  QTest::newRow("negative start without icon") << 40 << 10 << 100 << 20 << false << QPoint(-30, -5);
}

void AppTest::captionPositions() {
  QFETCH(int, right);
  QFETCH(int, bottom);
  QFETCH(int, w);
  QFETCH(int, h);
  QFETCH(bool, icon);
  QFETCH(QPoint, expected);
  QCOMPARE(captionPosition(right, bottom, w, h, icon, QSize(32, 32), QPoint(5, 5)), expected);
}

void AppTest::aboutFirstLine() {
  QCOMPARE(QString::fromStdString(proshivon::aboutFirstLine()), QStringLiteral("Прошивон КЭ-7 version 2.0"));
  const std::string second = aboutSecondLine();
  // __DATE__ is always 11 characters ("Mmm dd yyyy"), so the second line must end with the build
  // date.
  QCOMPARE(second.substr(second.size() - 11), std::string(__DATE__));
}

void AppTest::enterOnTheFocusedControl_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<QString>("expected");  // what Enter did
  QTest::newRow("Обзор") << QStringLiteral("browseButton") << QStringLiteral("browseDialog");
  QTest::newRow("?") << QStringLiteral("propertiesButton") << QStringLiteral("Свойства файла");
  QTest::newRow("Загрузка") << QStringLiteral("loadButton") << QStringLiteral("load");
  QTest::newRow("Закрыть") << QStringLiteral("closeButton") << QStringLiteral("closed");
  // Enter on a control that is not a button closes the window, the same as Закрыть.
  QTest::newRow("path field") << QStringLiteral("pathField") << QStringLiteral("closed");
  QTest::newRow("port list") << QStringLiteral("portList") << QStringLiteral("closed");
}

void AppTest::enterOnTheFocusedControl() {
  QFETCH(QString, focus);
  QFETCH(QString, expected);
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  w->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
  auto* target = w->findChild<QWidget*>(focus);
  target->setFocus();
  QCOMPARE(QApplication::focusWidget(), target);
  QTest::keyClick(target, Qt::Key_Return);
  // Everything that Enter did: dialogs by name, message boxes by caption.
  QStringList did = closer.others;
  for (const QString& box : closer.boxes) did << box.section(u':', 0, 0);
  if (w->loadState().loadRunning) did << QStringLiteral("load");
  if (!w->isVisible()) did << QStringLiteral("closed");
  QCOMPARE(did, QStringList{expected});
  // The Загрузка row starts a load on the unpaced device; it is let finish before cleanup.
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 20000));
}

void AppTest::statusLineShowsLongTexts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("whole");  // shown whole, at most a little smaller
  QTest::newRow("fits") << "Готов к работе..." << true;
  QTest::newRow("a little too long") << "Устанавливаю параметры соединения..." << true;
  QTest::newRow("refused parameters")
      << "Параметры соединения: Устройство не восприняло указанные параметры!" << false;
  QTest::newRow("refused sector")
      << "Загрузка сектора: Не были произведены запросы визитки устройства и записи параметров соединения"
      << false;
  QTest::newRow("refused end of load") << "Не сошлась контрольная сумма записанной области памяти\r\n"
                                       << false;
}

// At the window's size with the default font, the status line shows the
// whole text inside its frame, or the text's beginning and an ellipsis with
// the whole text in the tooltip; never smaller than 85 % of the font.
void AppTest::statusLineShowsLongTexts() {
  QFETCH(QString, text);
  QFETCH(bool, whole);
  startDevice(false);
  auto w = makeWindow();
  QCOMPARE(w->font(), QApplication::font());
  QCOMPARE(w->size(), DialogUnits(w->font()).size(283, 124));
  auto* status = child<QLabel>(*w, "statusText");
  w->showStatus(text.toStdString());
  // A trailing "\r\n" is expected neither on screen nor in the tooltip.
  const QString all = text.endsWith(QStringLiteral("\r\n")) ? text.chopped(2) : text;
  const QString shown = status->text();
  // The shown text must fit the label's contents rectangle at the font the label ended with.
  QVERIFY2(status->fontMetrics().horizontalAdvance(shown) <= status->contentsRect().width(),
           qPrintable(shown));
  // The text may shrink to 85 % of the window font; 0.01 absorbs rounding of point sizes.
  QVERIFY(status->font().pointSizeF() >= 0.85 * w->font().pointSizeF() - 0.01);
  if (whole) {
    QCOMPARE(shown, all);
    QCOMPARE(status->toolTip(), QString());
  } else {
    // A cut text ends with U+2026 and is otherwise a prefix of the whole text.
    QVERIFY2(shown.endsWith(QChar(0x2026)) && all.startsWith(shown.chopped(1)), qPrintable(shown));
    // More than 20 characters must survive the cut.
    QVERIFY2(shown.size() > 20, qPrintable(shown));
    QCOMPARE(status->toolTip(), all);
    QCOMPARE(status->font(), w->font());  // cut, the text keeps the font
  }
  // The next text starts afresh.
  w->showStatus("Готов к работе...");
  QCOMPARE(status->text(), QStringLiteral("Готов к работе..."));
  QCOMPARE(status->font(), w->font());
  QCOMPARE(status->toolTip(), QString());
}

void AppTest::doubleClickStartsTheLoadOnce() {
  startDevice(true);
  auto w = makeWindow();
  ModalCloser closer;
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  auto* button = child<IconButton>(*w, "loadButton");
  // Window coordinates, as the clicks go through the window handle and so are turned into widget
  // events the way the platform's are.
  const QPoint at = button->mapTo(w.get(), button->rect().center());
  // Through the window, as the platform delivers them: the first click
  // starts the load; the second comes within the double-click interval (the
  // test's event clock is put back by the gap that QTest leaves after a
  // release), once the identification runs, as it does at a hand's pace.
  QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
  QVERIFY(QTest::qWaitFor(
      [&] { return text(*w, "statusText") == QStringLiteral("Получаю визитку устройства..."); }, 5000));
  // Moving the event clock back by the double-click interval makes the second press arrive within
  // it, so Qt may take it as a double click; the load must neither stop nor restart.
  QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
  QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
  // 300 ms leaves time for a stop that was wrongly requested to show.
  QTest::qWait(300);
  QVERIFY(w->loadState().loadRunning);
  QVERIFY(!w->loadState().stopRequested);
  QCOMPARE(button->text(), QStringLiteral("СТОП!"));
  w->controller().requestStop();
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 5000));
}

void AppTest::browseListsFilesWithoutADot() {
  const QString dotless = dir_->filePath(QStringLiteral("firmware"));
  std::ofstream(dotless.toStdString()) << test::hexText(image_);
  settings_->writeString("Settings", "HexFilePath", hexPath_.toStdString());
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  QStringList filters, listed;
  QElapsedTimer looking;
  looking.start();
  closer.inspect = [&](QDialog* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (!files || !model) return true;
    filters = files->nameFilters();
    listed.clear();
    // A file the listing filters out has no index.
    for (const QString& path : {hexPath_, dotless})
      if (model->index(path).isValid()) listed << QFileInfo(path).fileName();
    // The file model fills its listing asynchronously, so the dialog stays open until both files
    // are indexed or 3 s have passed.
    return listed.size() == 2 || looking.elapsed() > 3000;
  };
  QTest::mouseClick(child<QPushButton>(*w, "browseButton"), Qt::LeftButton);
  // The single "*.*" filter must still list a name with no dot, which the "firmware" file checks.
  QCOMPARE(filters, QStringList{QStringLiteral("HEX- файлы (*.*)")});
  QCOMPARE(listed, (QStringList{QStringLiteral("fw.hex"), QStringLiteral("firmware")}));
}

void AppTest::propertiesOfADirectory() {
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  w->loadState().hexFilePath = dir_->path().toStdString();
  QTest::mouseClick(child<QPushButton>(*w, "propertiesButton"), Qt::LeftButton);
  // A directory gives only the EISDIR box, with no properties text.
  QCOMPARE(closer.boxes,
           QStringList{QStringLiteral("proshivon: ") + QString::fromLocal8Bit(std::strerror(EISDIR))});
}

void AppTest::qtTextsInRussian() {
  QVERIFY(installQtTranslations());
  QFileDialog dialog;
  // The non-native dialog has Qt's own button box, whose Open text the translation sets; the & of
  // the mnemonic is removed before comparing.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QCOMPARE(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->text().remove(u'&'),
           QStringLiteral("Открыть"));
}

void AppTest::aboutBoxInDialogUnits() {
  AboutBox box;
  box.show();
  const DialogUnits du(box.font());
  // 235 x 55 dialog units, converted by the box's own font.
  QCOMPARE(box.size(), du.size(235, 55));
  QCOMPARE(box.findChild<QPushButton*>()->geometry(), du.rect(178, 7, 50, 14));
  // Both lines whole in their fixed boxes.
  for (const char* name : {"aboutName", "aboutInfo"}) {
    auto* line = child<QLabel>(box, name);
    QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) <= line->contentsRect().width(), name);
  }
}

void AppTest::commandLineTail_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("tail");
  // The tail follows the closing quote of the program, with leading blanks cut.
  QTest::newRow("quoted program") << "\"C:\\load.exe\"   fw.hex"
                                  << "fw.hex";
  QTest::newRow("unquoted program") << "load.exe fw.hex"
                                    << "";
  QTest::newRow("quoted path kept") << "\"load.exe\" \"my fw.hex\""
                                    << "\"my fw.hex\"";
  // The closing quote is searched from index 1, so the quote before fw.hex ends the "program" and
  // the tail keeps the final quote.
  QTest::newRow("first quote from index 1") << "load.exe \"fw.hex\""
                                            << "fw.hex\"";
  QTest::newRow("only blanks") << "\"load.exe\"    "
                               << "";
  // Only blanks are cut; the tab stays in the tail.
  QTest::newRow("a tab is kept") << "\"load.exe\"\tfw.hex"
                                 << "\tfw.hex";
  QTest::newRow("empty") << ""
                         << "";
}

void AppTest::commandLineTail() {
  QFETCH(QString, line);
  QFETCH(QString, tail);
  QCOMPARE(QString::fromStdString(cutCommandLineTail(line.toStdString())), tail);
}

void AppTest::commandLine_data() {
  using Action = WindowCommandLine::Action;
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<Action>("action");
  QTest::addColumn<QString>("hexPath");
  QTest::newRow("nothing") << QStringList{} << Action::Run << "";
  QTest::newRow("a path") << QStringList{"fw.hex"} << Action::Run << "fw.hex";
  // Separate unquoted arguments are joined with one blank into a single path.
  QTest::newRow("unquoted blanks join") << QStringList{"my", "fw.hex"} << Action::Run << "my fw.hex";
  QTest::newRow("blanks cut, tab kept") << QStringList{"  \tfw.hex"} << Action::Run << "\tfw.hex";
  QTest::newRow("only blanks") << QStringList{"   "} << Action::Run << "";
  // After "--", a word starting with a dash is a path, not an option.
  QTest::newRow("dash path after --") << QStringList{"--", "-fw.hex"} << Action::Run << "-fw.hex";
  QTest::newRow("--version") << QStringList{"--version"} << Action::Version << "";
  // -v wins over a path given with it, and the path is dropped.
  QTest::newRow("-v with a path") << QStringList{"fw.hex", "-v"} << Action::Version << "";
  QTest::newRow("--help") << QStringList{"--help"} << Action::Help << "";
  QTest::newRow("-h") << QStringList{"-h"} << Action::Help << "";
  QTest::newRow("unknown option") << QStringList{"--port"} << Action::Error << "";
}

void AppTest::commandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(WindowCommandLine::Action, action);
  QFETCH(QString, hexPath);
  const WindowCommandLine parsed =
      parseWindowCommandLine(QStringList{QStringLiteral("proshivon")} + arguments);
  QCOMPARE(parsed.action, action);
  QCOMPARE(QString::fromStdString(parsed.hexPath), hexPath);
  if (action == WindowCommandLine::Action::Version)
    QCOMPARE(parsed.text, QCoreApplication::applicationName() + QStringLiteral(" 2.0\n"));
  if (action == WindowCommandLine::Action::Help) QVERIFY(parsed.text.contains(QStringLiteral("[HEXFILE]")));
  if (action == WindowCommandLine::Action::Error) QVERIFY(parsed.text.contains(QStringLiteral("port")));
}

void AppTest::helpAndVersionWithoutADisplay_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<QString>("expected");  // the beginning of stdout
  QTest::newRow("version") << QStringLiteral("--version") << QStringLiteral("proshivon 2.0\n");
  QTest::newRow("help, in Russian") << QStringLiteral("--help") << QStringLiteral("Использование: ");
}

// Run as the program itself with no display at all: it prints and exits, so
// it opened no window.
void AppTest::helpAndVersionWithoutADisplay() {
  QFETCH(QString, option);
  QFETCH(QString, expected);
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // With no platform or display variables the program could open no window, so a normal exit with
  // code 0 and the expected stdout shows it printed and left before needing one.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QLatin1String(name));
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(PROSHIVON_APP_PATH), {option});
  QVERIFY(program.waitForFinished(20000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  QVERIFY2(QString::fromLocal8Bit(program.readAllStandardOutput()).startsWith(expected),
           program.readAllStandardError().constData());
}

SerialDevice AppTest::usbAdapter() {
  const auto byId = std::filesystem::path(dir_->path().toStdString()) /
                    "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  std::filesystem::create_directories(byId.parent_path());
  // Guarded because create_symlink throws on an existing name. The link points at the simulated
  // line, so opening the adapter by its by-id path reaches the device.
  if (!std::filesystem::is_symlink(byId)) std::filesystem::create_symlink(device_->slavePath(), byId);
  SerialDevice d;
  d.path = "/dev/ttyUSB0";
  d.byIdLink = byId.string();
  d.driver = "ftdi_sio";
  // With the product and serial number, these are the fields kAdapterName is expected to be built
  // from.
  d.usbId = "0403:6001";
  d.manufacturer = "FTDI";
  d.product = "FT232R USB UART";
  d.serialNumber = "A50285BI";
  return d;
}

void AppTest::usbAdapterIsListedAndPickedByItsById() {
  startDevice(false);
  ports_.lines = {usbAdapter()};
  const std::string byId = ports_.lines[0].byIdLink;
  {
    auto w = makeWindow();
    auto* list = child<QComboBox>(*w, "portList");
    // Ten COM entries (COM 1 to COM 10) and then the adapter, at index 10.
    QCOMPARE(list->count(), 11);
    QCOMPARE(list->itemText(9), QStringLiteral("COM 10"));
    QCOMPARE(list->itemText(10), QString::fromUtf8(kAdapterName));
    list->setCurrentIndex(10);
    // Picking the entry closes the open port without opening the new one. The by-id link, not
    // /dev/ttyUSB0, is stored as PortPath.
    QCOMPARE(w->port().getHandle(), -1);
    QCOMPARE(QString::fromStdString(settings_->readString("Settings", "PortPath", "")),
             QString::fromStdString(byId));
  }
  // The next start finds the adapter by that path and opens it.
  auto w = makeWindow();
  QCOMPARE(child<QComboBox>(*w, "portList")->currentIndex(), 10);
  QCOMPARE(picture(*w), QStringLiteral("Ready"));
  // Too long for its box: its end shows, the whole is in the tooltip.
  QVERIFY(text(*w, "portInfoText").endsWith(QStringLiteral("-if00-port0   1200")));
  // The tooltip shows the full by-id path and the rate, separated by three blanks.
  QCOMPARE(child<QLabel>(*w, "portInfoText")->toolTip(), QString::fromStdString(byId + "   1200"));
  // A COM entry picked again forgets the path; CommNum stays the
  // controller's to write after a good open.
  child<QComboBox>(*w, "portList")->setCurrentIndex(0);
  // The "-" default would show a missing key; an empty string means PortPath was written empty.
  QCOMPARE(QString::fromStdString(settings_->readString("Settings", "PortPath", "-")), QString());
}

void AppTest::replugKeepsTheChoice() {
  startDevice(false);
  const SerialDevice adapter = usbAdapter();
  SerialDevice other = adapter;
  other.path = "/dev/ttyACM0";
  other.byIdLink.clear();
  other.product = "Other";
  // The other line comes first in the table, so with both present the list holds 12 entries.
  ports_.lines = {other, adapter};
  settings_->writeString("Settings", "PortPath", adapter.byIdLink);
  ModalCloser closer;
  auto w = makeWindow();
  auto* list = child<QComboBox>(*w, "portList");
  QCOMPARE(list->currentText(), QString::fromUtf8(kAdapterName));
  QCOMPARE(picture(*w), QStringLiteral("Ready"));

  // Pulled, along with the line before it: still the choice, said to be away.
  ports_.lines.clear();
  // With both lines gone, the chosen adapter keeps its entry marked отключён while the other drops
  // out: 10 + 1 = 11.
  ports_.tell(TtyChange::Action::Removed);
  QVERIFY(QTest::qWaitFor([&] { return list->count() == 11; }, 5000));
  QCOMPARE(list->currentIndex(), 10);
  QCOMPARE(list->currentText(), QString::fromUtf8(kAdapterName) + QStringLiteral(" — отключён"));
  QCOMPARE(picture(*w), QStringLiteral("Attention"));
  QCOMPARE(text(*w, "statusText"), QStringLiteral("СОМ - порт занят!"));

  // Back: the same entry, present and opened again.
  ports_.lines = {other, adapter};
  ports_.tell(TtyChange::Action::Added);
  // Both lines back give 10 + 2 = 12, and the adapter is chosen and open again.
  QVERIFY(QTest::qWaitFor([&] { return list->count() == 12; }, 5000));
  QCOMPARE(list->currentText(), QString::fromUtf8(kAdapterName));
  QCOMPARE(picture(*w), QStringLiteral("Ready"));
  QCOMPARE(QString::fromStdString(settings_->readString("Settings", "PortPath", "")),
           QString::fromStdString(adapter.byIdLink));
  QVERIFY(closer.boxes.isEmpty());
}

void AppTest::droppedFileTakesThePath() {
  startDevice(true);
  auto w = makeWindow();
  ModalCloser closer;
  // Sends drag-enter and then drop straight to the window; the result is whether the drag-enter
  // was accepted.
  auto drop = [&](const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &dropped);
    return enter.isAccepted();
  };
  // The file is not created: the drop takes the path, blank included, as it stands.
  const QString other = dir_->filePath(QStringLiteral("other fw.hex"));
  QVERIFY(drop(other));
  QCOMPARE(child<QLineEdit>(*w, "pathField")->text(), other);
  QCOMPARE(QString::fromStdString(w->loadState().hexFilePath), other);
  QCOMPARE(QString::fromStdString(settings_->readString("Settings", "HexFilePath", "")), other);

  // Refused during a load, as Browse is.
  QTest::mouseClick(child<IconButton>(*w, "loadButton"), Qt::LeftButton);
  // During the load the drag-enter is refused and the path stays as it was.
  QVERIFY(!drop(hexPath_));
  QCOMPARE(QString::fromStdString(w->loadState().hexFilePath), other);
  w->controller().requestStop();
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 5000));
}

void AppTest::idleLineLossSaysThePortIsUnavailable() {
  startDevice(false);
  ModalCloser closer;
  auto w = makeWindow();
  QCOMPARE(picture(*w), QStringLiteral("Ready"));
  // Destroying the device closes the master side; the window must notice this on an idle line,
  // within 5 s.
  device_.reset();  // the other end of the line goes away
  QVERIFY(QTest::qWaitFor([&] { return picture(*w) == QStringLiteral("Attention"); }, 5000));
  QCOMPARE(text(*w, "statusText"), QStringLiteral("СОМ - порт занят!"));
  QCOMPARE(text(*w, "portInfoText"), QStringLiteral("Занят!"));

  // The line back and its entry picked again: opened.
  const auto com1 = std::filesystem::path(dir_->path().toStdString()) / "Kvarnis/ports/com1";
  // Removed because startDevice's create_symlink would throw on the existing link.
  std::filesystem::remove(com1);
  startDevice(false);
  auto* list = child<QComboBox>(*w, "portList");
  // activated is emitted for the current entry, since setCurrentIndex with an unchanged index
  // emits no change, and picking the same entry again retries the open.
  emit list->activated(list->currentIndex());
  QCOMPARE(picture(*w), QStringLiteral("Ready"));
  QCOMPARE(text(*w, "statusText"), QStringLiteral("Готов к работе..."));
}

int main(int argc, char** argv) {
  // Set before QApplication is made so that every window in these tests runs without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"
