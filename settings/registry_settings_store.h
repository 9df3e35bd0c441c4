#pragma once
#include <mutex>
#include <string>

#include "loader/settings_store.h"

namespace proshivon {

// The per-user settings in the registry: the key
// HKEY_CURRENT_USER\Software\Kvarnis\<program>\<section>, integers as
// REG_DWORD and strings as REG_SZ. Opening the key, to read as well as to
// write, makes its missing levels. Anything missing, unreadable or of another
// type reads as the default. Strings are UTF-8 here and UTF-16 there.
class RegistrySettingsStore final : public SettingsStore {
 public:
  explicit RegistrySettingsStore(std::string program);

  int readInt(const std::string& section, const std::string& name, int defaultValue) override;
  void writeInt(const std::string& section, const std::string& name, int value) override;
  std::string readString(const std::string& section, const std::string& name,
                         const std::string& defaultValue) override;
  void writeString(const std::string& section, const std::string& name, const std::string& value) override;
  std::string writeFailure() override;

 private:
  // The port writes CommNum from the load worker while others read.
  std::mutex mutex_;
  std::string program_;
  std::string writeFailure_;

  // Notes the outcome of a write to `section` (a Win32 status), under the lock.
  void noteWrite(const std::string& section, long status);
};

}  // namespace proshivon
