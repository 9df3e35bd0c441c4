/*
 * Runs the program's main dialog and serves as the WindowModel's view. dialogProc finds the object
 * through the dialog's DWLP_USER slot and hands each message to handle. handle passes commands,
 * timers, device changes and window closing to the model, and the WindowView overrides apply the
 * model's calls to the dialog's controls. Other threads reach the window only through post: it
 * queues functions under postMutex_, and runPosted later runs them on the window thread.
 * initDialog records the thread and the post target before it calls model_.initialise, and
 * WM_DESTROY clears the target before it calls model_.shutDown.
 */
#include "app/win32_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <initguid.h>
// initguid.h first: devguid.h then defines the class GUIDs it names.
#include <devguid.h>
#include <setupapi.h>

#include <map>

#include "app/icon_caption.h"
#include "app/win32_ids.h"
#include "app/window_texts.h"
#include "windows/resource_ids.h"
#include "link/port_discovery.h"
#include "link/port_names.h"
#include "util/wide_text.h"

namespace proshivon {

namespace {

// A private message that tells the window thread to run the queued functions. It sits in the
// WM_APP range, so no system or control message shares its value.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr int kAppIcon = PROSHIVON_ICON_APP, kLitLamp = PROSHIVON_ICON_LAMP_LIT, kUnlitLamp = PROSHIVON_ICON_LAMP_UNLIT;
// In the order of StatePicture.
constexpr int kPictureIds[] = {PROSHIVON_PICTURE_BLANK,     PROSHIVON_PICTURE_LOADING, PROSHIVON_PICTURE_COMPLETED,
                               PROSHIVON_PICTURE_FAILED,    PROSHIVON_PICTURE_ATTENTION, PROSHIVON_PICTURE_READY};
// What tests read of the controls that show pictures: the StatePicture + 1
// on the state picture, 1 or 0 on a lamp.
constexpr const wchar_t* kStateProperty = L"ProshivonState";
constexpr const wchar_t* kLitProperty = L"ProshivonLit";

// Maps each Control the model names to a dialog item id. Close maps to IDOK, so setText and enable
// on Close act on the dialog's OK button.
int controlId(Control c) {
  switch (c) {
    case Control::Close: return IDOK;
    case Control::Browse: return PROSHIVON_ID_BROWSE;
    case Control::Properties: return PROSHIVON_ID_PROPERTIES;
    case Control::PortList: return PROSHIVON_ID_PORT_LIST;
    case Control::Load: return PROSHIVON_ID_LOAD;
    case Control::Path: return PROSHIVON_ID_PATH;
    case Control::Status: return PROSHIVON_ID_STATUS;
    case Control::PortInfo: return PROSHIVON_ID_PORT_INFO;
    case Control::Address: return PROSHIVON_ID_ADDRESS;
    case Control::ProgressText: return PROSHIVON_ID_PROGRESS_TEXT;
    case Control::LoaderInfo: return PROSHIVON_ID_LOADER_INFO;
  }
  return 0;
}

// The friendly names of the present COM ports by number, where the system
// keeps them (the ports' device class).
std::map<int, std::string> friendlyPortNames() {
  std::map<int, std::string> names;
  // Only devices of the ports class that are present now are listed. When the set cannot be made,
  // the map is empty and the ports keep their bare names.
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t port[64] = {};
    // The size passed to the registry leaves one wchar_t unused, so the zero-filled last element
    // still ends the string when the value fills the buffer.
    DWORD bytes = sizeof port - sizeof(wchar_t), type = 0;
    const LSTATUS r = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &bytes);
    RegCloseKey(key);
    wchar_t friendly[256] = {};
    // A device that has no PortName string or no friendly name is skipped. A later device with the
    // same COM number overwrites an earlier one.
    if (r != ERROR_SUCCESS || type != REG_SZ ||
        !SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                           sizeof friendly - sizeof(wchar_t), nullptr))
      continue;
    // Only names for which parsePortName returns a positive number are kept in the map.
    if (const int n = parsePortName(narrow(port)); n > 0) names[n] = narrow(friendly);
  }
  SetupDiDestroyDeviceInfoList(set);
  return names;
}

