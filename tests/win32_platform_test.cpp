// The Windows side of the settings, the system's texts and the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/console_display.h"
#include "cli/platform.h"
#include "link/win32_line_system.h"
#include "settings/registry_settings_store.h"
#include "util/system_text.h"

using namespace proshivon;

namespace {

// A program name of its own, so that the user's real settings stay untouched.
class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { deleteTree(); }
  void TearDown() override { deleteTree(); }
  void deleteTree() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey); }
  // The raw value as another program would see it.
  DWORD rawType(const wchar_t* name) {
    DWORD type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_ANY, &type, nullptr, nullptr) !=
        ERROR_SUCCESS)
      return REG_NONE;
    return type;
  }

  static constexpr const wchar_t* kProgramKey = L"Software\\Kvarnis\\proshivon-registry-test";
  static constexpr const wchar_t* kSettingsKey = L"Software\\Kvarnis\\proshivon-registry-test\\Settings";
  RegistrySettingsStore store_{"proshivon-registry-test"};
};

// A UTF-8 name as a path: narrow names mean the ANSI code page to the library.
std::filesystem::path utf8(const std::string& s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(RegistryStoreTest, MissingReadsAsTheDefaultsAndMakesTheKey) {
  EXPECT_EQ(store_.readInt(kSettingsSection, "CommNum", 1), 1);
  EXPECT_EQ(store_.readString(kSettingsSection, "HexFilePath", ""), "");
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  ::RegCloseKey(key);
}

TEST_F(RegistryStoreTest, ValuesKeepTheirTypesAndTheirText) {
  store_.writeInt(kSettingsSection, "CommNum", 12);
  const std::string path = "C:\\Прошивки\\КЭ-7 fw.hex";
  store_.writeString(kSettingsSection, "HexFilePath", path);
  EXPECT_EQ(store_.readInt(kSettingsSection, "CommNum", 1), 12);
  EXPECT_EQ(store_.readString(kSettingsSection, "HexFilePath", ""), path);
  EXPECT_EQ(rawType(L"CommNum"), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(rawType(L"HexFilePath"), static_cast<DWORD>(REG_SZ));
  // Another program's value of the wrong type reads as the default.
  ::RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"CommNum", REG_SZ, L"5", 4);
  EXPECT_EQ(store_.readInt(kSettingsSection, "CommNum", 1), 1);
}

TEST(SystemText, TheMessageTableWithoutItsLineEnd) {
  const std::string text = systemErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(systemErrorText(ERROR_ACCESS_DENIED), text);
  EXPECT_EQ(systemErrorText(0x20001234), "Error 536875572");  // no text for it
}

TEST(Console, AFileIsNoConsoleAndLogLinesAppendWhole) {
  const std::string log = ::testing::TempDir() + "proshivon_журнал.log";
  std::filesystem::remove(utf8(log));
  EXPECT_EQ(platform::appendLine(log, "{\"outcome\":\"успех\"}"), 0);
  EXPECT_EQ(platform::appendLine(log, "{}"), 0);
  std::FILE* f = platform::openForWriting(log + ".trace");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(platform::isTerminal(f));
  std::fclose(f);
  // The UTF-8 names reach the system as what they say.
  EXPECT_TRUE(std::filesystem::exists(utf8(log + ".trace")));
  EXPECT_EQ(readAll(utf8(log)), "{\"outcome\":\"успех\"}\r\n{}\r\n");
  std::filesystem::remove(utf8(log));
  std::filesystem::remove(utf8(log + ".trace"));
  EXPECT_EQ(platform::appendLine(::testing::TempDir() + "no such folder\\x.log", "{}"), ERROR_PATH_NOT_FOUND);
}

// A Windows console sets no TERM: it takes the bar all the same.
TEST(Console, AConsoleWithoutTermTakesTheBar) {
  // Wine passes the Unix TERM on; a console has none.
  const char* term = std::getenv("TERM");
  const std::string saved = term ? std::string("TERM=") + term : "TERM=";
  ::_putenv("TERM=");
  ASSERT_EQ(std::getenv("TERM"), nullptr);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ConsoleDisplay display("proshivon-cli", out, stderr, true);
    display.setColumns(60);
    display.sectorsStarted(100);
    display.phaseStarted(RunPhase::Load);
    display.progress({0, 0, 50, 100, 256});
  }
  std::rewind(out);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  ::_putenv(saved.c_str());
  EXPECT_NE(text.find("\r["), std::string::npos) << text;
}
