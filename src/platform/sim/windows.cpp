// Windows: dialogs made from templates with their controls, the system menu, icons, per-thread
// message queues and the one monitor.
//
// Dialog procedures run on the calling thread, never under the machine's lock, so that they may
// call back into the machine (and wait) freely. SendMessageW to a window of another thread also
// runs its procedure on the caller's thread: the sim does not hand it over to the owner.
#include <algorithm>
#include <cstring>

#include "platform/sim/dialog_template.h"
#include "platform/sim/machine.h"
#include "platform/sim/state.h"

namespace sim {

using plat::BOOL;
using plat::FALSE;
using plat::HWND;
using plat::LPARAM;
using plat::LRESULT;
using plat::TRUE;
using plat::UINT;
using plat::WCHAR;
using plat::WPARAM;

namespace {

constexpr char16_t kDialogClass[] = u"#32770";
constexpr char16_t kProgressClass[] = u"msctls_progress32";
constexpr DWORD kDlgFrame = 0x00400000;          // WS_DLGFRAME
constexpr DWORD kExDlgModalFrame = 0x00000001;   // WS_EX_DLGMODALFRAME
// Non-client metrics at 96 DPI with the Windows 7 basic theme.
constexpr LONG kCaptionHeight = 22;  // SM_CYCAPTION
constexpr LONG kDialogFrame = 3;     // SM_CXDLGFRAME, SM_CYDLGFRAME
constexpr LONG kTaskBarHeight = 40;
const auto kPrimaryMonitor = reinterpret_cast<plat::HMONITOR>(std::uintptr_t{0x00010001});

std::uintptr_t ValueOf(const void* handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}
HWND WindowHandle(std::uintptr_t value) {
  return reinterpret_cast<HWND>(value);
}

int MulDiv(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

bool IsPredefinedClass(std::u16string_view name) {
  for (plat::WORD ordinal = 0x80; ordinal <= 0x85; ++ordinal) {
    if (EqualNoCase(name, PredefinedClassName(ordinal))) return true;
  }
  return false;
}

// The pixel size of a dialog unit, as the dialog's font gives it: the sim measures an 8-point
// dialog font ("MS Shell Dlg", Tahoma on Windows 7) as 6 pixels average width and 13 pixels
// height at 96 DPI, other point sizes in proportion; without a font the system font's 8 by 16.
// A horizontal unit is a quarter of the width, a vertical one an eighth of the height.
struct BaseUnits {
  int x;
  int y;
};
BaseUnits DialogBaseUnits(const DialogTemplate& dialog) {
  if (!(dialog.style & plat::DS_SETFONT) || dialog.pointSize == 0) return {8, 16};
  return {MulDiv(6, dialog.pointSize, 8), MulDiv(13, dialog.pointSize, 8)};
}

bool WindowVisible(const Machine::State& state, std::uintptr_t value) {
  while (value) {
    const auto it = state.windows.find(value);
    if (it == state.windows.end() || !(it->second.style & plat::WS_VISIBLE)) return false;
    value = it->second.parent;
  }
  return true;
}

// Whether `window` is `ancestor` or one of its descendants.
bool WithinWindow(const Machine::State& state, std::uintptr_t window, std::uintptr_t ancestor) {
  while (window) {
    if (window == ancestor) return true;
    const auto it = state.windows.find(window);
    if (it == state.windows.end()) return false;
    window = it->second.parent;
  }
  return false;
}

void MoveTree(Machine::State& state, std::uintptr_t value, LONG dx, LONG dy) {
  auto& window = state.windows.at(value);
  window.rect.left += dx;
  window.rect.right += dx;
  window.rect.top += dy;
  window.rect.bottom += dy;
  for (const auto child : window.children) MoveTree(state, child, dx, dy);
}

void RemoveTree(Machine::State& state, std::uintptr_t value) {
  const auto it = state.windows.find(value);
  if (it == state.windows.end()) return;
  for (const auto child : it->second.children) RemoveTree(state, child);
  if (it->second.systemMenu) state.menus.erase(it->second.systemMenu);
  state.windows.erase(value);
}

// A dialog's system menu: Move, and Close as the default item.
std::vector<MenuItem> DefaultSystemMenu() {
  return {{plat::SC_MOVE, plat::MF_ENABLED}, {plat::SC_CLOSE, plat::MF_DEFAULT}};
}

bool Matches(const Machine::State& state, const plat::MSG& message, std::uintptr_t window,
             UINT filterMin, UINT filterMax) {
  if (window && !WithinWindow(state, ValueOf(message.hwnd), window)) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return message.message >= filterMin && message.message <= filterMax;
}

// Takes the first message the filter lets through, or a pending WM_QUIT when none does.
bool TakeMessage(Machine::State& state, DWORD threadId, std::uintptr_t window, UINT filterMin,
                 UINT filterMax, bool remove, plat::MSG* out) {
  ThreadQueue& queue = state.queues[threadId];
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!Matches(state, *it, window, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  if (queue.quit) {
    *out = plat::MSG{nullptr, plat::WM_QUIT, static_cast<WPARAM>(*queue.quit), 0, state.ticks, {}};
    if (remove) queue.quit.reset();
    return true;
  }
  return false;
}

// What DefDlgProc and the controls' own procedures do with the messages the program sends.
// Called under the lock; returns the message's result.
LRESULT DefaultHandling(Machine::State& state, std::uintptr_t value, UINT message,
                               WPARAM wParam, LPARAM lParam) {
  WindowRecord& window = state.windows.at(value);
  switch (message) {
    case plat::WM_SETICON: {
      plat::HICON& slot = wParam == plat::ICON_BIG ? window.bigIcon : window.smallIcon;
      const plat::HICON previous = slot;
      slot = reinterpret_cast<plat::HICON>(lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case plat::WM_GETICON:
      return reinterpret_cast<LRESULT>(wParam == plat::ICON_BIG ? window.bigIcon
                                                                : window.smallIcon);
    case plat::WM_SETTEXT:
      window.text = std::u16string(ViewOf(reinterpret_cast<const WCHAR*>(lParam)));
      return TRUE;
    case plat::WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(window.text.size());
    case plat::WM_CLOSE:
      // A dialog turns it into the cancel command, posted to itself; other windows end.
      if (window.className == kDialogClass) {
        state.queues[window.threadId].posted.push_back(
            plat::MSG{WindowHandle(value), plat::WM_COMMAND, static_cast<WPARAM>(plat::IDCANCEL),
                      0, state.ticks, {}});
        state.changed.notify_all();
      }
      return 0;
    default:
      break;
  }
  if (EqualNoCase(window.className, kProgressClass)) {
    Machine::ProgressState& bar = window.progress;
    switch (message) {
      case plat::PBM_SETRANGE: {
        const LRESULT previous = (bar.low & 0xFFFF) | ((bar.high & 0xFFFF) << 16);
        bar.low = static_cast<int>(lParam & 0xFFFF);
        bar.high = static_cast<int>((lParam >> 16) & 0xFFFF);
        bar.position = std::clamp(bar.position, bar.low, std::max(bar.low, bar.high));
        return previous;
      }
      case plat::PBM_SETPOS: {
        const int previous = bar.position;
        bar.position = std::clamp(static_cast<int>(wParam), bar.low, std::max(bar.low, bar.high));
        return previous;
      }
      case plat::PBM_GETPOS:
        return bar.position;
      case plat::PBM_GETRANGE:
        return wParam ? bar.low : bar.high;
      case plat::PBM_SETMARQUEE:
        if (!(window.style & plat::PBS_MARQUEE)) return 0;
        bar.marquee = wParam != 0;
        return TRUE;
      default:
        break;
    }
  }
  return 0;
}

// Delivers a message to a window's procedure: a dialog's procedure first, then, when it leaves
// the message alone, the default handling. The lock must be held exactly once by the caller; it
// is released while the dialog procedure runs.
LRESULT Deliver(Machine::State& state, std::unique_lock<std::recursive_mutex>& lock,
                std::uintptr_t value, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto it = state.windows.find(value);
  if (it == state.windows.end()) {
    state.SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (const plat::DLGPROC proc = it->second.dialogProc) {
    lock.unlock();
    const plat::INT_PTR handled = proc(WindowHandle(value), message, wParam, lParam);
    lock.lock();
    if (handled) return message == plat::WM_INITDIALOG ? handled : 0;
    if (!state.windows.contains(value)) return 0;
  }
  return DefaultHandling(state, value, message, wParam, lParam);
}

}  // namespace

// --- Set-up and observation ------------------------------------------------------------------

void Machine::SetMonitorSize(LONG width, LONG height) {
  std::lock_guard guard(state_->lock);
  state_->monitorWidth = width;
  state_->monitorHeight = height;
}

void Machine::PostQuitMessage(DWORD threadId, int exitCode) {
  {
    std::lock_guard guard(state_->lock);
    state_->queues[threadId].quit = exitCode;
  }
  state_->changed.notify_all();
}

std::size_t Machine::OpenWindowCount() const {
  std::lock_guard guard(state_->lock);
  return state_->windows.size();
}

std::size_t Machine::OpenIconCount() const {
  std::lock_guard guard(state_->lock);
  return state_->icons.size();
}

std::optional<Machine::WindowInfo> Machine::Window(HWND window) const {
  std::lock_guard guard(state_->lock);
  const auto it = state_->windows.find(ValueOf(window));
  if (it == state_->windows.end()) return std::nullopt;
  const WindowRecord& record = it->second;
  WindowInfo info;
  info.handle = window;
  info.parent = WindowHandle(record.parent);
  info.threadId = record.threadId;
  info.className = record.className;
  info.style = record.style;
  info.exStyle = record.exStyle;
  info.id = record.id;
  info.text = record.text;
  info.rect = record.rect;
  info.visible = WindowVisible(*state_, it->first);
  info.bigIcon = record.bigIcon;
  info.smallIcon = record.smallIcon;
  info.progress = record.progress;
  for (const auto child : record.children) info.children.push_back(WindowHandle(child));
  return info;
}

std::vector<HWND> Machine::TopLevelWindows() const {
  std::lock_guard guard(state_->lock);
  std::vector<HWND> windows;
  for (const auto value : state_->topLevel) windows.push_back(WindowHandle(value));
  return windows;
}

// --- Classes and dialogs ---------------------------------------------------------------------

BOOL Machine::InitCommonControlsEx(DWORD icc) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("InitCommonControlsEx")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  if (icc & plat::ICC_PROGRESS_CLASS) state_->registeredClasses.insert(Fold(kProgressClass));
  return TRUE;
}

HWND Machine::CreateDialogIndirectParamW(plat::HINSTANCE /*instance*/, const void* dialogTemplate,
                                         HWND parent, plat::DLGPROC dialogProc,
                                         LPARAM initParam) {
  std::unique_lock lock(state_->lock);
  if (const auto fault = state_->TakeFault("CreateDialogIndirectParamW")) {
    state_->SetThreadError(*fault);
    return nullptr;
  }
  if (parent && !state_->windows.contains(ValueOf(parent))) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A template inside a loaded resource is read no further than the resource's end.
  std::optional<std::size_t> bound;
  const auto* bytes = static_cast<const std::uint8_t*>(dialogTemplate);
  for (const auto& record : state_->resourceRecords) {
    const std::uint8_t* begin = record->data.data();
    if (bytes && !record->data.empty() && bytes >= begin && bytes < begin + record->data.size()) {
      bound = record->data.size() - static_cast<std::size_t>(bytes - begin);
    }
  }
  const std::optional<DialogTemplate> dialog = ParseDialogTemplate(dialogTemplate, bound);
  if (!dialog) {
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!std::holds_alternative<std::monostate>(dialog->windowClass)) {
    // Only the standard dialog class is modelled.
    state_->SetThreadError(plat::ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }

  // Each control's class must be registered; DS_NOFAILCREATE leaves out the ones that are not.
  // Without it the dialog's window, made before its controls, is destroyed again: its procedure
  // sees WM_DESTROY and never WM_INITDIALOG.
  const auto failCreation = [&] {
    const std::uintptr_t value = state_->nextWindow;
    state_->nextWindow += 2;
    WindowRecord window;
    window.threadId = state_->CurrentThreadId();
    window.className = kDialogClass;
    window.dialogProc = dialogProc;
    state_->windows.emplace(value, std::move(window));
    Deliver(*state_, lock, value, plat::WM_DESTROY, 0, 0);
    RemoveTree(*state_, value);
    state_->SetThreadError(plat::ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  };
  std::vector<std::pair<const DialogItem*, std::u16string>> controls;
  for (const DialogItem& item : dialog->items) {
    std::u16string className;
    bool registered = false;
    if (const auto* ordinal = std::get_if<plat::WORD>(&item.windowClass)) {
      className = PredefinedClassName(*ordinal);
      registered = !className.empty();
    } else {
      className = std::get<std::u16string>(item.windowClass);
      registered = IsPredefinedClass(className) ||
                   state_->registeredClasses.contains(Fold(className));
    }
    if (!registered) {
      if (dialog->style & plat::DS_NOFAILCREATE) continue;
      return failCreation();
    }
    controls.emplace_back(&item, className);
  }

  const BaseUnits units = DialogBaseUnits(*dialog);
  const auto toX = [&](int dlu) { return static_cast<LONG>(MulDiv(dlu, units.x, 4)); };
  const auto toY = [&](int dlu) { return static_cast<LONG>(MulDiv(dlu, units.y, 8)); };

  WindowRecord window;
  window.threadId = state_->CurrentThreadId();
  window.className = kDialogClass;
  window.style = dialog->style & ~plat::WS_VISIBLE;
  window.exStyle = dialog->exStyle | ((dialog->style & plat::DS_MODALFRAME) ? kExDlgModalFrame : 0);
  window.text = dialog->title;
  window.dialogProc = dialogProc;
  window.systemMenuItems = DefaultSystemMenu();
  LONG frame = 0;
  if ((dialog->style & kDlgFrame) || (dialog->style & plat::DS_MODALFRAME)) {
    frame = kDialogFrame;
  } else if (dialog->style & plat::WS_BORDER) {
    frame = 1;
  }
  const LONG caption = (dialog->style & plat::WS_CAPTION) == plat::WS_CAPTION ? kCaptionHeight : 0;
  const plat::POINT client{toX(dialog->x), toY(dialog->y)};
  window.rect = plat::RECT{client.x - frame, client.y - frame - caption,
                           client.x + toX(dialog->cx) + frame, client.y + toY(dialog->cy) + frame};
  // Windows keeps a new dialog's top-left corner on the monitor.
  const LONG dx = std::max<LONG>(0, -window.rect.left);
  const LONG dy = std::max<LONG>(0, -window.rect.top);
  window.rect.left += dx;
  window.rect.right += dx;
  window.rect.top += dy;
  window.rect.bottom += dy;
  const plat::POINT origin{client.x + dx, client.y + dy};

  const std::uintptr_t value = state_->nextWindow;
  state_->nextWindow += 2;
  std::uintptr_t focus = 0;
  for (const auto& [item, className] : controls) {
    WindowRecord control;
    control.threadId = window.threadId;
    control.parent = value;
    control.className = className;
    control.style = item->style;
    control.exStyle = item->exStyle;
    control.id = static_cast<int>(item->id);
    if (const auto* text = std::get_if<std::u16string>(&item->title)) control.text = *text;
    const LONG left = origin.x + toX(item->x);
    const LONG top = origin.y + toY(item->y);
    control.rect = plat::RECT{left, top, left + toX(item->cx), top + toY(item->cy)};
    const std::uintptr_t controlValue = state_->nextWindow;
    state_->nextWindow += 2;
    if (!focus && (item->style & plat::WS_TABSTOP)) focus = controlValue;
    window.children.push_back(controlValue);
    state_->windows.emplace(controlValue, std::move(control));
  }
  if (!focus && !window.children.empty()) focus = window.children.front();
  state_->windows.emplace(value, std::move(window));
  state_->topLevel.push_back(value);

  Deliver(*state_, lock, value, plat::WM_INITDIALOG, static_cast<WPARAM>(focus), initParam);
  const auto it = state_->windows.find(value);
  if (it == state_->windows.end()) return nullptr;  // the procedure destroyed it
  if (dialog->style & plat::WS_VISIBLE) it->second.style |= plat::WS_VISIBLE;
  return WindowHandle(value);
}

BOOL Machine::DestroyWindow(HWND window) {
  std::unique_lock lock(state_->lock);
  if (const auto fault = state_->TakeFault("DestroyWindow")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto it = state_->windows.find(ValueOf(window));
  if (it == state_->windows.end()) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (it->second.threadId != state_->CurrentThreadId()) {
    state_->SetThreadError(plat::ERROR_ACCESS_DENIED);
    return FALSE;
  }
  it->second.style &= ~plat::WS_VISIBLE;
  Deliver(*state_, lock, ValueOf(window), plat::WM_DESTROY, 0, 0);
  // Messages already posted to it stay queued; retrieving them gives a handle no longer valid.
  std::erase(state_->topLevel, ValueOf(window));
  if (const auto parent = state_->windows.find(ValueOf(window));
      parent != state_->windows.end() && parent->second.parent) {
    if (auto owner = state_->windows.find(parent->second.parent); owner != state_->windows.end()) {
      std::erase(owner->second.children, ValueOf(window));
    }
  }
  RemoveTree(*state_, ValueOf(window));
  return TRUE;
}

BOOL Machine::IsWindow(HWND window) {
  std::lock_guard guard(state_->lock);
  return state_->windows.contains(ValueOf(window)) ? TRUE : FALSE;
}

BOOL Machine::IsWindowVisible(HWND window) {
  std::lock_guard guard(state_->lock);
  return WindowVisible(*state_, ValueOf(window)) ? TRUE : FALSE;
}

HWND Machine::GetDlgItem(HWND dialog, int id) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetDlgItem")) {
    state_->SetThreadError(*fault);
    return nullptr;
  }
  const auto it = state_->windows.find(ValueOf(dialog));
  if (it == state_->windows.end()) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (const auto child : it->second.children) {
    if (state_->windows.at(child).id == id) return WindowHandle(child);
  }
  state_->SetThreadError(plat::ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

// --- Texts and placement ---------------------------------------------------------------------

BOOL Machine::SetWindowTextW(HWND window, const WCHAR* text) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("SetWindowTextW")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto it = state_->windows.find(ValueOf(window));
  if (it == state_->windows.end()) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  it->second.text = std::u16string(ViewOf(text));
  return TRUE;
}

int Machine::GetWindowTextW(HWND window, WCHAR* buffer, int size) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetWindowTextW")) {
    state_->SetThreadError(*fault);
    if (buffer && size > 0) buffer[0] = u'\0';
    return 0;
  }
  const auto it = state_->windows.find(ValueOf(window));
  if (it == state_->windows.end()) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    if (buffer && size > 0) buffer[0] = u'\0';
    return 0;
  }
  if (!buffer || size <= 0) return 0;
  const std::u16string& text = it->second.text;
  const auto length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::copy_n(text.begin(), length, buffer);
  buffer[length] = u'\0';
  return static_cast<int>(length);
}

BOOL Machine::SetDlgItemTextW(HWND dialog, int id, const WCHAR* text) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("SetDlgItemTextW")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto it = state_->windows.find(ValueOf(dialog));
  if (it == state_->windows.end()) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  for (const auto child : it->second.children) {
    WindowRecord& control = state_->windows.at(child);
    if (control.id == id) {
      control.text = std::u16string(ViewOf(text));
      return TRUE;
    }
  }
  state_->SetThreadError(plat::ERROR_CONTROL_ID_NOT_FOUND);
  return FALSE;
}

BOOL Machine::GetWindowRect(HWND window, plat::RECT* rect) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetWindowRect")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto it = state_->windows.find(ValueOf(window));
  if (it == state_->windows.end()) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!rect) {
    state_->SetThreadError(plat::ERROR_NOACCESS);
    return FALSE;
  }
  *rect = it->second.rect;
  return TRUE;
}

BOOL Machine::SetWindowPos(HWND window, HWND /*insertAfter*/, int x, int y, int cx, int cy,
                           UINT flags) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("SetWindowPos")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto it = state_->windows.find(ValueOf(window));
  if (it == state_->windows.end()) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  WindowRecord& record = it->second;
  if (!(flags & plat::SWP_NOSIZE)) {
    record.rect.right = record.rect.left + std::max(cx, 0);
    record.rect.bottom = record.rect.top + std::max(cy, 0);
  }
  if (!(flags & plat::SWP_NOMOVE)) {
    // A child's position is relative to its parent's client area; the sim places children only
    // through their dialog, so x and y are taken as screen coordinates.
    MoveTree(*state_, it->first, x - record.rect.left, y - record.rect.top);
  }
  if (flags & plat::SWP_SHOWWINDOW) record.style |= plat::WS_VISIBLE;
  if (flags & plat::SWP_HIDEWINDOW) record.style &= ~plat::WS_VISIBLE;
  return TRUE;
}

