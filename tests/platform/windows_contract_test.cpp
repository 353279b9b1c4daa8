// Dialogs, their controls, menus, placement and message queues as Windows gives them, on every
// implementation (under Wine on an Xvfb screen).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/contract_env.h"
#include "platform/dialog_template_writer.h"

namespace {

using plat::BOOL;
using plat::DWORD;
using plat::HANDLE;
using plat::HWND;
using plat::LONG;
using plat::LPARAM;
using plat::UINT;
using plat::WPARAM;

plat::Platform& P() {
  return contract::Env().platform();
}
plat::Ui& U() {
  return P().ui;
}

// What the dialog procedure saw. The suite runs one test at a time.
struct Seen {
  std::vector<UINT> messages;
  LPARAM initParam = 0;
  WPARAM commandId = 0;
};
Seen g_seen;

plat::INT_PTR PLAT_WINAPI RecordingProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == plat::WM_INITDIALOG || message == plat::WM_CLOSE ||
      message == plat::WM_COMMAND || message == plat::WM_DESTROY) {
    g_seen.messages.push_back(message);
  }
  if (message == plat::WM_INITDIALOG) g_seen.initParam = lParam;
  if (message == plat::WM_COMMAND) g_seen.commandId = wParam & 0xFFFF;
  return message == plat::WM_INITDIALOG ? plat::TRUE : plat::FALSE;
}