// Fills the About box's two lines when it opens. IDOK and IDCANCEL both close it.
INT_PTR CALLBACK aboutProc(HWND box, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(box, PROSHIVON_ID_ABOUT_NAME, widen(aboutFirstLine()).c_str());
      SetDlgItemTextW(box, PROSHIVON_ID_ABOUT_INFO, widen(aboutSecondLine()).c_str());
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(box, LOWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// model_ is the last member declared, so it is destroyed first. Its destructor's shutDown
// therefore runs while the icons, mutex and queue still exist.
Win32Window::Win32Window(SettingsStore& settings, std::string applicationName, std::string commandLineTail)
    : commandLineTail_(std::move(commandLineTail)), model_(*this, settings, std::move(applicationName)) {}

void Win32Window::run(HINSTANCE instance) {
  instance_ = instance;
  DialogBoxParamW(instance, MAKEINTRESOURCEW(PROSHIVON_DIALOG_MAIN), nullptr, dialogProc,
                  reinterpret_cast<LPARAM>(this));
  // DialogBoxParamW returns only after EndDialog or a failure to create the dialog. After a normal
  // WM_DESTROY the model's shutDown_ flag makes this second call do nothing.
  model_.shutDown();  // when the dialog could not be made at all
}

INT_PTR CALLBACK Win32Window::dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Messages that arrive before WM_INITDIALOG find a null pointer here and get FALSE, which
    // leaves them to the dialog's default handling.
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<Win32Window*>(lParam);
    self->dialog_ = dialog;
    self->initDialog();
    return TRUE;  // the focus on the first control
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(dialog, DWLP_USER));
  return self ? self->handle(message, wParam, lParam) : FALSE;
}

void Win32Window::initDialog() {
  // Both fields are set before model_.initialise, which may test onWindowThread or post. Until
  // then, posts are dropped and onWindowThread is false.
  threadId_ = GetCurrentThreadId();
  {
    std::lock_guard lock(postMutex_);
    postTarget_ = dialog_;
  }
  if (HMENU menu = GetSystemMenu(dialog_, FALSE)) {
    wchar_t about[64] = {};
    // The About item is added only when its string resource loads.
    if (LoadStringW(instance_, PROSHIVON_STRING_ABOUT, about, 64) > 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, PROSHIVON_ABOUT_COMMAND, about);
    }
  }
  appIcon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  appIconSmall_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon_));
  SendMessageW(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(appIconSmall_));
  lampIcons_[0] = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kUnlitLamp), IMAGE_ICON, 32, 32, 0));
  lampIcons_[1] = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kLitLamp), IMAGE_ICON, 32, 32, 0));
  // The lamps start as unlit, since a null property reads as 0. The state picture starts as 1,
  // which is index 0 of kPictureIds plus one: the blank picture.
  for (int i = 0; i < 2; ++i) SetPropW(item(PROSHIVON_ID_IN_LAMP + i), kLitProperty, nullptr);
  SetPropW(item(PROSHIVON_ID_STATE_PICTURE), kStateProperty, reinterpret_cast<HANDLE>(1));

  // COM 1 to COM 10, then the other ports present (an adapter often gets a
  // higher number), each with the name the system gives it.
  PortSources sources;
  // Each found line whose path parses as a COM number gets the system's friendly name as its
  // product, and PortChoices shows that name beside numbers above 10.
  sources.discover = [] {
    Discovery<SerialDevice> found = discoverSerialDevices();
    const auto friendly = friendlyPortNames();
    for (SerialDevice& d : found.items)
      if (const auto name = friendly.find(parsePortName(d.path)); name != friendly.end()) d.product = name->second;
    return found;
  };
  // Windows tells a top-level window of devices coming and going itself
  // (WM_DEVICECHANGE).
  sources.changes = nullptr;
  model_.setPortSources(std::move(sources));
  // Wide enough for a friendly name when dropped.
  SendMessageW(item(PROSHIVON_ID_PORT_LIST), CB_SETDROPPEDWIDTH, 280, 0);

  // Called last, because it fills the controls, reads the port sources and opens the port, and all
  // of these need dialog_ and sources to be ready.
  model_.initialise(commandLineTail_);
}

