// proshivon: the desktop window.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "app/main_window.h"
#include "settings/qt_settings_store.h"
#include "loader/command_line.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The program's name is its executable's: it names the settings and
  // captions every message box that has no caption of its own.
  const QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName();
  QApplication::setApplicationName(name);

  // The command line as the window has always seen it: the quoted program
  // path, then the arguments; what follows is the HEX file path.
  std::string commandLine = std::string("\"") + argv[0] + "\"";
  for (int i = 1; i < argc; ++i) commandLine += std::string(" ") + argv[i];

  proshivon::QtSettingsStore settings(name);
  proshivon::MainWindow window(settings, name);
  window.setCommandLineTail(proshivon::cutCommandLineTail(commandLine));
  window.initialise();
  // For demonstrations and screenshots: press the load button once shown.
  if (qEnvironmentVariableIsSet("PROSHIVON_AUTOLOAD"))
    QTimer::singleShot(500, &window, [&window] { window.onLoadClicked(); });
  window.exec();
  return 0;
}