plat::HMONITOR Machine::MonitorFromWindow(HWND window, DWORD flags) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("MonitorFromWindow")) {
    state_->SetThreadError(*fault);
    return nullptr;
  }
  const auto it = state_->windows.find(ValueOf(window));
  if (it != state_->windows.end()) {
    const plat::RECT& r = it->second.rect;
    const bool onMonitor = r.right > 0 && r.bottom > 0 && r.left < state_->monitorWidth &&
                           r.top < state_->monitorHeight;
    if (onMonitor) return kPrimaryMonitor;
  }
  return flags == plat::MONITOR_DEFAULTTONULL ? nullptr : kPrimaryMonitor;
}

BOOL Machine::GetMonitorInfoW(plat::HMONITOR monitor, plat::MONITORINFO* info) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetMonitorInfoW")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  if (monitor != kPrimaryMonitor) {
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The record and its extended form (with the device name, 104 bytes) are accepted.
  if (!info || (info->cbSize != sizeof(plat::MONITORINFO) && info->cbSize != 104)) {
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = plat::RECT{0, 0, state_->monitorWidth, state_->monitorHeight};
  info->rcWork = plat::RECT{0, 0, state_->monitorWidth, state_->monitorHeight - kTaskBarHeight};
  info->dwFlags = plat::MONITORINFOF_PRIMARY;
  if (info->cbSize == 104) {
    constexpr char16_t kDevice[] = u"\\\\.\\DISPLAY1";
    auto* name = reinterpret_cast<char16_t*>(reinterpret_cast<std::uint8_t*>(info) + 40);
    std::fill_n(name, 32, u'\0');
    std::copy(std::begin(kDevice), std::end(kDevice), name);
  }
  return TRUE;
}

