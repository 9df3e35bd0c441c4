#pragma once
#include <string>
#include <vector>

#include "loader/load_events.h"

namespace proshivon {

// A display of the command line: it turns a load's events into its lines, also
// takes the program's own lines, and keeps the message texts for the report.
class OperatorConsole : public LoadEvents {
 public:
  // Every message box text shown so far, in order, on one line each.
  virtual std::vector<std::string> messages() = 0;
  // A line of the program's own to stdout (none when quiet), or an error to stderr.
  virtual void note(const std::string& text) = 0;
  virtual void error(const std::string& text) = 0;
  // A line of what the command is for (identify's card): as note(), but
  // printed when quiet too.
  virtual void result(const std::string& text) { note(text); }
};

}  // namespace proshivon
