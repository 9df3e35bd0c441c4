#pragma once
#include <QSettings>
#include <mutex>

#include "loader/settings_store.h"

namespace proshivon {

// The per-user settings in QSettings: organisation "Kvarnis", the program's
// own name, section "Settings" (on Windows the registry key
// Software\Kvarnis\<program>\Settings).
class QtSettingsStore final : public SettingsStore {
 public:
  explicit QtSettingsStore(const QString& applicationName);

  int readInt(const std::string& section, const std::string& name, int defaultValue) override;
  void writeInt(const std::string& section, const std::string& name, int value) override;
  std::string readString(const std::string& section, const std::string& name,
                         const std::string& defaultValue) override;
  void writeString(const std::string& section, const std::string& name, const std::string& value) override;

 private:
  // The port writes CommNum from the load worker while the window reads.
  std::mutex mutex_;
  QSettings settings_;
};

}  // namespace proshivon