int Machine::GetSystemMetrics(int index) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetSystemMetrics")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  switch (index) {
    case plat::SM_CXSCREEN: return state_->monitorWidth;
    case plat::SM_CYSCREEN: return state_->monitorHeight;
    case plat::SM_CXICON:
    case plat::SM_CYICON: return 32;
    case plat::SM_CXSMICON:
    case plat::SM_CYSMICON: return 16;
    default: return 0;
  }
}

// --- System menu -----------------------------------------------------------------------------

plat::HMENU Machine::GetSystemMenu(HWND window, BOOL revert) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetSystemMenu")) {
    state_->SetThreadError(*fault);
    return nullptr;
  }
  const auto it = state_->windows.find(ValueOf(window));
  if (it == state_->windows.end()) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  WindowRecord& record = it->second;
  if (!(record.style & plat::WS_SYSMENU)) return nullptr;
  if (revert) {
    record.systemMenuItems = DefaultSystemMenu();
    return nullptr;
  }
  if (!record.systemMenu) {
    record.systemMenu = state_->nextMenu;
    state_->nextMenu += 2;
    state_->menus.emplace(record.systemMenu, it->first);
  }
  return reinterpret_cast<plat::HMENU>(record.systemMenu);
}

namespace {

MenuItem* FindItem(Machine::State& state, plat::HMENU menu, UINT item, UINT flags) {
  const auto owner = state.menus.find(ValueOf(menu));
  if (owner == state.menus.end()) {
    state.SetThreadError(plat::ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  auto& items = state.windows.at(owner->second).systemMenuItems;
  if (flags & plat::MF_BYPOSITION) return item < items.size() ? &items[item] : nullptr;
  for (auto& candidate : items) {
    if (candidate.command == item) return &candidate;
  }
  return nullptr;
}

}  // namespace

UINT Machine::EnableMenuItem(plat::HMENU menu, UINT item, UINT enable) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("EnableMenuItem")) {
    state_->SetThreadError(*fault);
    return static_cast<UINT>(-1);
  }
  MenuItem* found = FindItem(*state_, menu, item, enable);
  if (!found) return static_cast<UINT>(-1);
  constexpr UINT kEnableBits = plat::MF_GRAYED | plat::MF_DISABLED;
  const UINT previous = found->state & kEnableBits;
  found->state = (found->state & ~kEnableBits) | (enable & kEnableBits);
  return previous;
}

