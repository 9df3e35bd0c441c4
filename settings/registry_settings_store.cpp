/*
 * Keeps per-user settings as registry values under
 * HKEY_CURRENT_USER\Software\Kvarnis\<program>\<section>. Each call takes the mutex, opens the
 * section key through SectionKey for that call alone, and lets the key close as it leaves scope.
 * Reads fall back to the caller's default on any failure. Writes pass their Win32 status to
 * noteWrite, which keeps the text of the latest failure for writeFailure() and clears it after a
 * success. openUserSettings hands out this store.
 */
#include "settings/registry_settings_store.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "settings/user_settings.h"
#include "util/system_text.h"
#include "util/wide_text.h"

namespace proshivon {

namespace {

// The section's key, made with its missing levels; closed when it goes.
class SectionKey {
 public:
  // RegCreateKeyExW opens the key if it exists and otherwise creates it with any missing parent
  // levels, so even a read can create the path.
  SectionKey(const std::string& program, const std::string& section, REGSAM access) {
    const std::wstring path = L"Software\\Kvarnis\\" + widen(program) + L"\\" + widen(section);
    status_ = ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                nullptr, &key_, nullptr);
    // A null key_ marks failure for callers and keeps the destructor from closing a handle that
    // was never opened; status_ keeps the error code.
    if (status_ != ERROR_SUCCESS) key_ = nullptr;
  }
  ~SectionKey() {
    if (key_) ::RegCloseKey(key_);
  }
  // Copying is removed so each handle is closed exactly once.
  SectionKey(const SectionKey&) = delete;
  SectionKey& operator=(const SectionKey&) = delete;
  HKEY get() const { return key_; }
  LSTATUS status() const { return status_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_ = ERROR_SUCCESS;
};

}  // namespace

RegistrySettingsStore::RegistrySettingsStore(std::string program) : program_(std::move(program)) {}

int RegistrySettingsStore::readInt(const std::string& section, const std::string& name, int defaultValue) {
  std::lock_guard lock(mutex_);
  const SectionKey key(program_, section, KEY_QUERY_VALUE);
  if (!key.get()) return defaultValue;
  // size goes in as the room for one DWORD and comes back as the stored byte count. A longer value
  // fails the call, and any other type or size falls back to the default.
  DWORD value = 0, type = 0, size = sizeof value;
  if (::RegQueryValueExW(key.get(), widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return defaultValue;
  // A stored value above INT_MAX comes back negative: 0xFFFFFFFF reads as -1.
  return static_cast<int>(value);
}

void RegistrySettingsStore::writeInt(const std::string& section, const std::string& name, int value) {
  std::lock_guard lock(mutex_);
  const SectionKey key(program_, section, KEY_SET_VALUE);
  // A negative int is stored as its bit pattern, so -1 becomes 0xFFFFFFFF and readInt turns it
  // back into -1.
  const DWORD dword = static_cast<DWORD>(value);
  // When the key cannot be opened, its own status is what gets noted.
  noteWrite(section, key.get() ? ::RegSetValueExW(key.get(), widen(name).c_str(), 0, REG_DWORD,
                                                  reinterpret_cast<const BYTE*>(&dword), sizeof dword)
                               : key.status());
}

std::string RegistrySettingsStore::readString(const std::string& section, const std::string& name,
                                              const std::string& defaultValue) {
  std::lock_guard lock(mutex_);
  const SectionKey key(program_, section, KEY_QUERY_VALUE);
  if (!key.get()) return defaultValue;
  const std::wstring valueName = widen(name);
  DWORD type = 0, size = 0;
  // With no buffer, the call only reports the type and the size in bytes.
  if (::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return defaultValue;
  // The value may change between the two calls: asked again while it grows.
  std::vector<wchar_t> buffer;
  LSTATUS r;
  do {
    // One wchar_t more than the reported size stays zero and is left out of the size passed in.
    // For example, 10 bytes gives 6 slots with 10 bytes offered, so a NUL always follows whatever
    // the call fills.
    buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    r = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer.data()), &size);
  } while (r == ERROR_MORE_DATA);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return defaultValue;
  // Registry strings need not end in a NUL, and may hold more than one.
  std::wstring value(buffer.data(), size / sizeof(wchar_t));
  // Cuts at the first NUL, dropping a stored terminator and any further strings.
  if (const auto nul = value.find(L'\0'); nul != std::wstring::npos) value.resize(nul);
  return narrow(value);
}

void RegistrySettingsStore::writeString(const std::string& section, const std::string& name,
                                        const std::string& value) {
  std::lock_guard lock(mutex_);
  const SectionKey key(program_, section, KEY_SET_VALUE);
  // An unopened key still records its status, so writeFailure() reports it.
  if (!key.get()) return noteWrite(section, key.status());
  const std::wstring wide = widen(value);
  // The length counts the terminating NUL. For example, "COM3" is stored as 5 wide characters,
  // which is 10 bytes.
  noteWrite(section, ::RegSetValueExW(key.get(), widen(name).c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(wide.c_str()),
                                      static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))));
}

std::string RegistrySettingsStore::writeFailure() {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

void RegistrySettingsStore::noteWrite(const std::string& section, long status) {
  // A success clears the text, so writeFailure() only ever describes the most recent write. A
  // failure names the full key path and the system's message.
  writeFailure_ = status == ERROR_SUCCESS ? std::string()
                                          : "HKEY_CURRENT_USER\\Software\\Kvarnis\\" + program_ + "\\" + section +
                                                ": " + systemErrorText(static_cast<int>(status));
}

std::unique_ptr<SettingsStore> openUserSettings(const std::string& program) {
  return std::make_unique<RegistrySettingsStore>(program);
}

}  // namespace proshivon
