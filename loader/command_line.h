#pragma once
#include <string>

namespace proshivon {

// The HEX file path that follows the quoted program path on a command line:
// everything up to and including the first double quote found from index 1 on
// is cut, then leading blanks (not tabs). Without such a quote, empty.
std::string cutCommandLineTail(const std::string& commandLine);

}  // namespace proshivon
