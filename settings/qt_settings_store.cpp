/*
 * Keeps the settings in QSettings at user scope, each value under the key section/name. A mutex
 * serializes every call. Each write is synced at once and its status kept, so writeFailure reports
 * the last write only, and a later good write clears it.
 */
#include "settings/qt_settings_store.h"

#include "loader/messages.h"

namespace proshivon {

namespace {

QString key(const std::string& section, const std::string& name) {
  return QString::fromStdString(section) + '/' + QString::fromStdString(name);
}

}  // namespace

QtSettingsStore::QtSettingsStore(const QString& applicationName)
    : settings_(QSettings::UserScope, QStringLiteral("Kvarnis"), applicationName) {}

int QtSettingsStore::readInt(const std::string& section, const std::string& name, int defaultValue) {
  std::lock_guard lock(mutex_);
  bool ok = false;
  // A stored value that does not read as an integer, such as "abc", gives the default.
  const int v = settings_.value(key(section, name), defaultValue).toInt(&ok);
  return ok ? v : defaultValue;
}

void QtSettingsStore::writeInt(const std::string& section, const std::string& name, int value) {
  std::lock_guard lock(mutex_);
  settings_.setValue(key(section, name), value);
  synced();
}

std::string QtSettingsStore::readString(const std::string& section, const std::string& name,
                                        const std::string& defaultValue) {
  std::lock_guard lock(mutex_);
  return settings_.value(key(section, name), QString::fromStdString(defaultValue)).toString().toStdString();
}

void QtSettingsStore::writeString(const std::string& section, const std::string& name,
                                  const std::string& value) {
  std::lock_guard lock(mutex_);
  settings_.setValue(key(section, name), QString::fromStdString(value));
  synced();
}

std::string QtSettingsStore::writeFailure() {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

// Called from the writes with the lock already held, so it locks nothing itself. sync pushes the
// write to storage now, so its status is known.
void QtSettingsStore::synced() {
  settings_.sync();
  switch (settings_.status()) {
    case QSettings::NoError:
      writeFailure_.clear();
      break;
    case QSettings::AccessError:
      writeFailure_ = settings_.fileName().toStdString() + messages::settingsNotWritable();
      break;
    case QSettings::FormatError:
      writeFailure_ = settings_.fileName().toStdString() + messages::settingsDamaged();
      break;
  }
}

}  // namespace proshivon
