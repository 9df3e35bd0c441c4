#pragma once
#include <algorithm>
#include <cstddef>
#include <string>

namespace proshivon {

// Texts of the window keep their line structure there; on a console each is
// one line.
inline std::string oneLine(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      // A break followed by a blank (the load time's second line) keeps that blank.
      if (i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\r' && text[i + 1] != '\n') out += ' ';
      continue;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Columns of a UTF-8 text: one per character, which holds for the Latin and
// Cyrillic texts shown.
inline std::size_t columnsOf(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text cut to at most `columns` columns, never inside a character.
inline std::string fitColumns(const std::string& s, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen++ == columns) return s.substr(0, i);
  }
  return s;
}

// The text padded with blanks to `columns` columns.
inline std::string padColumns(const std::string& s, std::size_t columns) {
  const std::size_t have = columnsOf(s);
  return have >= columns ? s : s + std::string(columns - have, ' ');
}

}  // namespace proshivon
