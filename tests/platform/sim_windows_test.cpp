// The simulated machine's windows and threads as a test sees them: a dialog made from template
// bytes, its message queue fed from another thread, the retrieval made to end, faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog_template_writer.h"
#include "platform/sim/machine.h"

namespace {

using plat::DWORD;
using plat::HANDLE;
using plat::HWND;
using plat::LPARAM;
using plat::UINT;
using plat::WPARAM;

using test_dialogs::kDialogStyle;
using test_dialogs::ProgressTemplate;

// The dialog procedure's record of what it saw.
struct Seen {
  std::vector<UINT> messages;
  LPARAM initParam = 0;
};
Seen* g_seen = nullptr;

plat::INT_PTR PLAT_WINAPI RecordingProc(HWND, UINT message, WPARAM, LPARAM lParam) {
  if (g_seen) {
    g_seen->messages.push_back(message);
    if (message == plat::WM_INITDIALOG) g_seen->initParam = lParam;
  }
  return message == plat::WM_INITDIALOG ? plat::TRUE : plat::FALSE;
}

class SimWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = &seen; }
  void TearDown() override { g_seen = nullptr; }

  HWND Create(const std::vector<std::uint8_t>& bytes) {
    return m.CreateDialogIndirectParamW(m.ProgramModule(), bytes.data(), nullptr, RecordingProc,
                                        77);
  }

  sim::Machine m;
  Seen seen;
};

TEST_F(SimWindowsTest, DialogFromTemplateHasItsControlsAndStaysHidden) {
  ASSERT_TRUE(m.InitCommonControlsEx(plat::ICC_PROGRESS_CLASS));
  const auto bytes = ProgressTemplate();
  HWND dialog = Create(bytes);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(seen.messages, std::vector<UINT>{plat::WM_INITDIALOG});
  EXPECT_EQ(seen.initParam, 77);

  const auto info = m.Window(dialog);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->className, u"#32770");
  EXPECT_EQ(info->text, u"Dialog");
  EXPECT_EQ(info->style, kDialogStyle);
  EXPECT_FALSE(info->visible);
  // 250 x 53 dialog units at 6 x 13 pixels per 4 x 8 units, in a 3-pixel frame under a caption.
  EXPECT_EQ(info->rect.right - info->rect.left, 375 + 6);
  EXPECT_EQ(info->rect.bottom - info->rect.top, 86 + 6 + 22);
  ASSERT_EQ(info->children.size(), 2u);

  struct Control {
    int id;
    const char16_t* className;
    DWORD style;
    const char16_t* text;
  };
  for (const Control c : {Control{1100, u"Static", 0x50020001, u"Text"},
                          Control{1101, u"msctls_progress32", 0x50800009, u""}}) {
    SCOPED_TRACE(c.id);
    HWND control = m.GetDlgItem(dialog, c.id);
    ASSERT_NE(control, nullptr);
    const auto child = m.Window(control);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->className, c.className);
    EXPECT_EQ(child->style, c.style);
    EXPECT_EQ(child->text, c.text);
    EXPECT_EQ(child->parent, dialog);
  }
  EXPECT_EQ(m.GetDlgItem(dialog, 999), nullptr);
  EXPECT_EQ(m.GetLastError(), plat::ERROR_CONTROL_ID_NOT_FOUND);

  EXPECT_TRUE(m.DestroyWindow(dialog));
  EXPECT_FALSE(m.IsWindow(dialog));
  EXPECT_EQ(m.OpenWindowCount(), 0u);
}

