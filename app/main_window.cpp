#include "app/main_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <cerrno>

#include "app/about_box.h"
#include "app/icon_button.h"
#include "link/port_names.h"
#include "loader/messages.h"
#include "loader/settings_store.h"
#include "util/format.h"
#include "util/system_text.h"

// Resources compiled into a static library are registered by hand.
static void registerResources() {
  Q_INIT_RESOURCE(resources);
}

namespace proshivon {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Texts made for the original line-oriented controls end in CR LF; a label
// shows the line structure without them.
QString labelText(const std::string& s) {
  QString t = qs(s);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  while (t.endsWith('\n') || t.endsWith('\r')) t.chop(1);
  return t;
}

// The status line is one line in a fixed box, and many of its texts are
// longer than it. One a little too long is drawn a little smaller, down to
// 85 % of the window's font; a longer one keeps the font, is cut at its end
// with an ellipsis, and is whole in the tooltip.
void setOneLineText(QLabel* label, const QString& text) {
  const int room = label->contentsRect().width() - 2 * label->margin();
  const QFont full = label->parentWidget()->font();
  QFont font = full;
  for (int percent = 95; percent >= 85 && full.pointSizeF() > 0; percent -= 5) {
    if (QFontMetrics(font).horizontalAdvance(text) <= room) break;
    font.setPointSizeF(full.pointSizeF() * percent / 100);
  }
  if (QFontMetrics(font).horizontalAdvance(text) > room) font = full;
  label->setFont(font);
  const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, room);
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : text);
}

struct PictureRow {
  const char* resource;
  const char* name;  // kept on the control for tests and accessibility
};

// In the order of StatePicture.
constexpr PictureRow kPictures[] = {
    {":/pictures/blank.png", "Blank"},         {":/pictures/loading.png", "Loading"},
    {":/pictures/completed.png", "Completed"}, {":/pictures/error.png", "Failed"},
    {":/pictures/attention.png", "Attention"}, {":/pictures/ready.png", "Ready"},
};

}  // namespace