std::u16string Text(HWND window) {
  plat::WCHAR buffer[256] = {};
  const int length = U().GetWindowTextW(window, buffer, 256);
  return std::u16string(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

class WindowContract : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = {};
    ASSERT_TRUE(U().InitCommonControlsEx(plat::ICC_PROGRESS_CLASS));
  }
  void TearDown() override {
    if (dialog_ && U().IsWindow(dialog_)) U().DestroyWindow(dialog_);
    Drain();
  }
  HWND Create(const std::vector<std::uint8_t>& bytes, LPARAM initParam = 0) {
    template_ = bytes;
    dialog_ = U().CreateDialogIndirectParamW(contract::Env().TestModule(), template_.data(),
                                             nullptr, RecordingProc, initParam);
    return dialog_;
  }
  static void Drain() {
    plat::MSG message{};
    while (U().PeekMessageW(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
      U().DispatchMessageW(&message);
    }
  }

  std::vector<std::uint8_t> template_;
  HWND dialog_ = nullptr;
};

TEST_F(WindowContract, DialogFromTemplateIsInitialisedHiddenWithItsControls) {
  HWND dialog = Create(test_dialogs::ProgressTemplate(), 1234);
  ASSERT_NE(dialog, nullptr) << P().processes.GetLastError();
  EXPECT_EQ(g_seen.messages, std::vector<UINT>{plat::WM_INITDIALOG});
  EXPECT_EQ(g_seen.initParam, 1234);
  EXPECT_FALSE(U().IsWindowVisible(dialog));
  EXPECT_TRUE(Text(dialog) == u"Dialog");

  HWND text = U().GetDlgItem(dialog, 1100);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(Text(text) == u"Text");
  EXPECT_TRUE(U().SetDlgItemTextW(dialog, 1100, u"One\nTwo"));
  EXPECT_TRUE(Text(text) == u"One\nTwo");
  EXPECT_TRUE(U().SetWindowTextW(dialog, u"Caption"));
  EXPECT_TRUE(Text(dialog) == u"Caption");

  HWND bar = U().GetDlgItem(dialog, 1101);
  ASSERT_NE(bar, nullptr);
  // The bar's range starts as 0 to 100; PBM_SETRANGE and PBM_SETPOS return what was before.
  EXPECT_EQ(U().SendMessageW(bar, plat::PBM_SETRANGE, 0, 0x00640000), 0x00640000);
  EXPECT_EQ(U().SendMessageW(bar, plat::PBM_SETMARQUEE, 1, 0), plat::TRUE);

  // Windows says ERROR_CONTROL_ID_NOT_FOUND for a missing control; Wine 8 leaves the last error.
  const DWORD missingControl = contract::Env().IsWine() ? 0 : plat::ERROR_CONTROL_ID_NOT_FOUND;
  P().processes.SetLastError(0);
  EXPECT_EQ(U().GetDlgItem(dialog, 999), nullptr);
  EXPECT_EQ(P().processes.GetLastError(), missingControl);
  P().processes.SetLastError(0);
  EXPECT_FALSE(U().SetDlgItemTextW(dialog, 999, u"x"));
  EXPECT_EQ(P().processes.GetLastError(), missingControl);

  EXPECT_TRUE(U().DestroyWindow(dialog));
  EXPECT_FALSE(U().IsWindow(dialog));
  EXPECT_FALSE(U().IsWindow(text));
  EXPECT_EQ(g_seen.messages.back(), plat::WM_DESTROY);
}

TEST_F(WindowContract, ControlOfAnUnknownClassCreatesNoDialog) {
  P().processes.SetLastError(0);
  EXPECT_EQ(Create(test_dialogs::ProgressTemplate(u"GlimraNoSuchClass")), nullptr);
  // The dialog's window is made first and destroyed when a control cannot be: its procedure
  // sees WM_DESTROY but never WM_INITDIALOG. The failed control creation leaves
  // ERROR_CANNOT_FIND_WND_CLASS on Windows; Wine 8 leaves the last error alone.
  EXPECT_EQ(P().processes.GetLastError(),
            contract::Env().IsWine() ? 0 : plat::ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_EQ(g_seen.messages, std::vector<UINT>{plat::WM_DESTROY});
}

TEST_F(WindowContract, SystemMenuCloseItemIsGreyedAndReportsItsPreviousState) {
  HWND dialog = Create(test_dialogs::ProgressTemplate());
  ASSERT_NE(dialog, nullptr);
  plat::HMENU menu = U().GetSystemMenu(dialog, plat::FALSE);
  ASSERT_NE(menu, nullptr);
  // Close is the menu's default item; EnableMenuItem reports only the enabled state.
  EXPECT_EQ(U().GetMenuState(menu, plat::SC_CLOSE, plat::MF_BYCOMMAND), plat::MF_DEFAULT);
  EXPECT_EQ(U().EnableMenuItem(menu, plat::SC_CLOSE, plat::MF_BYCOMMAND | plat::MF_GRAYED),
            plat::MF_ENABLED);
  EXPECT_EQ(U().EnableMenuItem(menu, plat::SC_CLOSE, plat::MF_BYCOMMAND | plat::MF_GRAYED),
            plat::MF_GRAYED);
  EXPECT_EQ(U().GetMenuState(menu, plat::SC_CLOSE, plat::MF_BYCOMMAND) &
                (plat::MF_GRAYED | plat::MF_DISABLED),
            plat::MF_GRAYED);
  EXPECT_EQ(U().EnableMenuItem(menu, 0x1234, plat::MF_BYCOMMAND | plat::MF_GRAYED),
            static_cast<UINT>(-1));
}

TEST_F(WindowContract, DialogIsPlacedOnTheMonitorAndMovedAndShown) {
  HWND dialog = Create(test_dialogs::ProgressTemplate());
  ASSERT_NE(dialog, nullptr);
  plat::RECT rect{};
  ASSERT_TRUE(U().GetWindowRect(dialog, &rect));
  const LONG width = rect.right - rect.left;
  const LONG height = rect.bottom - rect.top;
  // 250 x 53 dialog units of an 8-point shell font, with a frame and a caption. Wine 8's WoW64
  // mode measures no text in a 32-bit program, so there the units come out at another scale.
  if (contract::Env().IsWine() && sizeof(void*) == 4) {
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
  } else {
    EXPECT_GT(width, 375);
    EXPECT_LT(width, 420);
    EXPECT_GT(height, 86);
    EXPECT_LT(height, 140);
  }

  plat::HMONITOR monitor = U().MonitorFromWindow(dialog, plat::MONITOR_DEFAULTTOPRIMARY);
  ASSERT_NE(monitor, nullptr);
  plat::MONITORINFO info{};
  info.cbSize = 0;
  EXPECT_FALSE(U().GetMonitorInfoW(monitor, &info));
  info.cbSize = sizeof(info);
  ASSERT_TRUE(U().GetMonitorInfoW(monitor, &info));
  EXPECT_EQ(info.rcMonitor.left, 0);
  EXPECT_EQ(info.rcMonitor.top, 0);
  EXPECT_EQ(info.rcMonitor.right, U().GetSystemMetrics(plat::SM_CXSCREEN));
  EXPECT_EQ(info.rcMonitor.bottom, U().GetSystemMetrics(plat::SM_CYSCREEN));
  EXPECT_EQ(info.dwFlags, plat::MONITORINFOF_PRIMARY);

  EXPECT_TRUE(U().SetWindowPos(dialog, nullptr, 100, 50, 0, 0,
                               plat::SWP_NOSIZE | plat::SWP_NOZORDER));
  ASSERT_TRUE(U().GetWindowRect(dialog, &rect));
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 50);
  EXPECT_EQ(rect.right - rect.left, width);
  EXPECT_FALSE(U().IsWindowVisible(dialog));
  EXPECT_TRUE(U().SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
                               plat::SWP_NOSIZE | plat::SWP_NOMOVE | plat::SWP_NOZORDER |
                                   plat::SWP_SHOWWINDOW));
  EXPECT_TRUE(U().IsWindowVisible(dialog));
  ASSERT_TRUE(U().GetWindowRect(dialog, &rect));
  EXPECT_EQ(rect.left, 100);
}

