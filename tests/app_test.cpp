// The real window on the offscreen platform, driven against the simulated device.
#include <sys/file.h>
#include <utime.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "app/about_box.h"
#include "app/icon_button.h"
#include "app/main_window.h"
#include "loader/settings_store.h"
#include "sim/sim_device.h"
#include "support/hex_builder.h"

using namespace proshivon;

namespace {

// Answers every modal box that comes up, recording its text, so that the
// real message boxes of the window can be exercised.
class ModalCloser : public QObject {
 public:
  ModalCloser() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) return;
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        boxes << box->windowTitle() + ": " + box->text();
        box->accept();
      } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
        others << w->objectName();
        dialog->reject();
      }
    });
    timer_.start(10);
  }
  QStringList boxes, others;

 private:
  QTimer timer_;
};

template <class T>
T* child(QWidget& w, const char* name) {
  return w.findChild<T*>(QLatin1String(name));
}

QString text(QWidget& w, const char* name) {
  return child<QLabel>(w, name)->text();
}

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
  void destroyDuringALoadEndsTheWorker();
  void cancelledBrowseChangesNothing();
  void propertiesText();
  void propertiesBoxForAFile();
  void captionPositions_data();
  void captionPositions();
  void aboutFirstLine();

 private:
  void startDevice(bool pace);
  std::unique_ptr<MainWindow> makeWindow();

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<sim::SimDevice> device_;
  std::vector<std::uint8_t> image_;
  std::unique_ptr<MemorySettings> settingsHolder_;
  MemorySettings* settings_ = nullptr;
  QString hexPath_;
};

void AppTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  qputenv("XDG_CONFIG_HOME", dir_->path().toLocal8Bit());
  image_ = test::demoImage();
  hexPath_ = dir_->filePath(QStringLiteral("fw.hex"));
  std::ofstream(hexPath_.toStdString(), std::ios::binary) << test::hexText(image_);
  settingsHolder_ = std::make_unique<MemorySettings>();
  settings_ = settingsHolder_.get();
}

void AppTest::cleanup() {
  device_.reset();
  dir_.reset();
}

void AppTest::startDevice(bool pace) {
  sim::SimOptions o;
  o.pace = pace;
  device_ = std::make_unique<sim::SimDevice>(o);
  std::string error;
  QVERIFY2(device_->start(error), error.c_str());
  const auto map = std::filesystem::path(dir_->path().toStdString()) / "Kvarnis/ports";
  std::filesystem::create_directories(map);
  std::filesystem::create_symlink(device_->slavePath(), map / "com1");
}

std::unique_ptr<MainWindow> AppTest::makeWindow() {
  auto w = std::make_unique<MainWindow>(*settings_, QStringLiteral("proshivon"));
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
  QCOMPARE(settings_->readInt("Settings", "CommNum", 0), 1);
}

void AppTest::startupTextsWhenBusy() {
  startDevice(false);
  const int holder = ::open(device_->slavePath().c_str(), O_RDWR | O_NOCTTY);
  QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ModalCloser closer;
  auto w = makeWindow();
  ::close(holder);
  QCOMPARE(text(*w, "statusText"), QStringLiteral("СОМ - порт занят!"));
  QCOMPARE(text(*w, "portInfoText"), QStringLiteral("Занят!"));
  QCOMPARE(child<QLabel>(*w, "statePicture")->property("state").toString(), QStringLiteral("Attention"));
  QVERIFY(child<IconButton>(*w, "loadButton")->isEnabled());
  QVERIFY(closer.boxes.isEmpty());
}

void AppTest::wholeLoadThroughTheButton() {
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  bool inLit = false, outLit = false;
  QTimer watch;
  connect(&watch, &QTimer::timeout, [&] {
    inLit = inLit || child<QLabel>(*w, "inLamp")->property("lit").toBool();
    outLit = outLit || child<QLabel>(*w, "outLamp")->property("lit").toBool();
  });
  watch.start(1);
  QTest::mouseClick(child<IconButton>(*w, "loadButton"), Qt::LeftButton);
  QVERIFY(w->loadState().loadRunning);
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 20000));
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
  QVERIFY(device_->memory() == image_);
}