MainWindow::MainWindow(SettingsStore& settings, const QString& applicationName, QWidget* parent)
    : QDialog(parent),
      applicationName_(applicationName),
      settings_(settings),
      controller_(state_, port_, events_, Timing{}, &settings) {
  registerResources();
  setWindowTitle(QStringLiteral("Прошивон"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  units_ = DialogUnits(font());
  buildControls();
  setFixedSize(du(0, 0, 283, 124).size());
  for (int i = 0; i < 2; ++i) {
    lampOn_[i].setSingleShot(true);
    lampOff_[i].setSingleShot(true);
    connect(&lampOn_[i], &QTimer::timeout, this, [this, i] {
      setLamp(i, true);
      lampOff_[i].start(50);
    });
    connect(&lampOff_[i], &QTimer::timeout, this, [this, i] { setLamp(i, false); });
  }
}

MainWindow::~MainWindow() {
  shutDown();
}

QRect MainWindow::du(int x, int y, int w, int h) const {
  return units_.rect(x, y, w, h);
}

void MainWindow::buildControls() {
  // Frames first: later widgets stack above them.
  auto* panel = new QFrame(this);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setGeometry(du(2, 1, 278, 59));
  auto* group = new QGroupBox(QStringLiteral("СОМ-порт:"), this);
  group->setGeometry(du(7, 27, 48, 27));
  for (QRect r : {du(2, 102, 278, 1), du(3, 72, 277, 1)}) {
    auto* lineFrame = new QFrame(this);
    lineFrame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    lineFrame->setGeometry(r.x(), r.y(), r.width(), 2);
  }

  auto named = [](QWidget* w, const char* name, int id) {
    w->setObjectName(QLatin1String(name));
    w->setProperty("dialogId", id);
  };
  auto label = [this](const QString& text, QRect r, Qt::Alignment align, bool sunken) {
    auto* l = new QLabel(text, this);
    l->setGeometry(r);
    l->setAlignment(align);
    l->setTextFormat(Qt::PlainText);
    if (sunken) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return l;
  };

  closeButton_ = new QPushButton(QStringLiteral("Закрыть"), this);
  named(closeButton_, "closeButton", 1);
  closeButton_->setGeometry(du(239, 105, 41, 12));
  closeButton_->setDefault(true);
  browseButton_ = new QPushButton(QStringLiteral("Обзор"), this);
  named(browseButton_, "browseButton", 1000);
  browseButton_->setGeometry(du(226, 14, 47, 12));
  // A focused push button takes Enter itself; elsewhere Enter is «Закрыть».
  browseButton_->setAutoDefault(true);
  label(QStringLiteral("Путь к файлу для загрузки:"), du(8, 4, 102, 8), Qt::AlignLeft | Qt::AlignVCenter,
        false);
  statusText_ = label(QStringLiteral("Начальное состояние..."), du(111, 106, 127, 11), Qt::AlignCenter, true);
  named(statusText_, "statusText", 1008);
  portInfoText_ = label(QStringLiteral("COM - инфо"), du(35, 106, 76, 11), Qt::AlignCenter, true);
  named(portInfoText_, "portInfoText", 1009);
  addressText_ = label(QStringLiteral("Memory"), du(2, 106, 33, 11), Qt::AlignCenter, true);
  named(addressText_, "addressText", 1010);
  const QRect lampRects[2] = {du(17, 76, 20, 20), du(53, 76, 20, 20)};
  const char* lampNames[2] = {"inLamp", "outLamp"};
  for (int i = 0; i < 2; ++i) {
    lamps_[i] = label(QString(), lampRects[i], Qt::AlignCenter, false);
    named(lamps_[i], lampNames[i], 1011 + i);
    setLamp(i, false);
  }
  progressBar_ = new QProgressBar(this);
  named(progressBar_, "progressBar", 1006);
  progressBar_->setGeometry(du(2, 63, 278, 6));
  progressBar_->setTextVisible(false);
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  label(QStringLiteral("in:"), du(7, 81, 11, 8), Qt::AlignLeft | Qt::AlignVCenter, false);
  label(QStringLiteral("out:"), du(39, 81, 13, 8), Qt::AlignLeft | Qt::AlignVCenter, false);
  progressText_ = label(QStringLiteral("Начальное состояние"), du(82, 76, 79, 22), Qt::AlignCenter, false);
  progressText_->setWordWrap(true);
  named(progressText_, "progressText", 1013);
  loadButton_ = new IconButton(this);
  loadButton_->setText(QStringLiteral("Загрузка"));
  named(loadButton_, "loadButton", 1020);
  loadButton_->setGeometry(du(60, 29, 213, 25));
  statePicture_ = label(QString(), du(177, 76, 103, 23), Qt::AlignCenter, true);
  named(statePicture_, "statePicture", 1005);
  loaderInfoText_ = label(QString(), du(106, 3, 161, 8), Qt::AlignRight | Qt::AlignVCenter, false);
  named(loaderInfoText_, "loaderInfoText", 1038);
  portList_ = new QComboBox(this);
  named(portList_, "portList", 1039);
  portList_->setGeometry(du(11, 39, 39, 12));
  portList_->setMaxVisibleItems(10);
  for (int n = 1; n <= 10; ++n) {
    portList_->addItem(QStringLiteral("COM %1").arg(n));
    portList_->setItemData(n - 1, qs(portDevice(n)), Qt::ToolTipRole);
  }
  propertiesButton_ = new QPushButton(QStringLiteral("?"), this);
  named(propertiesButton_, "propertiesButton", 1037);
  propertiesButton_->setGeometry(du(216, 14, 9, 12));
  propertiesButton_->setAutoDefault(true);
  pathField_ = new QLineEdit(this);
  named(pathField_, "pathField", 1007);
  pathField_->setGeometry(du(7, 13, 209, 14));
  pathField_->setReadOnly(true);
  showState(StatePicture::Blank);

  connect(closeButton_, &QPushButton::clicked, this, &MainWindow::accept);
  connect(browseButton_, &QPushButton::clicked, this, &MainWindow::onBrowse);
  connect(propertiesButton_, &QPushButton::clicked, this, &MainWindow::onProperties);
  connect(loadButton_, &QPushButton::clicked, this, &MainWindow::onLoadClicked);

  // Linux has no system menu to extend: the About entry lives in the
  // window's context menu and on F1.
  auto* about = new QAction(QStringLiteral("&О программе..."), this);
  about->setShortcut(QKeySequence(Qt::Key_F1));
  connect(about, &QAction::triggered, this, &MainWindow::showAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::initialise() {
  QIcon appIcon;
  for (int size : {16, 32, 64, 128}) appIcon.addFile(QStringLiteral(":/icons/app-%1.png").arg(size));
  setWindowIcon(appIcon);
  loadButton_->setIconResource(QStringLiteral(":/icons/app-64.png"));
  loadButton_->setIconPixels(QSize(32, 32));
  loadButton_->setIconOffset(QPoint(5, 5));

  state_.stopEvent.reset();
  state_.stopRequested = false;
  state_.loadRunning = false;
  state_.hexFilePath = !commandLineTail_.empty() ? commandLineTail_
                                                 : settings_.readString(kSettingsSection, "HexFilePath", "");
  pathField_->setText(qs(state_.hexFilePath));

  int selected = settings_.readInt(kSettingsSection, "CommNum", 1);
  if (selected < 1) selected = 1;
  state_.selectedPort = selected;
  state_.currentBaud = 1200;
  portList_->setCurrentIndex(selected <= portList_->count() ? selected - 1 : -1);
  connect(portList_, &QComboBox::currentIndexChanged, this, &MainWindow::onPortChanged);

  port_.setListener(&portReporter_);
  port_.enableActivityLamps(true);
  // Opened and reported as a run opens it; before any run there is no busy
  // box, the state and the status say it.
  if (controller_.openPort(static_cast<std::uint32_t>(state_.currentBaud), false).ok()) {
    showState(StatePicture::Ready);
    showStatus(messages::kReady);
  } else {
    showState(StatePicture::Attention);
    showStatus(messages::kPortBusyStatus);
  }
  loadButton_->setEnabled(true);
  setWindowTitle(QStringLiteral("Прошивон КЭ-7") + QStringLiteral(" (версия ") + QString::fromLatin1(kProgramVersion) +
                 QStringLiteral(")"));
  closeButton_->setFocus();
}

// --- display operations -----------------------------------------------------

void MainWindow::runOnGui(const std::function<void()>& fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  if (closing_) return;
  auto done = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      this,
      [this, fn, done] {
        if (!closing_) fn();
        std::lock_guard lock(callMutex_);
        *done = true;
        callCv_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(callMutex_);
  // A closing window releases the worker instead of running the call.
  callCv_.wait(lock, [&] { return *done || closing_.load(); });
}

void MainWindow::showStatus(const std::string& text) {
  runOnGui([=, this] { setOneLineText(statusText_, labelText(text)); });
}
void MainWindow::showPortInfo(const std::string& text) {
  runOnGui([=, this] { portInfoText_->setText(labelText(text)); });
}
void MainWindow::showAddress(const std::string& text) {
  runOnGui([=, this] { addressText_->setText(labelText(text)); });
}
void MainWindow::showProgressText(const std::string& text) {
  runOnGui([=, this] { progressText_->setText(labelText(text)); });
}
void MainWindow::showLoaderInfo(const std::string& text) {
  runOnGui([=, this] { loaderInfoText_->setText(labelText(text)); });
}
void MainWindow::showState(StatePicture picture) {
  runOnGui([=, this] {
    const PictureRow& row = kPictures[static_cast<int>(picture)];
    statePicture_->setPixmap(QIcon(QLatin1String(row.resource)).pixmap(QSize(152, 36), devicePixelRatio()));
    statePicture_->setProperty("state", QLatin1String(row.name));
  });
}
void MainWindow::setLoadCaption(const std::string& text) {
  runOnGui([=, this] {
    loadButton_->setText(qs(text));
    loadButton_->update();
  });
}
void MainWindow::enableCommands(bool enabled) {
  runOnGui([=, this] {
    browseButton_->setEnabled(enabled);
    closeButton_->setEnabled(enabled);
    // Another port picked mid-load would close the line under the load.
    portList_->setEnabled(enabled);
  });
}
void MainWindow::setProgressRange(std::uint32_t lower, std::uint32_t upper) {
  runOnGui([=, this] {
    progressBar_->setRange(static_cast<int>(lower), static_cast<int>(std::max(lower, upper)));
  });
}
void MainWindow::setProgressPos(std::uint32_t pos) {
  runOnGui([=, this] {
    const auto clamped = std::min<std::uint32_t>(pos, static_cast<std::uint32_t>(progressBar_->maximum()));
    progressBar_->setValue(static_cast<int>(std::max<std::uint32_t>(clamped, progressBar_->minimum())));
  });
}
void MainWindow::showBox(const QString& text, const QString& caption, IconKind icon) {
  QMessageBox::Icon kind = QMessageBox::Information;
  if (icon == IconKind::Warning) kind = QMessageBox::Warning;
  if (icon == IconKind::Error) kind = QMessageBox::Critical;
  QMessageBox box(kind, caption.isEmpty() ? applicationName_ : caption, text, QMessageBox::Ok, this);
  box.exec();
}

void MainWindow::messageBox(const std::string& text, const std::string& caption, IconKind icon) {
  const QString t = labelText(text), c = qs(caption);
  if (QThread::currentThread() == thread() || controller_.onWorkerThread()) {
    runOnGui([=, this] { showBox(t, c, icon); });
    return;
  }
  // The port's threads never wait on the window: the window may be joining them.
  if (closing_) return;
  QMetaObject::invokeMethod(
      this, [=, this] { showBox(t, c, icon); }, Qt::QueuedConnection);
}

void MainWindow::signalActivity(Direction direction) {
  const int i = direction == Direction::In ? 0 : 1;
  // One pending arm at a time: a burst of reads does not flood the queue.
  if (lampArmPending_[i].exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this, i] {
        lampArmPending_[i] = false;
        lampOn_[i].start(1);
      },
      Qt::QueuedConnection);
}

void MainWindow::setLamp(int which, bool lit) {
  QLabel* lamp = lamps_[which];
  const QString resource =
      lit ? QStringLiteral(":/icons/lamp-lit.png") : QStringLiteral(":/icons/lamp-unlit.png");
  const int side = std::min(lamp->width(), lamp->height());
  lamp->setPixmap(QIcon(resource).pixmap(QSize(side, side), devicePixelRatio()));
  lamp->setProperty("lit", lit);
}

// --- commands -------------------------------------------------------------------

void MainWindow::onLoadClicked() {
  if (state_.loadRunning) {
    controller_.requestStop();
    return;
  }
  loaderInfoText_->clear();
  state_.loadStep = LoadStep::Identify;
  controller_.start();
}

void MainWindow::onBrowse() {
  const QString stored = qs(settings_.readString(kSettingsSection, "HexFilePath", ""));
  QFileDialog dialog(this, QStringLiteral("Загрузить HEX- файл..."), stored,
                     QStringLiteral("HEX- файлы (*.*)"));
  dialog.setObjectName(QStringLiteral("browseDialog"));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // "*.*" means every file, with or without a dot; Qt takes the pattern
  // literally. The filter keeps its text, the listing matches all.
  if (auto* model = dialog.findChild<QFileSystemModel*>()) model->setNameFilters({QStringLiteral("*")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // With several files picked, the first is the one to load.
  const QString path = dialog.selectedFiles().first();
  state_.hexFilePath = path.toStdString();
  pathField_->setText(path);
  settings_.writeString(kSettingsSection, "HexFilePath", state_.hexFilePath);
}

void MainWindow::onProperties() {
  if (pathField_->text().isEmpty()) return;
  // Not blocking: a FIFO without a writer would hang the window.
  const int fd = ::open(state_.hexFilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  // A directory opens here, but it is no file to load: its properties would
  // be a block size.
  const int error = fd < 0 ? errno : ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (fd >= 0) ::close(fd);
  if (error != 0) {
    showBox(qs(systemErrorText(error)), QString(), IconKind::Information);
    return;
  }
  const QFileInfo info(qs(state_.hexFilePath));
  const QDateTime modified = info.lastModified().toLocalTime();
  QDateTime created = info.birthTime().toLocalTime();
  if (!created.isValid()) created = modified;  // not every file system keeps it
  auto tmOf = [](const QDateTime& dt) {
    std::tm t{};
    t.tm_year = dt.date().year() - 1900;
    t.tm_mon = dt.date().month() - 1;
    t.tm_mday = dt.date().day();
    t.tm_hour = dt.time().hour();
    t.tm_min = dt.time().minute();
    t.tm_sec = dt.time().second();
    return t;
  };
  const std::string text =
      filePropertiesText(tmOf(created), tmOf(modified), static_cast<std::uint64_t>(info.size()));
  QMessageBox box(QMessageBox::Information, QStringLiteral("Свойства файла"), labelText(text),
                  QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("propertiesBox"));
  box.exec();
}

void MainWindow::onPortChanged(int index) {
  if (!port_.close()) {
    showBox(QStringLiteral("Не могу закрыть порт!"), QString(), IconKind::Warning);
    return;
  }
  state_.selectedPort = index + 1;
}

void MainWindow::showAbout() {
  AboutBox box(this);
  box.exec();
}

bool MainWindow::refuseCloseDuringLoad() {
  if (!state_.loadRunning) return false;
  showBox(QStringLiteral("Нельзя завершить работу, пока не прекращен процесс загрузки!"),
          QStringLiteral("Информация"), IconKind::Information);
  return true;
}

void MainWindow::accept() {
  if (!refuseCloseDuringLoad()) QDialog::accept();
}

void MainWindow::reject() {
  // Escape and the title bar's close come here: guarded like the button.
  if (!refuseCloseDuringLoad()) QDialog::reject();
}

void MainWindow::done(int result) {
  QDialog::done(result);
  shutDown();
}

void MainWindow::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  {
    std::lock_guard lock(callMutex_);
    closing_ = true;
  }
  callCv_.notify_all();
  // The worker is released from any display call (closing_), then stopped;
  // every wait it can be in ends on the stop, so the join is short.
  controller_.stopAndJoin();
  // The port's threads end with the port; from here on they reach no widget.
  port_.setListener(nullptr);
}

}  // namespace proshivon
