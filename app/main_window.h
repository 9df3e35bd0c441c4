#pragma once
#include <QDialog>
#include <QTimer>
#include <string>

#include "app/dialog_units.h"
#include "app/window_model.h"
#include "app/window_view.h"

class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace proshivon {

class IconButton;
class SettingsStore;

// The program's one window on Qt: it builds the controls in dialog units and
// forwards every command to the window model, which decides; the model sets
// the controls back through the WindowView calls below.
class MainWindow : public QDialog, private WindowView {
  Q_OBJECT

 public:
  MainWindow(SettingsStore& settings, const QString& applicationName, QWidget* parent = nullptr);
  ~MainWindow() override;

  void setCommandLineTail(const std::string& tail) { commandLineTail_ = tail; }
  // Before initialise(): where the port list comes from (tests).
  void setPortSources(PortSources sources) { model_.setPortSources(std::move(sources)); }
  // Fills the controls, opens the port, shows whether it is free.
  void initialise();

  LoadState& loadState() { return model_.loadState(); }
  SerialPort& port() { return model_.port(); }
  LoadController& controller() { return model_.controller(); }
  void showStatus(const std::string& text) { model_.showStatus(text); }

 public slots:
  void onLoadClicked() { model_.onLoadClicked(); }
  void showAbout();
  void accept() override;
  void reject() override;

 protected:
  void done(int result) override;
  // A HEX file dropped on the window takes the place of the path.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // WindowView
  void setText(Control control, const std::string& text) override;
  void enable(Control control, bool enabled) override;
  void setTitle(const std::string& text) override;
  void setPortList(const std::vector<PortChoice>& entries, std::size_t selected) override;
  void showPicture(StatePicture picture) override;
  void setLamp(int which, bool lit) override;
  void setProgressRange(std::uint32_t lower, std::uint32_t upper) override;
  void setProgressPos(std::uint32_t pos) override;
  void showMessage(const std::string& text, const std::string& caption, IconKind icon) override;
  std::optional<std::string> pickFile(const std::string& initial) override;
  void startOneShot(int id, int milliseconds) override;
  bool onWindowThread() const override;
  void post(std::function<void()> fn) override;

  QRect du(int x, int y, int w, int h) const;
  void buildControls();
  QWidget* control(Control c) const;
  // The local file a drag carries, or empty when it carries none.
  static QString droppedFile(const QMimeData* data);

  std::string commandLineTail_;
  DialogUnits units_{QFont()};
  QPushButton* closeButton_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QPushButton* propertiesButton_ = nullptr;
  QLabel* statusText_ = nullptr;
  QLabel* portInfoText_ = nullptr;
  QLabel* addressText_ = nullptr;
  QLabel* progressText_ = nullptr;
  QLabel* loaderInfoText_ = nullptr;
  QLabel* statePicture_ = nullptr;
  QLabel* lamps_[2] = {};
  QProgressBar* progressBar_ = nullptr;
  IconButton* loadButton_ = nullptr;
  QComboBox* portList_ = nullptr;
  QLineEdit* pathField_ = nullptr;
  QTimer timers_[5];  // by the model's timer ids, 1 to 4
  WindowModel model_;
};

}  // namespace proshivon
