/*
 * Builds the window's title, the About box lines and the file properties text from the program
 * title and version constants, mostly through format.
 */
#include "app/window_texts.h"

#include "proshivon/version.h"
#include "util/format.h"

namespace proshivon {

std::string windowTitle() {
  return std::string(kProgramTitle) + " (версия " + kProgramVersion + ")";
}

std::string aboutFirstLine() {
  return format("%s version %s", kProgramTitle, kProgramVersion);
}

std::string aboutSecondLine() {
  return std::string("© Kvarnis. Сборка от ") + __DATE__;
}

std::string filePropertiesText(const std::tm& c, const std::tm& m, std::uint64_t size) {
  std::string text = "СВОЙСТВА ФАЙЛА:\r\n";
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; %d prints fields without
  // leading zeros, so 7 hours 5 minutes shows as 7:5.
  text += format("Дата создания:      %d-%d-%d %d:%d:%d\t\r\n", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday,
                 c.tm_hour, c.tm_min, c.tm_sec);
  text += format("Дата изменения:    %d-%d-%d %d:%d:%d\t\r\n", m.tm_year + 1900, m.tm_mon + 1, m.tm_mday,
                 m.tm_hour, m.tm_min, m.tm_sec);
  text += format("Размер: %llu (байт)", static_cast<unsigned long long>(size));
  return text;
}

}  // namespace proshivon
