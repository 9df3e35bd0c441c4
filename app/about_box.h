#pragma once
#include <QDialog>
#include <cstdint>
#include <ctime>
#include <string>

#include "proshivon/version.h"

namespace proshivon {

inline constexpr const char* kProgramTitle = "Прошивон КЭ-7";

// "%s version %s" with the program name and version.
std::string aboutFirstLine();
// The maker's notice and the build date in the compiler's "Feb  7 2005" form.
std::string aboutSecondLine();

// The text of the file properties box, exactly as shown: creation and
// modification time as local date and time without leading zeros, and size.
std::string filePropertiesText(const std::tm& created, const std::tm& modified, std::uint64_t size);

// The About box: icon, name and version, the maker's notice, OK.
class AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace proshivon
