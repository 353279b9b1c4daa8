// The patch run over one simulated machine: the work list item by item, the worker and the
// dialog around it, and what the run reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "apply/patch_process.h"
#include "apply/payload_digests.h"
#include "common/machine_fixture.h"
#include "common/product_constants.h"
#include "fixtures/payload_sources.h"
#include "ui/progress_dialog.h"

namespace glimra {
namespace {

using plat::DWORD;
using plat::HRESULT;
using Bytes = std::vector<std::uint8_t>;

const std::u16string kDir = uR"(C:\Product)";
const std::u16string kWorkspace = uR"(C:\Users\user\AppData\Local\Temp\GlimraUpdate.exe.tmp)";
const Bytes kOld = {'o', 'l', 'd'};
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kInUse = static_cast<HRESULT>(0x80070020u);
constexpr DWORD kNotEnoughQuota = 1816;
constexpr HRESULT kResourceMissing = static_cast<HRESULT>(0x80070716u);

std::string Narrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

// What each payload expands to: the file the build packed.
const Bytes& PayloadBytes(int resourceId) {
  static const std::map<int, Bytes> bytes = [] {
    std::map<int, Bytes> read;
    for (const auto& [id, path] : fixtures::ReadPayloadSources(GLIMRA_PAYLOAD_SOURCES)) {
      std::ifstream in(path, std::ios::binary);
      read[id] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return read;
  }();
  return bytes.at(resourceId);
}

PatchEntry Item(int resourceId, const std::u16string& name) {
  PatchEntry item;
  item.resourceId = resourceId;
  item.target = kDir + u"\\" + name;
  item.timestamp = kPatchTimestamp;
  return item;
}

// Five ordinary items over old files.
PatchPlan FiveItems(sim::Machine& m) {
  PatchPlan plan;
  for (int i = 0; i < 5; ++i) {
    plan.push_back(Item(403 + i, u"file" + std::u16string(1, static_cast<char16_t>(u'1' + i)) +
                                     u".dll"));
    m.AddFile(plan.back().target, kOld);
  }
  return plan;
}

class PatchProcessTest : public testing::MachineTest {
 protected:
  PatchProcessTest() {
    ResetActiveProgressProcessForTesting();
    machine.AddDirectory(kDir);
  }

  HRESULT Apply(const PatchPlan& plan) {
    return ApplyPatchPlan(platform(), plan, machine.ProgramModule(), EmbeddedPayloadDigests());
  }
  HRESULT RunWithContext(const PatchPlan& plan) {
    return RunPatchProcess(platform(), plan, u"Glimra Update", machine.ProgramModule(),
                           EmbeddedPayloadDigests());
  }
  bool IsNew(const PatchEntry& item) {
    return machine.FileBytes(item.target) == PayloadBytes(item.resourceId);
  }
  bool WorkspaceGone() { return !machine.PathAttributes(kWorkspace).has_value(); }
  std::vector<std::string> Calls() {
    std::vector<std::string> names;
    for (const sim::CallRecord& call : machine.RecordedCalls()) names.push_back(call.operation);
    return names;
  }

};

TEST_F(PatchProcessTest, WorkListStopsAtTheFirstFailingItem) {
  struct Case {
    const char* name;
    void (*setUp)(sim::Machine& m, const PatchPlan& plan);
    HRESULT result;
    int newItems;  // the first newItems items end new, the rest keep their old content
  };
  const Case cases[] = {
      {"every item replaced", [](sim::Machine&, const PatchPlan&) {}, plat::S_OK, 5},
      {"the first payload missing: nothing touched",
       [](sim::Machine& sm, const PatchPlan&) { sm.RemoveResource(u"PATCH", 403, 2052); },
       kResourceMissing, 0},
      {"the third target held without sharing: two replaced, the rest not looked at",
       [](sim::Machine& sm, const PatchPlan& plan) {
         sm.HoldFile(sm.StartProcess(u"Other.exe"), plan[2].target, plat::GENERIC_READ,
                    plat::FILE_SHARE_READ);
       },
       kInUse, 2},
      {"the fourth payload corrupt: three replaced",
       [](sim::Machine& sm, const PatchPlan&) {
         sm.SetResource(u"PATCH", 406, 2052, Bytes{'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33});
       },
       static_cast<HRESULT>(0x8007006Eu), 3},
  };
  for (const Case& c : cases) {
    sim::Machine fresh;
    fresh.AddDirectory(kDir);
    const PatchPlan plan = FiveItems(fresh);
    c.setUp(fresh, plan);
    const HRESULT result =
        ApplyPatchPlan(fresh.platform(), plan, fresh.ProgramModule(), EmbeddedPayloadDigests());
    EXPECT_EQ(static_cast<DWORD>(result), static_cast<DWORD>(c.result)) << c.name;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (static_cast<int>(i) < c.newItems) {
        EXPECT_EQ(fresh.FileBytes(plan[i].target), PayloadBytes(plan[i].resourceId))
            << c.name << ": item " << i + 1 << " new";
      } else {
        EXPECT_EQ(fresh.FileBytes(plan[i].target), kOld) << c.name << ": item " << i + 1 << " old";
      }
    }
    EXPECT_FALSE(fresh.PathAttributes(kWorkspace).has_value()) << c.name << ": workspace removed";
  }
}

TEST_F(PatchProcessTest, EmptyWorkListCreatesAndRemovesTheWorkspace) {
  machine.RecordCalls();
  EXPECT_EQ(Apply({}), plat::S_OK);
  const std::vector<std::string> calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "InvokeSHCreateDirectory"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "RemoveDirectoryW"), calls.end());
  EXPECT_TRUE(WorkspaceGone());
}

TEST_F(PatchProcessTest, HelpFileEndsAsThoughCreatedAfreshButIsNeverLost) {
  const struct {
    const char* name;
    DWORD oldAttributes;
    bool copyFails;
    HRESULT result;
    DWORD attributesAfter;
    bool replaced;
  } cases[] = {
      // Created afresh: the hidden bit of the old file does not come back.
      {"writable and hidden", plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_ARCHIVE, false,
       plat::S_OK, plat::FILE_ATTRIBUTE_ARCHIVE, true},
      // Read-only: it keeps its attributes, and the expanded copy, which took them over, is still
      // deleted.
      {"read-only", plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_ARCHIVE, false, plat::S_OK,
       plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_ARCHIVE, true},
      // The old file is not deleted before the new one is in place: a replacement that fails
      // leaves it as it was.
      {"the disk full for the new copy", plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_ARCHIVE,
       true, static_cast<HRESULT>(0x80070070u),
       plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_ARCHIVE, false},
  };
  for (const auto& c : cases) {
    sim::Machine fresh;
    const PatchEntry help = Item(412, uR"(Help\ENU\glm.chm)");
    fresh.AddFile(help.target, kOld, c.oldAttributes);
    if (c.copyFails) fresh.FailOperation("CopyFileW", plat::ERROR_DISK_FULL);
    EXPECT_EQ(static_cast<DWORD>(ApplyPatchPlan(fresh.platform(), {help}, fresh.ProgramModule(),
                                                EmbeddedPayloadDigests())),
              static_cast<DWORD>(c.result))
        << c.name;
    EXPECT_EQ(fresh.FileBytes(help.target), c.replaced ? PayloadBytes(412) : kOld) << c.name;
    EXPECT_EQ(fresh.PathAttributes(help.target), c.attributesAfter) << c.name;
    EXPECT_FALSE(fresh.PathAttributes(kWorkspace).has_value()) << c.name;
  }
}

TEST_F(PatchProcessTest, WorkspaceFilesThatCannotGoNowGoAtTheNextRestart) {
  const PatchEntry item = Item(403, u"GlmStudio.exe");
  machine.AddFile(item.target, kOld);
  // Every delete of the expanded file fails (a scanner holding it, say), and so the folder's.
  machine.FailOperation("DeleteFileW", plat::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Apply({item}), plat::S_OK);
  EXPECT_TRUE(IsNew(item));
  const std::vector<std::u16string> pending = machine.PendingDeletions();
  EXPECT_NE(std::find(pending.begin(), pending.end(), kWorkspace + u"\\GlmStudio.exe"),
            pending.end());
  EXPECT_NE(std::find(pending.begin(), pending.end(), kWorkspace + u"\\GlmStudio.exe.tmp"),
            pending.end());
  ASSERT_FALSE(pending.empty());
  EXPECT_EQ(pending.back().substr(0, kWorkspace.size()), kWorkspace) << "the folder goes last";
  machine.ClearFaults();
  machine.Restart();
  EXPECT_FALSE(machine.PathAttributes(kWorkspace).has_value());
}

TEST_F(PatchProcessTest, ItemWithoutPayloadRemovesItsTarget) {
  const PatchEntry first = Item(0, u"obsolete.dll");
  const PatchEntry missing = Item(0, u"gone.dll");
  const PatchEntry after = Item(403, u"after.dll");
  machine.AddFile(first.target, kOld);
  machine.AddFile(after.target, kOld);
  EXPECT_EQ(Apply({first, missing, after}), kFileNotFound);
  EXPECT_FALSE(machine.PathAttributes(first.target).has_value());
  EXPECT_EQ(machine.FileBytes(after.target), kOld) << "the loop stopped at the missing target";
}

TEST_F(PatchProcessTest, RunReportsTheWorkersResultAndLeavesNothingOpen) {
  const PatchPlan plan = FiveItems(machine);
  const std::size_t handlesBefore = machine.OpenHandleCount();
  machine.RecordCalls();
  EXPECT_EQ(RunWithContext(plan), plat::S_OK);
  for (const PatchEntry& item : plan) EXPECT_TRUE(IsNew(item)) << Narrow(item.target);
  EXPECT_TRUE(WorkspaceGone());
  // The dialog existed before the worker could run, and is gone with its icons.
  const std::vector<std::string> calls = Calls();
  const auto dialog = std::find(calls.begin(), calls.end(), "CreateDialogIndirectParamW");
  const auto resume = std::find(calls.begin(), calls.end(), "ResumeThread");
  ASSERT_NE(dialog, calls.end());
  EXPECT_LT(dialog, resume);
  EXPECT_EQ(machine.OpenWindowCount(), 0u);
  EXPECT_EQ(machine.OpenIconCount(), 0u);
  EXPECT_EQ(machine.OpenHandleCount(), handlesBefore);
  EXPECT_EQ(machine.RunningThreads(), 0u);
  EXPECT_EQ(machine.OpenRestartManagerSessions(), 0u) << "the post-step ended the session";
  EXPECT_EQ(machine.RestartManagerReferences(), 0);
}

TEST_F(PatchProcessTest, ProgramHoldingATargetIsClosedForTheRunAndStartedAgain) {
  const PatchPlan plan = FiveItems(machine);
  machine.StartProgramFromImage(plan[0].target);
  machine.HoldFile(machine.StartProcess(u"Viewer.exe"), plan[1].target, plat::GENERIC_READ,
                   plat::FILE_SHARE_READ);
  EXPECT_EQ(RunWithContext(plan), plat::S_OK);
  for (const PatchEntry& item : plan) EXPECT_TRUE(IsNew(item)) << Narrow(item.target);
  // Closed before their files were replaced: nothing had to be moved aside.
  EXPECT_TRUE(machine.PendingDeletions().empty());
  std::vector<std::u16string> running;
  const plat::HANDLE snapshot = machine.CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 0);
  plat::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (plat::BOOL more = machine.Process32FirstW(snapshot, &entry); more;
       more = machine.Process32NextW(snapshot, &entry)) {
    running.emplace_back(entry.szExeFile);
  }
  machine.CloseHandle(snapshot);
  EXPECT_NE(std::find(running.begin(), running.end(), u"file1.dll"), running.end())
      << "started again";
  EXPECT_NE(std::find(running.begin(), running.end(), u"Viewer.exe"), running.end());
  EXPECT_TRUE(machine.RegisteredResources().empty());
}

TEST_F(PatchProcessTest, RunFailures) {
  struct Case {
    const char* name;
    void (*setUp)(sim::Machine& m);
    HRESULT result;
    bool filesNew;
    bool dialogShown;
  };
  const Case cases[] = {
      {"no thread: no step runs, no dialog",
       [](sim::Machine& sm) { sm.FailOperation("CreateThread", plat::ERROR_NOT_ENOUGH_MEMORY); },
       plat::E_OUTOFMEMORY, false, false},
      {"no dialog template: the run goes on without a dialog",
       [](sim::Machine& sm) { sm.RemoveResource(plat::RT_DIALOG, kProgressDialogId, 0); },
       plat::S_OK, true, false},
      {"dialog creation fails: the run goes on without a dialog",
       [](sim::Machine& sm) {
         sm.FailOperation("CreateDialogIndirectParamW", plat::ERROR_NOT_ENOUGH_MEMORY);
       },
       plat::S_OK, true, false},
      // The message loop ends before the worker's message: the run still waits for the worker
      // and reports what it did, never the 1 of a run without result.
      {"message retrieval fails", [](sim::Machine& sm) {
         sm.FailOperation("GetMessageW", plat::ERROR_INVALID_WINDOW_HANDLE);
       },
       plat::S_OK, true, true},
      {"a quit message ends the loop",
       [](sim::Machine& sm) { sm.PostQuitMessage(sm.GetCurrentThreadId(), 0); }, plat::S_OK, true,
       true},
      {"the worker cannot be resumed: it never runs and the run fails with the error",
       [](sim::Machine& sm) { sm.FailOperation("ResumeThread", plat::ERROR_ACCESS_DENIED); },
       plat::E_ACCESSDENIED, false, true},
      {"the close message fails once (a full queue): it is posted again",
       [](sim::Machine& sm) { sm.FailOperation("PostMessageW", kNotEnoughQuota, /*times=*/1); },
       plat::S_OK, true, true},
      {"no cancel event: nothing changes for a run that is never stopped",
       [](sim::Machine& sm) { sm.FailOperation("CreateEventW", plat::ERROR_NOT_ENOUGH_MEMORY); },
       plat::S_OK, true, true},
  };
  for (const Case& c : cases) {
    ResetActiveProgressProcessForTesting();
    sim::Machine fresh;
    fresh.AddDirectory(kDir);
    const PatchPlan plan = FiveItems(fresh);
    c.setUp(fresh);
    fresh.RecordCalls();
    const HRESULT result = RunPatchProcess(fresh.platform(), plan, u"Glimra Update",
                                           fresh.ProgramModule(), EmbeddedPayloadDigests());
    EXPECT_EQ(static_cast<DWORD>(result), static_cast<DWORD>(c.result)) << c.name;
    for (const PatchEntry& item : plan) {
      const Bytes expected = c.filesNew ? PayloadBytes(item.resourceId) : kOld;
      EXPECT_EQ(fresh.FileBytes(item.target), expected) << c.name;
    }
    // The dialog shows itself while it initialises.
    bool shown = false;
    for (const sim::CallRecord& call : fresh.RecordedCalls()) {
      shown = shown || call.operation == "SetWindowPos";
    }
    EXPECT_EQ(shown, c.dialogShown) << c.name;
    EXPECT_EQ(fresh.OpenWindowCount(), 0u) << c.name;
    EXPECT_EQ(fresh.OpenIconCount(), 0u) << c.name;
    EXPECT_EQ(fresh.RunningThreads(), 0u) << c.name;
    EXPECT_EQ(fresh.OpenRestartManagerSessions(), 0u) << c.name;
  }
}

TEST_F(PatchProcessTest, WithoutContextNothingIsApplied) {
  const PatchPlan plan = FiveItems(machine);
  CPatchProcess process(platform());
  EXPECT_EQ(process.Run(plan, nullptr, u"Glimra Update", machine.ProgramModule(),
                        EmbeddedPayloadDigests()),
            plat::E_INVALIDARG);
  for (const PatchEntry& item : plan) EXPECT_EQ(machine.FileBytes(item.target), kOld);
  EXPECT_FALSE(machine.PathAttributes(kWorkspace).has_value()) << "no workspace was made";
}

TEST_F(PatchProcessTest, SecondDialogOfTheProgramRunIsNotCreated) {
  const PatchPlan plan = FiveItems(machine);
  EXPECT_EQ(RunWithContext(plan), plat::S_OK);
  const std::size_t windows = machine.TopLevelWindows().size();
  machine.RecordCalls();
  // The items are new now; running them again replaces them once more without a dialog.
  EXPECT_EQ(RunWithContext(plan), plat::S_OK);
  for (const sim::CallRecord& call : machine.RecordedCalls()) {
    EXPECT_NE(call.operation, "CreateDialogIndirectParamW");
  }
  EXPECT_EQ(machine.TopLevelWindows().size(), windows);
}

TEST_F(PatchProcessTest, StopWithoutWorkerAndTheObjectsFreshState) {
  CPatchProcess process(platform());
  EXPECT_EQ(process.Stop(), kNoRunResult);
  EXPECT_EQ(process.result(), kNoRunResult);
  EXPECT_NE(process.cancelEvent(), nullptr);
  EXPECT_EQ(process.worker(), nullptr);
  EXPECT_EQ(process.iconId(), 0);
  EXPECT_EQ(CPatchProcess::WorkerThreadProc(nullptr), 0u);
}

}  // namespace
}  // namespace glimra