void AppTest::stopByTheButton() {
  startDevice(true);
  auto w = makeWindow();
  ModalCloser closer;
  auto* button = child<IconButton>(*w, "loadButton");
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return text(*w, "progressText").startsWith(QStringLiteral("Выполнено")); },
                          20000));
  QCOMPARE(button->text(), QStringLiteral("СТОП!"));
  QVERIFY(!child<QPushButton>(*w, "closeButton")->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !w->loadState().loadRunning; }, 5000));
  QTest::qWait(50);
  QCOMPARE(text(*w, "statusText"), QStringLiteral("СТОП от пользователя..."));
  QCOMPARE(child<QLabel>(*w, "statePicture")->property("state").toString(), QStringLiteral("Failed"));
  QVERIFY(text(*w, "progressText").startsWith(QStringLiteral("Время загрузки:")));
  QCOMPARE(device_->endLoads(), 0);
}

void AppTest::closeIsRefusedDuringALoad() {
  startDevice(true);
  auto w = makeWindow();
  ModalCloser closer;
  QTest::mouseClick(child<IconButton>(*w, "loadButton"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor(
      [&] { return text(*w, "statusText") == QStringLiteral("Получаю визитку устройства..."); }, 5000));
  w->close();                                // the title bar's close
  QTest::keyClick(w.get(), Qt::Key_Escape);  // and the Escape key
  QVERIFY(QTest::qWaitFor([&] { return closer.boxes.size() >= 2; }, 5000));
  QCOMPARE(closer.boxes[0],
           QStringLiteral("Информация: Нельзя завершить работу, пока не прекращен процесс загрузки!"));
  QVERIFY(w->isVisible());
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
  w.reset();
  QVERIFY(timer.elapsed() < 5000);
  QCOMPARE(device_->endLoads(), 0);
}

void AppTest::portChangeClosesThePort() {
  startDevice(false);
  auto w = makeWindow();
  QVERIFY(w->port().getHandle() != -1);
  child<QComboBox>(*w, "portList")->setCurrentIndex(2);
  QCOMPARE(w->port().getHandle(), -1);
  QCOMPARE(w->loadState().selectedPort.load(), 3);
  QCOMPARE(text(*w, "statusText"), QStringLiteral("Готов к работе..."));
}

void AppTest::cancelledBrowseChangesNothing() {
  settings_->writeString("Settings", "HexFilePath", "/stored/fw.hex");
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  QTest::mouseClick(child<QPushButton>(*w, "browseButton"), Qt::LeftButton);
  QCOMPARE(closer.others, QStringList{QStringLiteral("browseDialog")});
  QCOMPARE(QString::fromStdString(w->loadState().hexFilePath), hexPath_);
  QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("pathField"))->text(), hexPath_);
  QCOMPARE(QString::fromStdString(settings_->readString("Settings", "HexFilePath", "")),
           QStringLiteral("/stored/fw.hex"));
}

void AppTest::propertiesText() {
  std::tm t{};
  t.tm_year = 105, t.tm_mon = 1, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
  QCOMPARE(QString::fromStdString(filePropertiesText(t, t, 1234)),
           QStringLiteral("СВОЙСТВА ФАЙЛА:\r\nДата создания:      2005-2-7 9:5:3\t\r\n"
                          "Дата изменения:    2005-2-7 9:5:3\t\r\nРазмер: 1234 (байт)"));
}

void AppTest::propertiesBoxForAFile() {
  std::ofstream(hexPath_.toStdString(), std::ios::binary | std::ios::trunc) << std::string(1234, 'x');
  std::tm t{};
  t.tm_year = 105, t.tm_mon = 1, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3, t.tm_isdst = -1;
  const utimbuf times{std::mktime(&t), std::mktime(&t)};
  QCOMPARE(::utime(hexPath_.toLocal8Bit().constData(), &times), 0);
  startDevice(false);
  auto w = makeWindow();
  ModalCloser closer;
  QTest::mouseClick(child<QPushButton>(*w, "propertiesButton"), Qt::LeftButton);
  QCOMPARE(closer.boxes.size(), 1);
  QVERIFY(closer.boxes[0].startsWith(QStringLiteral("Свойства файла: СВОЙСТВА ФАЙЛА:\n")));
  QVERIFY(closer.boxes[0].contains(QStringLiteral("Дата изменения:    2005-2-7 9:5:3\t\n")));
  QVERIFY(closer.boxes[0].endsWith(QStringLiteral("Размер: 1234 (байт)")));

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
  QTest::newRow("no icon") << 320 << 41 << 60 << 13 << false << QPoint(130, 14);
  QTest::newRow("odd sizes truncate separately")
      << 101 << 31 << 7 << 9 << true << QPoint(32 - 3 + 37, 15 - 4);
  QTest::newRow("caption wider than the space") << 80 << 20 << 100 << 10 << true << QPoint(21 - 50 + 37, 5);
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
  QCOMPARE(second.substr(second.size() - 11), std::string(__DATE__));
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"
