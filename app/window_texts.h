#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace proshivon {

inline constexpr const char* kProgramTitle = "Прошивон КЭ-7";

// "%s version %s" with the program name and version.
std::string aboutFirstLine();
// The maker's notice and the build date in the compiler's "Feb  7 2005" form.
std::string aboutSecondLine();

// The text of the file properties box, exactly as shown: creation and
// modification time as local date and time without leading zeros, and size.
std::string filePropertiesText(const std::tm& created, const std::tm& modified, std::uint64_t size);

}  // namespace proshivon
