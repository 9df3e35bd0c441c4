#pragma once
#include <map>
#include <mutex>
#include <string>

namespace proshivon {

// The per-user settings: integers and strings in a section, with defaults for
// anything missing. The window and the command line back it with QSettings.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual int readInt(const std::string& section, const std::string& name, int defaultValue) = 0;
  virtual void writeInt(const std::string& section, const std::string& name, int value) = 0;
  virtual std::string readString(const std::string& section, const std::string& name,
                                 const std::string& defaultValue) = 0;
  virtual void writeString(const std::string& section, const std::string& name, const std::string& value) = 0;
  // Where and why the last write was not kept (the file or key cannot be
  // written); empty when every write was.
  virtual std::string writeFailure() { return {}; }
};

inline constexpr const char* kSettingsSection = "Settings";

// Kept in memory only: tests, and runs that must not touch the user's settings.
class MemorySettings final : public SettingsStore {
 public:
  int readInt(const std::string& section, const std::string& name, int defaultValue) override {
    std::lock_guard lock(mutex_);
    auto it = ints_.find(section + '/' + name);
    return it == ints_.end() ? defaultValue : it->second;
  }
  void writeInt(const std::string& section, const std::string& name, int value) override {
    std::lock_guard lock(mutex_);
    ints_[section + '/' + name] = value;
  }
  std::string readString(const std::string& section, const std::string& name,
                         const std::string& defaultValue) override {
    std::lock_guard lock(mutex_);
    auto it = strings_.find(section + '/' + name);
    return it == strings_.end() ? defaultValue : it->second;
  }
  void writeString(const std::string& section, const std::string& name, const std::string& value) override {
    std::lock_guard lock(mutex_);
    strings_[section + '/' + name] = value;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> ints_;
  std::map<std::string, std::string> strings_;
};

}  // namespace proshivon