INT_PTR Win32Window::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      onCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:  // the title bar and the system menu
      close(IDCANCEL);
      return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam, so they are masked off before the comparison.
      if ((wParam & 0xFFF0) == PROSHIVON_ABOUT_COMMAND) {
        DialogBoxParamW(instance_, MAKEINTRESOURCEW(PROSHIVON_DIALOG_ABOUT), dialog_, aboutProc, 0);
        return TRUE;
      }
      return FALSE;
    case WM_DEVICECHANGE:
      // A port plugged in or pulled: the list is read again, keeping the choice.
      if (wParam == DBT_DEVNODES_CHANGED) model_.refreshPorts();
      return TRUE;
    case WM_TIMER:
      // Every timer is one-shot: it is killed before the model sees its id. For example, the
      // lamp-on timer lights the lamp and starts a 50 ms lamp-off timer.
      KillTimer(dialog_, wParam);
      model_.onTimer(static_cast<int>(wParam));
      return TRUE;
    case WM_DRAWITEM:
      // Only the Load button is owner-drawn here; any other item gets default drawing.
      if (wParam != PROSHIVON_ID_LOAD) return FALSE;
      drawLoadButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(appIcon_);
    case kRunPosted:
      runPosted();
      return TRUE;
    case WM_DESTROY: {
      {
        // The target is cleared under the lock first, so a post from another thread after this
        // point is dropped rather than sent to a destroyed window. Queued functions are discarded.
        std::lock_guard lock(postMutex_);
        postTarget_ = nullptr;
        posted_.clear();
      }
      // Joins the worker and detaches the port listener. Returning FALSE lets default destruction
      // go on.
      model_.shutDown();
      // Frees the bitmaps that showPicture loaded on demand.
      for (HBITMAP& b : pictures_)
        if (b) DeleteObject(b), b = nullptr;
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void Win32Window::onCommand(int id, int code) {
  switch (id) {
    case IDOK:      // Закрыть, and Enter where no other push button has the focus
    case IDCANCEL:  // Escape: guarded like the others
      // Enter, Escape and the title bar's close all go through close, which asks the model first.
      close(id);
      return;
    case PROSHIVON_ID_BROWSE:
      if (code == BN_CLICKED) model_.onBrowse();
      return;
    case PROSHIVON_ID_PROPERTIES:
      if (code == BN_CLICKED) model_.onProperties();
      return;
    case PROSHIVON_ID_LOAD:
      if (code == BN_CLICKED) model_.onLoadClicked();
      return;
    case PROSHIVON_ID_PORT_LIST:
      if (code == CBN_SELCHANGE) {
        const HWND list = item(PROSHIVON_ID_PORT_LIST);
        // The combo's index equals the index into PortChoices::entries, because setPortList adds
        // the entries in that order.
        const auto index = SendMessageW(list, CB_GETCURSEL, 0, 0);
        if (index != CB_ERR) model_.onPortPicked(static_cast<std::size_t>(index));
      }
      return;
    default:
      return;
  }
}

void Win32Window::close(int result) {
  // During a load, mayClose shows a notice and returns false, so the dialog stays open.
  if (model_.mayClose()) EndDialog(dialog_, result);
}

// Face, icon at its offset, caption centred right of it; no focus rectangle
// and no default frame. Disabled: icon and caption embossed.
void Win32Window::drawLoadButton(const DRAWITEMSTRUCT& d) {
  RECT r = d.rcItem;
  const bool pushed = (d.itemState & ODS_SELECTED) != 0;
  const bool disabled = (d.itemState & ODS_DISABLED) != 0;
  DrawFrameControl(d.hDC, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
  wchar_t text[64] = {};
  // At most 63 characters of the caption are read and drawn.
  const int n = GetWindowTextW(d.hwndItem, text, 64);
  SIZE size{};
  GetTextExtentPoint32W(d.hDC, text, n, &size);
  constexpr int kIconSide = 32, kIconOffset = 5;
  const CaptionPoint at = iconCaptionPosition(r.right, r.bottom, size.cx, size.cy, true, kIconSide, kIconOffset);
  // The icon is loaded and destroyed on each paint. If the load fails, only the caption is drawn.
  if (auto icon = static_cast<HICON>(
          LoadImageW(instance_, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON, kIconSide, kIconSide, 0))) {
    if (disabled)
      DrawStateW(d.hDC, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, r.left + kIconOffset,
                 r.top + kIconOffset, kIconSide, kIconSide, DST_ICON | DSS_DISABLED);
    else
      DrawIconEx(d.hDC, r.left + kIconOffset, r.top + kIconOffset, icon, kIconSide, kIconSide, 0, nullptr,
                 DI_NORMAL);
    DestroyIcon(icon);
  }
  // The caption is drawn without a background, so it does not cover the button face drawn above.
  SetBkMode(d.hDC, TRANSPARENT);
  if (disabled)
    DrawStateW(d.hDC, nullptr, nullptr, reinterpret_cast<LPARAM>(text), static_cast<WPARAM>(n), at.x, at.y, 0, 0,
               DST_TEXT | DSS_DISABLED);
  else
    TextOutW(d.hDC, at.x, at.y, text, n);
}

// --- the view -------------------------------------------------------------------

void Win32Window::setText(Control c, const std::string& text) {
  const HWND control = item(controlId(c));
  SetWindowTextW(control, widen(text).c_str());
  // Load is owner-drawn, so a new caption would not appear until the next repaint; invalidating
  // forces that repaint now.
  if (c == Control::Load) InvalidateRect(control, nullptr, TRUE);
}

void Win32Window::enable(Control c, bool enabled) {
  EnableWindow(item(controlId(c)), enabled);
}

void Win32Window::setTitle(const std::string& text) {
  SetWindowTextW(dialog_, widen(text).c_str());
}

void Win32Window::setPortList(const std::vector<PortChoice>& entries, std::size_t selected) {
  // CB_RESETCONTENT and CB_SETCURSEL send no CBN_SELCHANGE: the model's own
  // doing is not taken for the operator's pick.
  const HWND list = item(PROSHIVON_ID_PORT_LIST);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const PortChoice& entry : entries) {
    const auto index = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(listText(entry)).c_str()));
    // The COM number beside each entry, for whoever reads the list from outside.
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), entry.number);
  }
  // An index outside the list becomes -1, which leaves the combo with no selection.
  SendMessageW(list, CB_SETCURSEL, selected < entries.size() ? static_cast<WPARAM>(selected) : static_cast<WPARAM>(-1),
               0);
}

