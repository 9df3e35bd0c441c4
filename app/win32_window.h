#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_model.h"
#include "app/window_view.h"

namespace proshivon {

class SettingsStore;

// The program's one window on Windows: dialog 102 of the resources, run
// modally. It forwards every command to the window model and carries out
// the model's calls on the dialog's controls.
class Win32Window final : private WindowView {
 public:
  Win32Window(SettingsStore& settings, std::string applicationName, std::string commandLineTail);
  // Runs the dialog until it closes.
  void run(HINSTANCE instance);

 private:
  static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
  void initDialog();
  void onCommand(int id, int code);
  void close(int result);
  void drawLoadButton(const DRAWITEMSTRUCT& item);
  void runPosted();

  // WindowView
  void setText(Control control, const std::string& text) override;
  void enable(Control control, bool enabled) override;
  void setTitle(const std::string& text) override;
  void setPortList(const std::vector<PortChoice>& entries, std::size_t selected) override;
  void showPicture(StatePicture picture) override;
  void setLamp(int which, bool lit) override;
  void setProgressRange(std::uint32_t lower, std::uint32_t upper) override;
  void setProgressPos(std::uint32_t pos) override;
  void showMessage(const std::string& text, const std::string& caption, IconKind icon) override;
  std::optional<std::string> pickFile(const std::string& initial) override;
  void startOneShot(int id, int milliseconds) override;
  bool onWindowThread() const override;
  void post(std::function<void()> fn) override;

  HWND item(int id) const { return GetDlgItem(dialog_, id); }

  std::string commandLineTail_;
  HINSTANCE instance_ = nullptr;
  HWND dialog_ = nullptr;
  DWORD threadId_ = 0;
  HICON appIcon_ = nullptr, appIconSmall_ = nullptr, lampIcons_[2] = {};
  HBITMAP pictures_[6] = {};
  // The progress bar takes 16-bit bounds: larger values are shifted down.
  int progressShift_ = 0;

  std::mutex postMutex_;
  HWND postTarget_ = nullptr;  // guarded by postMutex_; none once the dialog is gone
  std::vector<std::function<void()>> posted_;

  WindowModel model_;
};

}  // namespace proshivon
