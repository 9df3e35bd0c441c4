#pragma once
#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <string>

namespace proshivon::test {

// Why the Russian system texts cannot be had here; empty when they can.
inline std::string russianTextsMissing() {
  const locale_t russian = ::newlocale(LC_ALL_MASK, "ru_RU.UTF-8", nullptr);
  if (!russian) return "no locale ru_RU.UTF-8 (scripts/install-deps.sh generates it)";
  const std::string text = ::strerror_l(ENOENT, russian);
  ::freelocale(russian);
  if (text == "No such file or directory") return "no Russian texts of the C library (package libc-l10n)";
  return {};
}

}  // namespace proshivon::test