void Win32Window::showPicture(StatePicture picture) {
  const int i = static_cast<int>(picture);
  // Each bitmap is loaded the first time it is shown and kept until WM_DESTROY. LR_LOADMAP3DCOLORS
  // maps its grays to the system's 3D colours.
  if (!pictures_[i])
    pictures_[i] = static_cast<HBITMAP>(LoadImageW(instance_, MAKEINTRESOURCEW(kPictureIds[i]), IMAGE_BITMAP, 0, 0,
                                                       LR_LOADMAP3DCOLORS));
  const HWND control = item(PROSHIVON_ID_STATE_PICTURE);
  SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(pictures_[i]));
  // The value is stored as i + 1 so that a missing property (0) is not mistaken for the blank
  // picture.
  SetPropW(control, kStateProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(i + 1)));
}

void Win32Window::setLamp(int which, bool lit) {
  // The lamp ids are consecutive: which 0 is the input lamp, as signalActivity uses, and which 1
  // is the one after it.
  const HWND lamp = item(PROSHIVON_ID_IN_LAMP + which);
  SendMessageW(lamp, STM_SETICON, reinterpret_cast<WPARAM>(lampIcons_[lit ? 1 : 0]), 0);
  SetPropW(lamp, kLitProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(lit)));
}

void Win32Window::setProgressRange(std::uint32_t lower, std::uint32_t upper) {
  progressShift_ = 0;
  while ((upper >> progressShift_) > 0xFFFF) ++progressShift_;
  SendMessageW(item(PROSHIVON_ID_PROGRESS_BAR), PBM_SETRANGE, 0,
               MAKELPARAM(lower >> progressShift_, upper >> progressShift_));
}

