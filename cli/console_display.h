#pragma once
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "loader/display.h"

namespace proshivon {

// The display on a terminal or a pipe: texts to stdout one line each as they
// happen, message boxes to stderr as "Caption: text", and the progress as an
// updating bar on a terminal or "Выполнено: N %" lines otherwise.
class ConsoleDisplay final : public Display {
 public:
  ConsoleDisplay(std::string programName, std::FILE* out, std::FILE* err, bool terminal);

  void showStatus(const std::string& text) override;
  void showPortInfo(const std::string& text) override;
  void showAddress(const std::string& text) override;
  void showProgressText(const std::string& text) override;
  void showLoaderInfo(const std::string& text) override;
  void showState(StatePicture) override {}
  void setLoadCaption(const std::string&) override {}
  void enableCommands(bool) override {}
  void setProgressRange(std::uint32_t lower, std::uint32_t upper) override;
  void setProgressPos(std::uint32_t pos) override;
  std::uint32_t getProgressPos() override;
  void messageBox(const std::string& text, const std::string& caption, IconKind icon) override;
  void signalActivity(Direction) override {}

  // A line of the program's own (not a display operation).
  void note(const std::string& text);
  void error(const std::string& text);

 private:
  void line(std::FILE* to, const std::string& text);
  void clearBar();
  void drawBar();

  std::string programName_;
  std::FILE* out_;
  std::FILE* err_;
  bool terminal_;
  std::mutex mutex_;
  std::string lastStatus_;
  std::uint32_t lower_ = 0, upper_ = 100, pos_ = 0;
  bool barShown_ = false;
  bool barActive_ = false;
  std::chrono::steady_clock::time_point barStart_;
};

}  // namespace proshivon
