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
  std::string writeFailure() override;

 private:
  // Writes the changes out and notes whether they were kept.
  void synced();
  // The port writes CommNum from the load worker while the window reads.
  std::mutex mutex_;
  QSettings settings_;
  std::string writeFailure_;
};

}  // namespace proshivon