void Win32Window::setProgressPos(std::uint32_t pos) {
  // The position is shifted by the same amount as the range, so its proportion is kept.
  SendMessageW(item(PROSHIVON_ID_PROGRESS_BAR), PBM_SETPOS, pos >> progressShift_, 0);
}

void Win32Window::showMessage(const std::string& text, const std::string& caption, IconKind icon) {
  // Any IconKind other than Warning or Error shows the information icon.
  UINT style = MB_OK | MB_ICONINFORMATION;
  if (icon == IconKind::Warning) style = MB_OK | MB_ICONWARNING;
  if (icon == IconKind::Error) style = MB_OK | MB_ICONERROR;
  MessageBoxW(dialog_, widen(text).c_str(), widen(caption).c_str(), style);
}

std::optional<std::string> Win32Window::pickFile(const std::string& initial) {
  // The stored value is a file's path: the dialog starts in its folder.
  std::wstring folder = widen(initial);
  // For "C:\hex\a.hex" the folder becomes "C:\hex". With no separator, find_last_of returns npos,
  // so the whole value is kept.
  folder.resize(std::min(folder.size(), folder.find_last_of(L"\\/")));
  std::wstring filter = widen(kHexFilter);
  // The filter is one pair: the display text from kHexFilter and the pattern *.*. Each is
  // zero-terminated, and c_str supplies the final extra zero.
  filter += L'\0';
  filter += L"*.*";
  filter += L'\0';
  const std::wstring title = widen(kBrowseTitle);
  // Room for several names: a buffer they overflow fails the dialog silently.
  std::wstring buffer(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog_;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_CREATEPROMPT | OFN_NONETWORKBUTTON | OFN_EXPLORER;
  // Returns nullopt when the dialog is cancelled or fails.
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  // Several files picked: the folder, then each name; the first is the one
  // to load.
  std::wstring path(buffer.c_str());
  // With one file, the buffer holds its full path followed by an empty string, so next points to a
  // zero and the path stays as it is. With several, "C:\hex\0a.hex\0b.hex\0\0" becomes
  // "C:\hex\a.hex".
  const wchar_t* next = buffer.c_str() + path.size() + 1;
  if (*next != L'\0') {
    // A root folder such as "C:\" already ends in a backslash, so none is added.
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += next;
  }
  return narrow(path);
}

void Win32Window::startOneShot(int id, int milliseconds) {
  // Setting a timer again with the same id replaces the running one. The id comes back as
  // WM_TIMER's wParam.
  SetTimer(dialog_, static_cast<UINT_PTR>(id), static_cast<UINT>(milliseconds), nullptr);
}

bool Win32Window::onWindowThread() const {
  return GetCurrentThreadId() == threadId_;
}

void Win32Window::post(std::function<void()> fn) {
  std::lock_guard lock(postMutex_);
  // Before initDialog and after WM_DESTROY, functions are dropped.
  if (!postTarget_) return;
  posted_.push_back(std::move(fn));
  // Only the function that goes into an empty queue posts the message. Later ones wait for that
  // message until runPosted takes the batch.
  if (posted_.size() == 1) PostMessageW(postTarget_, kRunPosted, 0, 0);
}

void Win32Window::runPosted() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(postMutex_);
    // The queue is swapped out under the lock and run outside it. A function that posts again
    // therefore does not deadlock, and because the queue is empty, its post sends a new message.
    batch.swap(posted_);
  }
  for (auto& fn : batch) fn();
}

}  // namespace proshivon
