#pragma once
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/dialog_units.h"
#include "link/serial_port.h"
#include "loader/display.h"
#include "loader/display_events.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "loader/port_reporter.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace proshivon {

class IconButton;
class SettingsStore;

// The program's one window. It owns the port, the load state and the load
// controller, and carries out the display operations that DisplayEvents makes
// of the load's events: called from the load worker, each takes effect on
// the window's thread while the worker waits; signalActivity never waits.
// Every close path, and every change of port, is refused during a load.
class MainWindow : public QDialog, public Display {
  Q_OBJECT

 public:
  MainWindow(SettingsStore& settings, const QString& applicationName, QWidget* parent = nullptr);
  ~MainWindow() override;

  void setCommandLineTail(const std::string& tail) { commandLineTail_ = tail; }
  // Fills the controls, opens the port, shows whether it is free.
  void initialise();

  LoadState& loadState() { return state_; }
  SerialPort& port() { return port_; }
  LoadController& controller() { return controller_; }

  // Display operations.
  void showStatus(const std::string& text) override;
  void showPortInfo(const std::string& text) override;
  void showAddress(const std::string& text) override;
  void showProgressText(const std::string& text) override;
  void showLoaderInfo(const std::string& text) override;
  void showState(StatePicture picture) override;
  void setLoadCaption(const std::string& text) override;
  void enableCommands(bool enabled) override;
  void setProgressRange(std::uint32_t lower, std::uint32_t upper) override;
  void setProgressPos(std::uint32_t pos) override;
  void messageBox(const std::string& text, const std::string& caption, IconKind icon) override;
  void signalActivity(Direction direction) override;

 public slots:
  void onLoadClicked();
  void onBrowse();
  void onProperties();
  void onPortChanged(int index);
  void showAbout();
  void accept() override;
  void reject() override;

 protected:
  void done(int result) override;

 private:
  QRect du(int x, int y, int w, int h) const;
  void buildControls();
  bool refuseCloseDuringLoad();
  void shutDown();
  // Runs fn on the window's thread and waits for it, unless the window is
  // closing (then the worker is released at once).
  void runOnGui(const std::function<void()>& fn);
  void showBox(const QString& text, const QString& caption, IconKind icon);
  void setLamp(int which, bool lit);

  QString applicationName_;
  SettingsStore& settings_;
  std::string commandLineTail_;
  LoadState state_;
  DisplayEvents events_{*this};
  PortReporter portReporter_{events_};
  SerialPort port_;
  LoadController controller_;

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
  QTimer lampOn_[2];
  QTimer lampOff_[2];
  std::atomic<bool> lampArmPending_[2] = {false, false};

  std::mutex callMutex_;
  std::condition_variable callCv_;
  std::atomic<bool> closing_{false};
  bool shutDown_ = false;
};

}  // namespace proshivon