UINT Machine::GetMenuState(plat::HMENU menu, UINT item, UINT flags) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetMenuState")) {
    state_->SetThreadError(*fault);
    return static_cast<UINT>(-1);
  }
  const MenuItem* found = FindItem(*state_, menu, item, flags);
  return found ? found->state : static_cast<UINT>(-1);
}

// --- Icons -----------------------------------------------------------------------------------

plat::HANDLE Machine::LoadImageW(plat::HINSTANCE instance, const WCHAR* name, UINT type, int cx,
                                 int cy, UINT /*flags*/) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("LoadImageW")) {
    state_->SetThreadError(*fault);
    return nullptr;
  }
  if (type != plat::IMAGE_ICON) {  // only icons are modelled
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (instance != ProgramModule()) {
    state_->SetThreadError(plat::ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!FindProgramResource(plat::MakeIntResourceW(plat::RT_GROUP_ICON), name,
                           plat::MAKELANGID(plat::LANG_NEUTRAL, plat::SUBLANG_NEUTRAL))) {
    return nullptr;  // the last error says what is missing
  }
  const std::uintptr_t value = state_->nextIcon;
  state_->nextIcon += 2;
  state_->icons.emplace(value, IconRecord{cx ? cx : 32, cy ? cy : 32});
  return reinterpret_cast<plat::HANDLE>(value);
}

BOOL Machine::DestroyIcon(plat::HICON icon) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("DestroyIcon")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  if (state_->icons.erase(ValueOf(icon)) == 0) {
    state_->SetThreadError(plat::ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// --- Messages --------------------------------------------------------------------------------

LRESULT Machine::SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock lock(state_->lock);
  if (const auto fault = state_->TakeFault("SendMessageW")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  return Deliver(*state_, lock, ValueOf(window), message, wParam, lParam);
}

BOOL Machine::PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard guard(state_->lock);
    if (const auto fault = state_->TakeFault("PostMessageW")) {
      state_->SetThreadError(*fault);
      return FALSE;
    }
    DWORD threadId = 0;
    if (!window) {  // a message for the calling thread itself
      threadId = state_->CurrentThreadId();
    } else if (const auto it = state_->windows.find(ValueOf(window));
               it != state_->windows.end()) {
      threadId = it->second.threadId;
    } else {
      state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    state_->queues[threadId].posted.push_back(
        plat::MSG{window, message, wParam, lParam, state_->ticks, {}});
  }
  state_->changed.notify_all();
  return TRUE;
}

BOOL Machine::GetMessageW(plat::MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  std::unique_lock lock(state_->lock);
  if (const auto fault = state_->TakeFault("GetMessageW")) {
    state_->SetThreadError(*fault);
    return -1;
  }
  if (window && !state_->windows.contains(ValueOf(window))) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  if (!message) {
    state_->SetThreadError(plat::ERROR_NOACCESS);
    return -1;
  }
  const DWORD threadId = state_->CurrentThreadId();
  plat::MSG taken{};
  bool found = false;
  state_->changed.wait(lock, [&] {
    found = TakeMessage(*state_, threadId, ValueOf(window), filterMin, filterMax, true, &taken);
    return found || state_->shuttingDown;
  });
  if (!found) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return -1;
  }
  *message = taken;
  return taken.message == plat::WM_QUIT ? FALSE : TRUE;
}

BOOL Machine::PeekMessageW(plat::MSG* message, HWND window, UINT filterMin, UINT filterMax,
                           UINT removeFlags) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("PeekMessageW")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  if (window && !state_->windows.contains(ValueOf(window))) {
    state_->SetThreadError(plat::ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  plat::MSG taken{};
  if (!TakeMessage(*state_, state_->CurrentThreadId(), ValueOf(window), filterMin, filterMax,
                   (removeFlags & plat::PM_REMOVE) != 0, &taken)) {
    return FALSE;
  }
  if (message) *message = taken;
  return TRUE;
}

BOOL Machine::TranslateMessage(const plat::MSG* /*message*/) {
  // Only key messages are translated, and the sim has no keyboard.
  return FALSE;
}

LRESULT Machine::DispatchMessageW(const plat::MSG* message) {
  std::unique_lock lock(state_->lock);
  if (const auto fault = state_->TakeFault("DispatchMessageW")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  if (!message || !message->hwnd) return 0;  // a thread message has no procedure
  return Deliver(*state_, lock, ValueOf(message->hwnd), message->message, message->wParam,
                 message->lParam);
}

}  // namespace sim