DWORD PLAT_WINAPI PostCloseTo(void* parameter) {
  const BOOL posted = U().PostMessageW(static_cast<HWND>(parameter), plat::WM_CLOSE, 0, 0);
  // A window belongs to the thread that made it: another cannot destroy it.
  P().processes.SetLastError(0);
  const BOOL destroyed = U().DestroyWindow(static_cast<HWND>(parameter));
  const DWORD error = P().processes.GetLastError();
  return posted && !destroyed && error == plat::ERROR_ACCESS_DENIED ? 0 : 1;
}

TEST_F(WindowContract, CloseFromAnotherThreadIsQueuedAndLeavesTheDialogOpen) {
  HWND dialog = Create(test_dialogs::ProgressTemplate());
  ASSERT_NE(dialog, nullptr);
  HANDLE thread = P().threads.CreateThread(nullptr, 0, PostCloseTo, dialog, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(P().threads.WaitForSingleObject(thread, 10000), plat::WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(P().threads.GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u) << "posting, or refusing the other thread's DestroyWindow, went wrong";
  P().processes.CloseHandle(thread);

  plat::MSG message{};
  ASSERT_EQ(U().GetMessageW(&message, dialog, 0, 0), plat::TRUE);
  EXPECT_EQ(message.hwnd, dialog);
  EXPECT_EQ(message.message, plat::WM_CLOSE);
  EXPECT_FALSE(U().TranslateMessage(&message));
  U().DispatchMessageW(&message);
  EXPECT_TRUE(U().IsWindow(dialog));
  // The dialog's default handling of WM_CLOSE is a cancel command.
  Drain();
  EXPECT_EQ(g_seen.messages,
            (std::vector<UINT>{plat::WM_INITDIALOG, plat::WM_CLOSE, plat::WM_COMMAND}));
  EXPECT_EQ(g_seen.commandId, static_cast<WPARAM>(plat::IDCANCEL));
  EXPECT_TRUE(U().IsWindow(dialog));
}

TEST_F(WindowContract, RetrievalForAWindowThatIsGoneFailsAndAThreadQuitEndsIt) {
  HWND dialog = Create(test_dialogs::ProgressTemplate());
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(U().DestroyWindow(dialog));
  plat::MSG message{};
  P().processes.SetLastError(0);
  EXPECT_EQ(U().GetMessageW(&message, dialog, 0, 0), -1);
  EXPECT_EQ(P().processes.GetLastError(), plat::ERROR_INVALID_WINDOW_HANDLE);
  P().processes.SetLastError(0);
  EXPECT_FALSE(U().PostMessageW(dialog, plat::WM_CLOSE, 0, 0));
  EXPECT_EQ(P().processes.GetLastError(), plat::ERROR_INVALID_WINDOW_HANDLE);
  // Wine 8 reports ERROR_ACCESS_DENIED for a window that is gone, as for another thread's.
  P().processes.SetLastError(0);
  EXPECT_FALSE(U().DestroyWindow(dialog));
  EXPECT_EQ(P().processes.GetLastError(), contract::Env().IsWine()
                                              ? plat::ERROR_ACCESS_DENIED
                                              : plat::ERROR_INVALID_WINDOW_HANDLE);

  // A WM_QUIT posted to the thread itself.
  ASSERT_TRUE(U().PostMessageW(nullptr, plat::WM_QUIT, 7, 0));
  EXPECT_EQ(U().GetMessageW(&message, nullptr, 0, 0), plat::FALSE);
  EXPECT_EQ(message.message, plat::WM_QUIT);
  EXPECT_EQ(message.wParam, 7u);
}

TEST_F(WindowContract, IconsOfTheIconGroupAreLoadedAndDestroyedOnce) {
  plat::HMODULE module = contract::Env().TestModule();
  const struct {
    int cx;
    int metric;
  } sizes[] = {{U().GetSystemMetrics(plat::SM_CXICON), plat::SM_CXICON},
               {U().GetSystemMetrics(plat::SM_CXSMICON), plat::SM_CXSMICON}};
  EXPECT_EQ(sizes[0].cx, 32);
  EXPECT_EQ(sizes[1].cx, 16);
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.cx);
    HANDLE icon = U().LoadImageW(module, plat::MakeIntResourceW(100), plat::IMAGE_ICON, size.cx,
                                 size.cx, plat::LR_DEFAULTCOLOR);
    if (contract::Env().IsWine() && sizeof(void*) == 4) {
      // Wine 8's WoW64 mode gives a 32-bit program no drawing functions: no icon can be made
      // (ERROR_INVALID_HANDLE), and the dialog keeps its class's icon.
      EXPECT_EQ(icon, nullptr);
      EXPECT_EQ(P().processes.GetLastError(), 6u);
      continue;
    }
    ASSERT_NE(icon, nullptr) << P().processes.GetLastError();
    EXPECT_TRUE(U().DestroyIcon(static_cast<plat::HICON>(icon)));
    // An icon destroyed before: ERROR_INVALID_CURSOR_HANDLE on Windows, no error on Wine 8.
    P().processes.SetLastError(0);
    EXPECT_FALSE(U().DestroyIcon(static_cast<plat::HICON>(icon)));
    EXPECT_EQ(P().processes.GetLastError(),
              contract::Env().IsWine() ? 0 : plat::ERROR_INVALID_CURSOR_HANDLE);
  }
  // A group the module does not have: the loader's ERROR_RESOURCE_NAME_NOT_FOUND; Wine 8 says
  // ERROR_RESOURCE_TYPE_NOT_FOUND.
  P().processes.SetLastError(0);
  EXPECT_EQ(U().LoadImageW(module, plat::MakeIntResourceW(101), plat::IMAGE_ICON, 32, 32, 0),
            nullptr);
  EXPECT_EQ(P().processes.GetLastError(), contract::Env().IsWine()
                                              ? plat::ERROR_RESOURCE_TYPE_NOT_FOUND
                                              : plat::ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
