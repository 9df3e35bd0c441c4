#pragma once
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace proshivon {

// The edits (a letter put in, left out, changed, or two neighbours swapped)
// that turn one word into the other, letters compared without case.
inline std::size_t editDistance(std::string_view a, std::string_view b) {
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  // Three rows of the table: the one before the previous serves the swaps.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] =
          std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    before.swap(previous);
    previous.swap(row);
  }
  return previous[b.size()];
}

// The command the operator most likely meant by `word`, or "" when none is
// close: a slip of one letter (two in the longer commands), or the start of
// one command alone.
inline std::string closestCommand(std::string_view word, const std::vector<std::string>& commands) {
  std::string best;
  std::size_t bestDistance = 0;
  for (const auto& c : commands) {
    const std::size_t d = editDistance(word, c);
    if (d <= std::max<std::size_t>(1, c.size() / 3) && (best.empty() || d < bestDistance)) {
      best = c;
      bestDistance = d;
    }
  }
  if (!best.empty() || word.size() < 2) return best;
  for (const auto& c : commands) {
    if (c.size() > word.size() && editDistance(word, std::string_view(c).substr(0, word.size())) == 0) {
      if (!best.empty()) return {};  // the start of several
      best = c;
    }
  }
  return best;
}

}  // namespace proshivon