TEST_F(SimWindowsTest, TemplatesThatCreateNoDialog) {
  auto badVersion = ProgressTemplate();
  badVersion[0] = 2;
  auto truncated = ProgressTemplate();
  truncated.resize(truncated.size() - 10);
  struct Case {
    const char* name;
    bool registerProgress;
    std::vector<std::uint8_t> bytes;
    bool fromResource;  // read through the resource loader, so its size is known
    DWORD error;
    std::vector<UINT> procedureSaw;  // a window made and destroyed again, or none at all
  };
  const Case cases[] = {
      {"progress class not registered", false, ProgressTemplate(), false,
       plat::ERROR_CANNOT_FIND_WND_CLASS, {plat::WM_DESTROY}},
      {"extended header of version 2", true, badVersion, false, plat::ERROR_INVALID_PARAMETER, {}},
      {"items past the resource's end", true, truncated, true, plat::ERROR_INVALID_PARAMETER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.messages.clear();
    sim::Machine machine;
    if (c.registerProgress) machine.InitCommonControlsEx(plat::ICC_PROGRESS_CLASS);
    const void* bytes = c.bytes.data();
    if (c.fromResource) {
      machine.SetResource(plat::RT_DIALOG, 1000, 0, c.bytes);
      const auto found = machine.FindResourceW(machine.ProgramModule(),
                                               plat::MakeIntResourceW(1000),
                                               plat::MakeIntResourceW(plat::RT_DIALOG));
      bytes = machine.LockResource(machine.LoadResource(machine.ProgramModule(), found));
    }
    EXPECT_EQ(machine.CreateDialogIndirectParamW(machine.ProgramModule(), bytes, nullptr,
                                                 RecordingProc, 0),
              nullptr);
    EXPECT_EQ(machine.GetLastError(), c.error);
    EXPECT_EQ(machine.OpenWindowCount(), 0u);
    EXPECT_EQ(seen.messages, c.procedureSaw);
  }
}

DWORD PLAT_WINAPI PostClose(void* parameter) {
  auto& machine = *static_cast<sim::Machine*>(parameter);
  machine.PostMessageW(machine.TopLevelWindows().front(), plat::WM_CLOSE, 0, 0);
  return 0;
}

TEST_F(SimWindowsTest, MessagePostedByAnotherThreadIsRetrievedAndDispatched) {
  m.InitCommonControlsEx(plat::ICC_PROGRESS_CLASS);
  const auto bytes = ProgressTemplate();
  HWND dialog = Create(bytes);
  ASSERT_NE(dialog, nullptr);
  HANDLE worker = m.CreateThread(nullptr, 0, PostClose, &m, 0, nullptr);
  ASSERT_NE(worker, nullptr);

  plat::MSG message{};
  ASSERT_EQ(m.GetMessageW(&message, dialog, 0, 0), plat::TRUE);
  EXPECT_EQ(message.hwnd, dialog);
  EXPECT_EQ(message.message, plat::WM_CLOSE);
  m.DispatchMessageW(&message);
  // The dialog's default handling turns the close into a cancel command and leaves it open.
  EXPECT_TRUE(m.IsWindow(dialog));
  ASSERT_TRUE(m.PeekMessageW(&message, nullptr, 0, 0, plat::PM_REMOVE));
  EXPECT_EQ(message.message, plat::WM_COMMAND);
  EXPECT_EQ(message.wParam, static_cast<WPARAM>(plat::IDCANCEL));
  EXPECT_FALSE(m.PeekMessageW(&message, nullptr, 0, 0, plat::PM_REMOVE));

  EXPECT_EQ(m.WaitForSingleObject(worker, plat::INFINITE), plat::WAIT_OBJECT_0);
  EXPECT_TRUE(m.CloseHandle(worker));
  EXPECT_TRUE(m.DestroyWindow(dialog));
}

TEST_F(SimWindowsTest, MessageRetrievalCanBeMadeToEndOrFail) {
  m.InitCommonControlsEx(plat::ICC_PROGRESS_CLASS);
  const auto bytes = ProgressTemplate();
  HWND dialog = Create(bytes);
  ASSERT_NE(dialog, nullptr);
  plat::MSG message{};

  m.PostQuitMessage(m.GetCurrentThreadId(), 3);
  EXPECT_EQ(m.GetMessageW(&message, dialog, 0, 0), plat::FALSE);
  EXPECT_EQ(message.message, plat::WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);

  m.FailOperation("GetMessageW", plat::ERROR_NOT_ENOUGH_MEMORY, 1);
  EXPECT_EQ(m.GetMessageW(&message, dialog, 0, 0), -1);
  EXPECT_EQ(m.GetLastError(), plat::ERROR_NOT_ENOUGH_MEMORY);

  EXPECT_TRUE(m.DestroyWindow(dialog));
  EXPECT_EQ(m.GetMessageW(&message, dialog, 0, 0), -1);
  EXPECT_EQ(m.GetLastError(), plat::ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(SimWindowsTest, NewOperationsFailOnDemand) {
  m.FailOperation("CreateThread", plat::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(m.CreateThread(nullptr, 0, PostClose, &m, plat::CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(m.GetLastError(), plat::ERROR_NOT_ENOUGH_MEMORY);
  m.FailOperation("CreateEventW", plat::ERROR_ACCESS_DENIED);
  EXPECT_EQ(m.CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr), nullptr);
  m.FailOperation("InitCommonControlsEx", plat::ERROR_OUTOFMEMORY);
  EXPECT_FALSE(m.InitCommonControlsEx(plat::ICC_PROGRESS_CLASS));
  m.FailOperation("CreateDialogIndirectParamW", plat::ERROR_OUTOFMEMORY);
  const auto bytes = ProgressTemplate();
  EXPECT_EQ(Create(bytes), nullptr);
  EXPECT_EQ(m.OpenHandleCount(), 0u);
  EXPECT_EQ(m.OpenWindowCount(), 0u);
}

TEST_F(SimWindowsTest, TerminatedThreadIsSignalledWithItsExitCode) {
  HANDLE release = m.CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr);
  struct Blocked {
    sim::Machine* machine;
    HANDLE release;
  } blocked{&m, release};
  const auto routine = [](void* parameter) PLAT_WINAPI -> DWORD {
    auto& b = *static_cast<Blocked*>(parameter);
    b.machine->WaitForSingleObject(b.release, plat::INFINITE);
    return 1;
  };
  HANDLE thread = m.CreateThread(nullptr, 0, routine, &blocked, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(m.WaitForSingleObject(thread, 20), plat::WAIT_TIMEOUT);
  EXPECT_TRUE(m.TerminateThread(thread, 0));
  EXPECT_EQ(m.WaitForSingleObject(thread, 0), plat::WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(m.GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(m.TerminatedThreads(), 1);
  // The host thread itself runs on until its routine returns; its result is dropped.
  EXPECT_EQ(m.RunningThreads(), 1u);
  m.SetEvent(release);
  m.CloseHandle(thread);
  m.CloseHandle(release);
}

}  // namespace

namespace {

TEST(SimProgramModule, ProgressDialogAndIconComeFromTheProgramsResources) {
  sim::Machine m;
  const auto found = m.FindResourceW(m.ProgramModule(), plat::MakeIntResourceW(1000),
                                     plat::MakeIntResourceW(plat::RT_DIALOG));
  ASSERT_NE(found, nullptr);
  const void* bytes = m.LockResource(m.LoadResource(m.ProgramModule(), found));
  ASSERT_NE(bytes, nullptr);

  // The progress bar's class is registered by InitCommonControlsEx only.
  EXPECT_EQ(m.CreateDialogIndirectParamW(m.ProgramModule(), bytes, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(m.GetLastError(), plat::ERROR_CANNOT_FIND_WND_CLASS);
  ASSERT_TRUE(m.InitCommonControlsEx(plat::ICC_PROGRESS_CLASS));
  HWND dialog = m.CreateDialogIndirectParamW(m.ProgramModule(), bytes, nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  const auto info = m.Window(dialog);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->style, 0x80C800C8u);
  EXPECT_EQ(info->text, u"Dialog");
  EXPECT_EQ(info->rect.right - info->rect.left, 381);
  EXPECT_EQ(info->rect.bottom - info->rect.top, 114);
  const auto text = m.Window(m.GetDlgItem(dialog, 1100));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, u"It is processing it.\nPlease wait for a while.");
  const auto bar = m.Window(m.GetDlgItem(dialog, 1101));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->className, u"msctls_progress32");
  EXPECT_EQ(bar->style, 0x50800009u);
  EXPECT_TRUE(m.DestroyWindow(dialog));

  HANDLE icon = m.LoadImageW(m.ProgramModule(), plat::MakeIntResourceW(100), plat::IMAGE_ICON, 16,
                             16, plat::LR_DEFAULTCOLOR);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(m.OpenIconCount(), 1u);
  EXPECT_TRUE(m.DestroyIcon(static_cast<plat::HICON>(icon)));
  EXPECT_EQ(m.OpenIconCount(), 0u);
}

}  // namespace
