#pragma once
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <string>

#include "app/command_line.h"
#include "proshivon/version.h"

namespace proshivon {

// What the window's command line asks for.
struct WindowCommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  // For stdout with Help and Version; for stderr with Error.
  QString text;
  // The HEX file path for Run; empty when none is given.
  std::string hexPath;
};

// Parses the arguments as QCoreApplication::arguments() gives them, program
// first. Prints nothing and never exits, so that start-up decides, and tests
// can call it.
inline WindowCommandLine parseWindowCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Прошивон КЭ-7: загрузка HEX-файла в устройство КЭ-7 через СОМ-порт."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("HEXFILE"),
                               QStringLiteral("HEX-файл для загрузки; без него — последний выбранный."),
                               QStringLiteral("[HEXFILE]"));
  WindowCommandLine result;
  if (!parser.parse(arguments)) {
    result.action = WindowCommandLine::Action::Error;
    result.text = QCoreApplication::applicationName() + QStringLiteral(": ") + parser.errorText() + u'\n';
  } else if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    result.action = WindowCommandLine::Action::Help;
    result.text = parser.helpText();
  } else if (parser.isSet(version)) {
    result.action = WindowCommandLine::Action::Version;
    result.text = QCoreApplication::applicationName() + u' ' + QString::fromLatin1(kProgramVersion) + u'\n';
  } else {
    // The path is the command-line tail: the arguments after the quoted
    // program path, joined by blanks, leading blanks removed. So an unquoted
    // path with blanks in it still works.
    std::string commandLine = "\"proshivon\"";
    for (const QString& argument : parser.positionalArguments())
      commandLine += ' ' + argument.toLocal8Bit().toStdString();
    result.hexPath = cutCommandLineTail(commandLine);
  }
  return result;
}

}  // namespace proshivon
