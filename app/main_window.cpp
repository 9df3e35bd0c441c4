/*
 * Implements the Qt window. The constructor builds every control at a fixed dialog-unit position,
 * wires the buttons to the window model and ties four one-shot timers to the model's onTimer.
 * initialise() adds the icons and runs the model's initialisation with the command-line tail. Only
 * after that does it connect the port list and accept drops. The model drives the controls back
 * through the WindowView overrides, which map Control values to widgets. Closing by button, Escape
 * or title bar is asked of the model first, and shutDown runs both in done() and in the
 * destructor.
 */
#include "app/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <algorithm>

#include "app/about_box.h"
#include "app/icon_button.h"
#include "app/window_texts.h"

// Resources compiled into a static library are registered by hand.
static void registerResources() {
  // Kept outside the namespace, because Q_INIT_RESOURCE has to be used at global scope.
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
void setOneLineText(QLabel* label, const QString& text, Qt::TextElideMode cut = Qt::ElideRight) {
  // Room is the contents width less the margin on both sides.
  const int room = label->contentsRect().width() - 2 * label->margin();
  const QFont full = label->parentWidget()->font();
  QFont font = full;
  // Each pass checks the current font and only then shrinks it. Take a 10 pt window font, a 100 px
  // room and text 110 px wide at 10 pt: 95 % gives about 104 px, which is still too long, and 90 %
  // gives 99 px, so 9 pt is kept. A font sized in pixels has no point size and is never shrunk.
  for (int percent = 95; percent >= 85 && full.pointSizeF() > 0; percent -= 5) {
    if (QFontMetrics(font).horizontalAdvance(text) <= room) break;
    font.setPointSizeF(full.pointSizeF() * percent / 100);
  }
  // Too long even at 85 %: the full font comes back and the text is cut instead.
  if (QFontMetrics(font).horizontalAdvance(text) > room) font = full;
  label->setFont(font);
  const QString shown = QFontMetrics(font).elidedText(text, cut, room);
  label->setText(shown);
  // A tooltip is set only when the text was cut, and cleared otherwise.
  label->setToolTip(shown == text ? QString() : text);
}

// One state picture: its image resource and the name stored in the picture label's "state"
// property.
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
    : QDialog(parent), model_(*this, settings, applicationName.toStdString()) {
  registerResources();
  setWindowTitle(QStringLiteral("Прошивон"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // The member starts from a default QFont; the layout must use the dialog's own font.
  units_ = DialogUnits(font());
  buildControls();
  // The window is 283 by 124 dialog units, fixed.
  setFixedSize(du(0, 0, 283, 124).size());
  // Only ids 1 to 4 are connected; timers_[0] is never used. Each timeout calls the model with its
  // own id, and a single-shot timer gives one call per start.
  for (int id = 1; id <= 4; ++id) {
    timers_[id].setSingleShot(true);
    connect(&timers_[id], &QTimer::timeout, this, [this, id] { model_.onTimer(id); });
  }
}

MainWindow::~MainWindow() {
  model_.shutDown();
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
  // Two separators, each drawn 2 px tall whatever one unit measures down.
  for (QRect r : {du(2, 102, 278, 1), du(3, 72, 277, 1)}) {
    auto* lineFrame = new QFrame(this);
    lineFrame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    lineFrame->setGeometry(r.x(), r.y(), r.width(), 2);
  }

  // Each control gets an object name and a "dialogId" property to be found by.
  auto named = [](QWidget* w, const char* name, int id) {
    w->setObjectName(QLatin1String(name));
    w->setProperty("dialogId", id);
  };
  // Labels show plain text, so characters such as '<' or '&' appear as written.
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
    // setLamp sizes the pixmap from the label's geometry, so it must run after label() has placed
    // it.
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
  // The entries' names are longer than the box: the open list is as wide
  // as they need.
  portList_->view()->setTextElideMode(Qt::ElideNone);
  propertiesButton_ = new QPushButton(QStringLiteral("?"), this);
  named(propertiesButton_, "propertiesButton", 1037);
  propertiesButton_->setGeometry(du(216, 14, 9, 12));
  propertiesButton_->setAutoDefault(true);
  pathField_ = new QLineEdit(this);
  named(pathField_, "pathField", 1007);
  pathField_->setGeometry(du(7, 13, 209, 14));
  // Read-only: the path changes only through the model's setText.
  pathField_->setReadOnly(true);
  // The picture starts as Blank, the first row of kPictures.
  showPicture(StatePicture::Blank);

  // This goes through the accept() override, so the model can refuse the close.
  connect(closeButton_, &QPushButton::clicked, this, &MainWindow::accept);
  connect(browseButton_, &QPushButton::clicked, this, [this] { model_.onBrowse(); });
  connect(propertiesButton_, &QPushButton::clicked, this, [this] { model_.onProperties(); });
  connect(loadButton_, &QPushButton::clicked, this, &MainWindow::onLoadClicked);

  // Linux has no system menu to extend: the About entry lives in the
  // window's context menu and on F1.
  auto* about = new QAction(QStringLiteral("&О программе..."), this);
  // The shortcut works because the action is added to the window itself.
  about->setShortcut(QKeySequence(Qt::Key_F1));
  connect(about, &QAction::triggered, this, &MainWindow::showAbout);
  addAction(about);
  // Right-clicking the window shows its added actions, here only About.
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::initialise() {
  QIcon appIcon;
  // Several sizes let each place that shows the icon take the closest one.
  for (int size : {16, 32, 64, 128}) appIcon.addFile(QStringLiteral(":/icons/app-%1.png").arg(size));
  setWindowIcon(appIcon);
  loadButton_->setIconResource(QStringLiteral(":/icons/app-64.png"));
  loadButton_->setIconPixels(QSize(32, 32));
  // A 32 px icon placed 5 px from the button's top-left corner; the caption centres in the space
  // right of it.
  loadButton_->setIconOffset(QPoint(5, 5));
  // The tail must be set beforehand through setCommandLineTail.
  model_.initialise(commandLineTail_);
  // A new entry, and the same one picked again (which may reopen a lost line).
  for (auto signal : {&QComboBox::currentIndexChanged, &QComboBox::activated})
    connect(portList_, signal, this, [this](int index) {
      // Qt reports -1 when the list has no current entry; that is no pick.
      if (index >= 0) model_.onPortPicked(static_cast<std::size_t>(index));
    });
  // Drops are taken only once the model is initialised.
  setAcceptDrops(true);
  closeButton_->setFocus();
}

// --- the view -------------------------------------------------------------------

QWidget* MainWindow::control(Control c) const {
  switch (c) {
    case Control::Close: return closeButton_;
    case Control::Browse: return browseButton_;
    case Control::Properties: return propertiesButton_;
    case Control::PortList: return portList_;
    case Control::Load: return loadButton_;
    case Control::Path: return pathField_;
    case Control::Status: return statusText_;
    case Control::PortInfo: return portInfoText_;
    case Control::Address: return addressText_;
    case Control::ProgressText: return progressText_;
    case Control::LoaderInfo: return loaderInfoText_;
  }
  // Reached only for a value outside the enum. enable() dereferences the result, so it needs one
  // of the cases above.
  return nullptr;
}

void MainWindow::setText(Control c, const std::string& text) {
  switch (c) {
    case Control::Status:
      setOneLineText(statusText_, labelText(text));
      return;
    case Control::Path:
      pathField_->setText(qs(text));
      return;
    case Control::Load:
      loadButton_->setText(qs(text));
      // Repaints the button, whose caption is drawn by IconButton::paintEvent.
      loadButton_->update();
      return;
    case Control::PortInfo:
      // A line opened by its path: the path's end (the adapter's serial
      // number) and the rate are what tell it.
      setOneLineText(portInfoText_, labelText(text), Qt::ElideLeft);
      return;
    case Control::Address:
    case Control::ProgressText:
    case Control::LoaderInfo:
      // These three controls are all QLabels, so the cast holds.
      static_cast<QLabel*>(control(c))->setText(labelText(text));
      return;
    case Control::Close:
    case Control::Browse:
    case Control::Properties:
    case Control::PortList:
      // Buttons and the list take no text through this call.
      return;
  }
}

void MainWindow::enable(Control c, bool enabled) {
  control(c)->setEnabled(enabled);
}

void MainWindow::setTitle(const std::string& text) {
  setWindowTitle(qs(text));
}

void MainWindow::setPortList(const std::vector<PortChoice>& entries, std::size_t selected) {
  // While blocked, clear() and setCurrentIndex() send no currentIndexChanged, so refilling never
  // reports a pick to the model.
  const QSignalBlocker quiet(portList_);
  portList_->clear();
  int widest = 0;
  for (const PortChoice& entry : entries) {
    const QString text = qs(listText(entry));
    portList_->addItem(text);
    // Each entry's tooltip is its device name.
    portList_->setItemData(portList_->count() - 1, qs(entry.device), Qt::ToolTipRole);
    widest = std::max(widest, portList_->fontMetrics().horizontalAdvance(text));
  }
  portList_->setCurrentIndex(static_cast<int>(selected));
  // An index outside the entries leaves the box with no tooltip.
  portList_->setToolTip(selected < entries.size() ? qs(listText(entries[selected])) : QString());
  // The open list is the widest entry plus two scroll-bar widths. For example, 150 px text with a
  // 16 px scroll bar gives 182 px.
  portList_->view()->setMinimumWidth(widest +
                                     2 * portList_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

void MainWindow::showPicture(StatePicture picture) {
  // The enum value indexes kPictures, so its six rows must follow StatePicture's order.
  const PictureRow& row = kPictures[static_cast<int>(picture)];
  // 152 by 36 logical pixels, rendered for the screen's pixel ratio.
  statePicture_->setPixmap(QIcon(QLatin1String(row.resource)).pixmap(QSize(152, 36), devicePixelRatio()));
  statePicture_->setProperty("state", QLatin1String(row.name));
}

void MainWindow::setLamp(int which, bool lit) {
  QLabel* lamp = lamps_[which];
  const QString resource =
      lit ? QStringLiteral(":/icons/lamp-lit.png") : QStringLiteral(":/icons/lamp-unlit.png");
  // The lamp is a square as large as the label's smaller side.
  const int side = std::min(lamp->width(), lamp->height());
  lamp->setPixmap(QIcon(resource).pixmap(QSize(side, side), devicePixelRatio()));
  lamp->setProperty("lit", lit);
}

void MainWindow::setProgressRange(std::uint32_t lower, std::uint32_t upper) {
  progressBar_->setRange(static_cast<int>(lower), static_cast<int>(upper));
}

void MainWindow::setProgressPos(std::uint32_t pos) {
  progressBar_->setValue(static_cast<int>(pos));
}

void MainWindow::showMessage(const std::string& text, const std::string& caption, IconKind icon) {
  // Information unless the model asks for Warning or Error.
  QMessageBox::Icon kind = QMessageBox::Information;
  if (icon == IconKind::Warning) kind = QMessageBox::Warning;
  if (icon == IconKind::Error) kind = QMessageBox::Critical;
  // labelText turns CR LF into plain line breaks and drops the trailing ones.
  QMessageBox box(kind, qs(caption), labelText(text), QMessageBox::Ok, this);
  box.exec();
}

std::optional<std::string> MainWindow::pickFile(const std::string& initial) {
  QFileDialog dialog(this, qs(kBrowseTitle), qs(initial), qs(kHexFilter));
  dialog.setObjectName(QStringLiteral("browseDialog"));
  // Several files may be picked; the caller gets only the first.
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // Qt's own dialog is needed, since only it has a QFileSystemModel child to adjust.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // "*.*" means every file, with or without a dot; Qt takes the pattern
  // literally. The filter keeps its text, the listing matches all.
  if (auto* model = dialog.findChild<QFileSystemModel*>()) model->setNameFilters({QStringLiteral("*")});
  // A cancelled dialog, or one with nothing selected, gives no path.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // With several files picked, the first is the one to load.
  return dialog.selectedFiles().first().toStdString();
}

void MainWindow::startOneShot(int id, int milliseconds) {
  // id indexes timers_ directly; only 1 to 4 have a timeout connected. Starting a running timer
  // restarts it.
  timers_[id].start(milliseconds);
}

bool MainWindow::onWindowThread() const {
  // True when the caller runs on the thread that owns the window.
  return QThread::currentThread() == thread();
}

void MainWindow::post(std::function<void()> fn) {
  // Queued: fn runs later, from the event loop of the window's thread, even when posted from
  // another thread.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// --- commands -------------------------------------------------------------------

void MainWindow::showAbout() {
  // Modal: this returns once OK or Escape closes the box.
  AboutBox box(this);
  box.exec();
}

void MainWindow::accept() {
  // When the model refuses, the window stays open.
  if (model_.mayClose()) QDialog::accept();
}

void MainWindow::reject() {
  // Escape and the title bar's close come here: guarded like the button.
  if (model_.mayClose()) QDialog::reject();
}

QString MainWindow::droppedFile(const QMimeData* data) {
  // No data, or data without URLs, carries no file.
  if (!data || !data->hasUrls() || data->urls().isEmpty()) return {};
  // With several files dropped, the first is the one to load, as with Browse.
  const QUrl url = data->urls().first();
  // A remote URL counts as no file, so such a drag is refused.
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // An unaccepted drag never reaches dropEvent.
  if (model_.acceptsDrop() && !droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QString path = droppedFile(event->mimeData());
  // Both are checked again at the drop, since the model's answer may differ from the one at drag
  // entry.
  if (path.isEmpty() || !model_.acceptsDrop()) return;
  model_.onFileDropped(path.toStdString());
  event->acceptProposedAction();
}

void MainWindow::done(int result) {
  QDialog::done(result);
  // The dialog closes first, then the model is shut down; the destructor calls shutDown again.
  model_.shutDown();
}

}  // namespace proshivon
