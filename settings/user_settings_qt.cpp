/*
 * Backs openUserSettings with QSettings, passing the program name as the application name.
 */
#include "settings/qt_settings_store.h"
#include "settings/user_settings.h"

namespace proshivon {

std::unique_ptr<SettingsStore> openUserSettings(const std::string& program) {
  return std::make_unique<QtSettingsStore>(QString::fromStdString(program));
}

}  // namespace proshivon
