// Drives the Windows window from outside, as an operator would, by window
// messages: each argument is one step, its fields separated by '|'. Prints
// each step it passed; at the first that fails, says what it found and
// exits 1. Steps that wait give up after 120 s.
//   text|ID|TEXT        control ID shows TEXT (waits)
//   prefix|ID|TEXT      control ID's text starts with TEXT (waits)
//   title|TEXT          the window's caption is TEXT
//   state|N             the state picture is StatePicture N (waits)
//   enabled|ID|0 or 1   whether control ID is enabled
//   progress-full       the progress bar stands at its upper bound
//   click|ID            a click on push button ID
//   close               the title bar's close
//   escape              the Escape key
//   sys|N               system menu command N
//   port|N              picks port N in the port list
//   box|CAPTION|ID|TEXT a box captioned CAPTION comes up (waits) with control
//                       ID's text starting with TEXT; its OK closes it
//   gone                the window has closed (waits)
// With several windows open, a first step which|ID|TEXT picks the one whose
// control ID shows TEXT (waits); else the first found.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "util/wide_text.h"

using proshivon::narrow;

namespace {

constexpr int kLoadButton = 1020;
constexpr DWORD kWaitMs = 120000;

std::vector<std::wstring> split(const std::wstring& s) {
  std::vector<std::wstring> parts;
  std::size_t from = 0;
  for (;;) {
    const auto at = s.find(L'|', from);
    parts.push_back(s.substr(from, at - from));
    if (at == std::wstring::npos) return parts;
    from = at + 1;
  }
}

std::wstring className(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return name;
}

std::wstring windowText(HWND w) {
  wchar_t text[1024] = {};
  SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
  return text;
}

struct Search {
  std::wstring caption;  // empty: the main window, by its load button
  int id = 0;            // with the main window: control id shows text
  std::wstring text;
  HWND found = nullptr;
};

BOOL CALLBACK consider(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  if (!IsWindowVisible(w) || className(w) != L"#32770") return TRUE;
  const bool isMain = GetDlgItem(w, kLoadButton) != nullptr;
  const bool picked = s->id == 0 || windowText(GetDlgItem(w, s->id)) == s->text;
  if (s->caption.empty() ? isMain && picked : !isMain && windowText(w) == s->caption) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK listDialogs(HWND w, LPARAM p) {
  if (IsWindowVisible(w) && className(w) == L"#32770")
    *reinterpret_cast<std::wstring*>(p) += L"[" + windowText(w) + L": " + windowText(GetDlgItem(w, 65535)) + L"] ";
  return TRUE;
}

// The captions of the dialogs on the screen, to say what came up instead.
std::wstring dialogsShown() {
  std::wstring shown;
  EnumWindows(listDialogs, reinterpret_cast<LPARAM>(&shown));
  return shown.empty() ? L"no dialog" : shown;
}

HWND find(const std::wstring& caption, int id = 0, const std::wstring& text = {}) {
  Search s{caption, id, text};
  EnumWindows(consider, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Polls `check` until it holds or the wait runs out.
template <class F>
bool waitFor(F check) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (check()) return true;
    if (GetTickCount() - start > kWaitMs) return false;
    Sleep(20);
  }
}

int failWith(const std::wstring& step, const std::wstring& found) {
  std::printf("FAIL %s: found \"%s\"\n", narrow(step).c_str(), narrow(found).c_str());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HWND main = nullptr;
  int first = 1;
  int whichId = 0;
  std::wstring whichText;
  if (argc > 1 && std::wstring(argv[1]).rfind(L"which|", 0) == 0) {
    const auto f = split(argv[1]);
    whichId = _wtoi(f[1].c_str());
    whichText = f[2];
    first = 2;
  }
  if (!waitFor([&] { return (main = find(L"", whichId, whichText)) != nullptr; }))
    return failWith(L"the window", dialogsShown());
  for (int i = first; i < argc; ++i) {
    const std::wstring step = argv[i];
    const auto f = split(step);
    const std::wstring& verb = f[0];
    auto control = [&](std::size_t k) { return GetDlgItem(main, _wtoi(f[k].c_str())); };
    std::wstring found;
    bool ok = true;
    if (verb == L"text" || verb == L"prefix") {
      ok = waitFor([&] {
        found = windowText(control(1));
        return verb == L"text" ? found == f[2] : found.compare(0, f[2].size(), f[2]) == 0;
      });
    } else if (verb == L"title") {
      found = windowText(main);
      ok = found == f[1];
    } else if (verb == L"state") {
      ok = waitFor([&] {
        const auto n = reinterpret_cast<INT_PTR>(GetPropW(GetDlgItem(main, 1005), L"ProshivonState")) - 1;
        found = std::to_wstring(n);
        return found == f[1];
      });
    } else if (verb == L"enabled") {
      // The end of a load enables the commands after its texts: waited for.
      ok = waitFor([&] {
        found = IsWindowEnabled(control(1)) ? L"1" : L"0";
        return found == f[2];
      });
    } else if (verb == L"progress-full") {
      const HWND bar = GetDlgItem(main, 1006);
      const auto pos = SendMessageW(bar, PBM_GETPOS, 0, 0), upper = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
      found = std::to_wstring(pos) + L" of " + std::to_wstring(upper);
      ok = pos == upper && upper > 0;
    } else if (verb == L"click") {
      PostMessageW(main, WM_COMMAND, MAKEWPARAM(_wtoi(f[1].c_str()), BN_CLICKED),
                   reinterpret_cast<LPARAM>(control(1)));
    } else if (verb == L"close") {
      PostMessageW(main, WM_CLOSE, 0, 0);
    } else if (verb == L"escape") {
      PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    } else if (verb == L"sys") {
      PostMessageW(main, WM_SYSCOMMAND, _wtoi(f[1].c_str()), 0);
    } else if (verb == L"port") {
      const HWND list = GetDlgItem(main, 1039);
      const auto count = SendMessageW(list, CB_GETCOUNT, 0, 0);
      ok = false;
      for (LRESULT k = 0; k < count && !ok; ++k) {
        if (SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(k), 0) != _wtoi(f[1].c_str())) continue;
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(k), 0);
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(1039, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        ok = true;
      }
      found = std::to_wstring(count) + L" entries";
    } else if (verb == L"box") {
      HWND box = nullptr;
      ok = waitFor([&] { return (box = find(f[1])) != nullptr; });
      if (ok) {
        found = windowText(GetDlgItem(box, _wtoi(f[2].c_str())));
        ok = found.compare(0, f[3].size(), f[3]) == 0;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        waitFor([&] { return !IsWindow(box); });
      } else {
        found = dialogsShown();
      }
    } else if (verb == L"gone") {
      ok = waitFor([&] { return !IsWindow(main); });
    } else {
      return failWith(step, L"an unknown step");
    }
    if (!ok) return failWith(step, found);
    std::printf("ok   %s\n", narrow(step).c_str());
    std::fflush(stdout);
  }
  return 0;
}
