#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace proshivon {

inline constexpr const char* kProgramTitle = "Прошивон КЭ-7";

// The window's own texts, the same in both windows.
inline constexpr const char* kBrowseTitle = "Загрузить HEX- файл...";
inline constexpr const char* kHexFilter = "HEX- файлы (*.*)";
inline constexpr const char* kPropertiesCaption = "Свойства файла";
inline constexpr const char* kCannotClosePort = "Не могу закрыть порт!";
inline constexpr const char* kNoCloseDuringLoad = "Нельзя завершить работу, пока не прекращен процесс загрузки!";
// A chosen adapter that is not plugged in now, after its name in the list.
inline constexpr const char* kAdapterAway = " — отключён";

// "Прошивон КЭ-7 (версия 2.0)".
std::string windowTitle();

// "%s version %s" with the program name and version.
std::string aboutFirstLine();
// The maker's notice and the build date in the compiler's "Feb  7 2005" form.
std::string aboutSecondLine();

// The text of the file properties box, exactly as shown: creation and
// modification time as local date and time without leading zeros, and size.
std::string filePropertiesText(const std::tm& created, const std::tm& modified, std::uint64_t size);

}  // namespace proshivon
