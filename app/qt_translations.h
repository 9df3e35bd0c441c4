#pragma once
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace proshivon {

// Every text of the program is Russian whatever the desktop's language, so
// Qt's own texts (file dialog, context menus, command-line help) are loaded
// in Russian too. The translator belongs to the application object; false
// when the translations are not installed, and Qt then speaks English.
inline bool installQtTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}

}  // namespace proshivon
