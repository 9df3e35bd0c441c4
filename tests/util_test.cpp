// Helpers of util/.
#include <gtest/gtest.h>

#include "util/control_escape.h"

using namespace proshivon;

TEST(EscapeControl, KeepsTextAndEscapesWhatATerminalActsOn) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"Адаптер КЭ-7 №1", "Адаптер КЭ-7 №1"},
      {"by-label/My\\x20Disk", "by-label/My\\x20Disk"},  // udev's own escapes name the file
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"tab\there\nnew\rline", "tab\\x09here\\x0anew\\x0dline"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\xc2\\x9b31m"},              // U+009B, CSI to some terminals
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is text
      {"raw \x9b", "raw \\x9b"},         // a lone continuation byte
      {"cut \xd0", "cut \\xd0"},         // a sequence cut short at the end
      {"\xd0"
       "A",
       "\\xd0A"},                                   // ... or by an ASCII byte
      {"over \xc0\xaf", "over \\xc0\\xaf"},         // overlong '/'
      {"sur \xed\xa0\x80", "sur \\xed\\xa0\\x80"},  // a surrogate
      {"big \xf4\x90\x80\x80", "big \\xf4\\x90\\x80\\x80"},
      {"emoji \xf0\x9f\x94\x8c", "emoji \xf0\x9f\x94\x8c"},
  };
  for (const auto& row : rows) EXPECT_EQ(escapeControl(row.in), row.out) << row.in;
}
