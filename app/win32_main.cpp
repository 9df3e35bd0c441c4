// proshivon.exe: the window on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>

#include "app/command_line.h"
#include "app/win32_window.h"
#include "settings/registry_settings_store.h"
#include "util/wide_text.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
  // The path field is a rich-edit control.
  LoadLibraryW(L"Riched20.dll");

  // The HEX path is the raw command line's tail after the quoted program.
  const std::string tail = proshivon::cutCommandLineTail(proshivon::narrow(GetCommandLineW()));
  // The program's name is its executable's: it names the settings and
  // captions every message box that has no caption of its own.
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring name(exe);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  name = name.substr(0, name.rfind(L'.'));

  proshivon::RegistrySettingsStore settings(proshivon::narrow(name));
  proshivon::Win32Window window(settings, proshivon::narrow(name), tail);
  window.run(instance);
  return 0;
}
