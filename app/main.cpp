// proshivon: the desktop window.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/main_window.h"
#include "app/qt_translations.h"
#include "app/window_command_line.h"
#include "proshivon/version.h"
#include "settings/qt_settings_store.h"

namespace {

// --help and --version need no display; only the window does. A command line
// that does not parse here may hold Qt's own options (-platform), which only
// the QApplication takes away: it gets one.
bool asksOnlyForText(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const auto action = proshivon::parseWindowCommandLine(arguments).action;
  return action == proshivon::WindowCommandLine::Action::Help ||
         action == proshivon::WindowCommandLine::Action::Version;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's name is its executable's: it names the settings and
  // captions every message box that has no caption of its own.
  const QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName();
  QCoreApplication::setApplicationName(name);
  QCoreApplication::setApplicationVersion(QString::fromLatin1(proshivon::kProgramVersion));

  std::unique_ptr<QCoreApplication> app;
  if (asksOnlyForText(argc, argv)) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QApplication>(argc, argv);
    // Desktops find the icon through the installed proshivon.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("proshivon"));
  }
  proshivon::installQtTranslations();

  const proshivon::WindowCommandLine commandLine =
      proshivon::parseWindowCommandLine(QCoreApplication::arguments());
  switch (commandLine.action) {
    case proshivon::WindowCommandLine::Action::Help:
    case proshivon::WindowCommandLine::Action::Version:
      std::fputs(commandLine.text.toLocal8Bit().constData(), stdout);
      return 0;
    case proshivon::WindowCommandLine::Action::Error:
      std::fputs(commandLine.text.toLocal8Bit().constData(), stderr);
      return 2;
    case proshivon::WindowCommandLine::Action::Run:
      break;
  }

  proshivon::QtSettingsStore settings(name);
  proshivon::MainWindow window(settings, name);
  window.setCommandLineTail(commandLine.hexPath);
  window.initialise();
  // For demonstrations and screenshots: press the load button once shown.
  if (qEnvironmentVariableIsSet("PROSHIVON_AUTOLOAD"))
    QTimer::singleShot(500, &window, [&window] { window.onLoadClicked(); });
  window.exec();
  return 0;
}
