#pragma once
#include <memory>
#include <string>

#include "loader/settings_store.h"

namespace proshivon {

// The current user's settings of `program` under the maker key Kvarnis:
// QSettings (user_settings_qt.cpp), or on Windows the registry key
// HKEY_CURRENT_USER\Software\Kvarnis\<program> (registry_settings_store.cpp).
std::unique_ptr<SettingsStore> openUserSettings(const std::string& program);

}  // namespace proshivon
