// The steps around the work list over one simulated machine: the Restart Manager session, the
// records after a successful work list, and the order of it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "apply/file_replacement.h"
#include "apply/patch_steps.h"
#include "common/machine_fixture.h"
#include "common/product_constants.h"

namespace glimra {
namespace {

using plat::DWORD;
using plat::HRESULT;
using sim::View;
using Bytes = std::vector<std::uint8_t>;

const std::u16string kDir = uR"(C:\Program Files (x86)\Corvane\Glimra)";
const std::u16string kStudio = kDir + uR"(\GlmStudio.exe)";
const std::u16string kCore = kDir + uR"(\GlmCore.dll)";
const std::u16string kNew = uR"(C:\Users\user\AppData\Local\Temp\new.bin)";
const std::u16string kMarker = kDir + uR"(\Help\VersionGLMHelp.txt)";
const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNewBytes = {'n', 'e', 'w'};

PatchEntry Item(const std::u16string& target) {
  PatchEntry item;
  item.resourceId = 403;
  item.target = target;
  return item;
}

// What the trace shows: the Restart Manager, the library, the work list's copies and the records'
// writes.
const std::set<std::string> kTraced = {
    "LoadLibraryW", "FreeLibrary",    "RmStartSession", "RmRegisterResources", "RmShutdown",
    "RmRestart",    "RmEndSession",   "CopyFileW",      "RegSetValueExW",      "MoveFileExW",
    "DeleteFileW"};

// A 32-bit program on 64-bit Windows 7 with Glimra 3.1.0.0 installed, its main program running.
void Install(sim::Machine& m) {
  m.AddFile(kStudio, kOld);
  m.AddFile(kCore, kOld);
  m.AddFile(kNew, kNewBytes);
  m.AddFile(kMarker, {'3'});
  m.CreateKey(View::k32, uR"(Software\Corvane Corporation\Shared Info\AppDB\Glimra)");
  m.SetString(View::k32, kProductKey, u"Version", u"3.1.0.0");
  m.SetString(View::k32, kProductAppKey, u"ApplicationDir", kDir);
  m.SetString(View::k32, kProductAppKey, u"VideoEditLibPath", kDir + uR"(\RerIvor)");
  m.SetString(View::k32, kUninstallKey, kDisplayVersionValue, u"3.1.0.0");
}

// The patch run's worker over plan: the pre-step, a work list that copies the new file over each
// target (failing with workFailure when given), the post-step.
HRESULT RunSteps(sim::Machine& m, const PatchPlan& plan, HRESULT workFailure = plat::S_OK) {
  auto* context = new PatchContext(m.platform());
  HRESULT result = PrePatchStep(m.platform(), plat::S_OK, nullptr, plan, context);
  for (const PatchEntry& item : plan) {
    if (result < 0) break;
    result = ReplaceTargetFile(m.platform(), item.target, kNew);
  }
  if (result >= 0 && workFailure < 0) result = workFailure;
  return PostPatchStep(m.platform(), result, nullptr, plan, context);
}

std::vector<std::string> Traced(const sim::Machine& m) {
  std::vector<std::string> calls;
  for (const sim::CallRecord& call : m.RecordedCalls()) {
    if (kTraced.contains(call.operation)) calls.push_back(call.operation);
  }
  return calls;
}

bool Running(sim::Machine& m, const std::u16string& exe) {
  const plat::HANDLE snapshot = m.CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 0);
  plat::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (plat::BOOL more = m.Process32FirstW(snapshot, &entry); more && !found;
       more = m.Process32NextW(snapshot, &entry)) {
    found = exe == entry.szExeFile;
  }
  m.CloseHandle(snapshot);
  return found;
}

class PatchStepsTest : public testing::MachineTest {
 protected:
  PatchStepsTest() { Install(machine); }
};

TEST_F(PatchStepsTest, CloseBeforeTheWorkListRecordsThenRestartEndAndRelease) {
  machine.StartProgramFromImage(kStudio);
  machine.RecordCalls();
  EXPECT_EQ(RunSteps(machine, {Item(kStudio), Item(kCore)}), plat::S_OK);
  EXPECT_EQ(Traced(machine), (std::vector<std::string>{
                                 "LoadLibraryW", "RmStartSession", "RmRegisterResources",
                                 "RmShutdown",
                                 "CopyFileW", "MoveFileExW", "CopyFileW", "MoveFileExW",  // work list
                                 "RegSetValueExW", "RegSetValueExW", "RegSetValueExW",  // record
                                 "MoveFileExW",                                      // history
                                 "DeleteFileW",                                      // marker
                                 "RegSetValueExW", "RegSetValueExW", "RegSetValueExW",
                                 "RegSetValueExW",  // registration
                                 "RmRestart", "RmEndSession", "FreeLibrary"}));
  // Closed before the copy: nothing had to be moved aside. Started again from its new image.
  EXPECT_TRUE(machine.PendingDeletions().empty());
  EXPECT_EQ(machine.FileBytes(kStudio), kNewBytes);
  EXPECT_TRUE(Running(machine, u"GlmStudio.exe"));
  EXPECT_FALSE(machine.CopyFileW(kNew.c_str(), kStudio.c_str(), plat::FALSE)) << "held again";
  EXPECT_EQ(machine.OpenRestartManagerSessions(), 0u);
  EXPECT_EQ(machine.RestartManagerReferences(), 0);
  EXPECT_EQ(machine.OpenHandleCount(), 0u);

  EXPECT_EQ(machine.GetString(View::k32, kUninstallKey, kDisplayVersionValue), u"3.3.00.10220");
  EXPECT_FALSE(machine.PathAttributes(kMarker)) << "3.1.0.0 loses its help marker";
  EXPECT_TRUE(machine.FileBytes(kDir + u"\\version.txt"));
}

struct RmCase {
  const char* name;
  std::function<void(sim::Machine&)> arrange;
  std::vector<std::string> calls;  // the Restart Manager's part of the trace
  bool closedBeforeCopy;
};

// However the Restart Manager fails, the update and its records go on; what was started is ended.
TEST_F(PatchStepsTest, TheRestartManagerAbsentOrFailingNeverStopsTheUpdate) {
  const std::vector<std::string> full = {"LoadLibraryW", "RmStartSession", "RmRegisterResources",
                                         "RmShutdown",   "RmRestart",      "RmEndSession",
                                         "FreeLibrary"};
  auto fail = [](const char* call) {
    return [call](sim::Machine& m) { m.FailOperation(call, plat::ERROR_ACCESS_DENIED); };
  };
  auto remove = [](const char* call) {
    return [call](sim::Machine& m) { m.RemoveExport("rstrtmgr", call); };
  };
  const RmCase cases[] = {
      {"all there", [](sim::Machine&) {}, full, true},
      {"Windows XP: never loaded", [](sim::Machine& m) { m.SetWindowsVersion(5, 1, 2600, 2); },
       {}, false},
      {"version unknown: never loaded", fail("GetVersionExW"), {}, false},
      {"library missing", [](sim::Machine& m) { m.SetRestartManagerInstalled(false); },
       {"LoadLibraryW"}, false},
      {"RmStartSession missing", remove("RmStartSession"), {"LoadLibraryW", "FreeLibrary"}, false},
      {"RmStartSession fails", fail("RmStartSession"),
       {"LoadLibraryW", "RmStartSession", "FreeLibrary"}, false},
      {"RmRegisterResources missing: the open session is restarted and ended",
       remove("RmRegisterResources"),
       {"LoadLibraryW", "RmStartSession", "RmRestart", "RmEndSession", "FreeLibrary"}, false},
      {"RmRegisterResources fails", fail("RmRegisterResources"),
       {"LoadLibraryW", "RmStartSession", "RmRegisterResources", "RmRestart", "RmEndSession",
        "FreeLibrary"},
       false},
      {"RmShutdown missing", remove("RmShutdown"),
       {"LoadLibraryW", "RmStartSession", "RmRegisterResources", "RmRestart", "RmEndSession",
        "FreeLibrary"},
       false},
      {"RmShutdown fails", fail("RmShutdown"), full, false},
      {"RmRestart fails", fail("RmRestart"), full, true},
      {"RmRestart missing", remove("RmRestart"),
       {"LoadLibraryW", "RmStartSession", "RmRegisterResources", "RmShutdown", "RmEndSession",
        "FreeLibrary"},
       true},
      {"RmEndSession fails", fail("RmEndSession"), full, true},
      {"RmEndSession missing", remove("RmEndSession"),
       {"LoadLibraryW", "RmStartSession", "RmRegisterResources", "RmShutdown", "RmRestart",
        "FreeLibrary"},
       true},
  };
  for (const RmCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOsVersionInfoForTesting();
    sim::Machine m;
    Install(m);
    m.StartProgramFromImage(kStudio);
    c.arrange(m);
    m.RecordCalls();
    EXPECT_EQ(RunSteps(m, {Item(kStudio), Item(kCore)}), plat::S_OK);
    std::vector<std::string> rm;
    for (const std::string& call : Traced(m)) {
      if (call.starts_with("Rm") || call.find("Library") != std::string::npos) rm.push_back(call);
    }
    EXPECT_EQ(rm, c.calls);
    EXPECT_EQ(m.FileBytes(kStudio), kNewBytes);
    EXPECT_EQ(m.PendingDeletions().empty(), c.closedBeforeCopy)
        << "a program still running is moved aside instead";
    EXPECT_EQ(m.GetString(View::k32, kUninstallKey, kDisplayVersionValue), u"3.3.00.10220");
    EXPECT_EQ(m.RestartManagerReferences(), 0);
  }
}

TEST_F(PatchStepsTest, RegistersOnlyTargetsThatExistEachPieceOfAPathWithASemicolonOnItsOwn) {
  machine.AddFile(uR"(C:\Data\a)", kOld);
  machine.AddFile(uR"(C:\Data\b)", kOld);
  auto* context = new PatchContext(platform());
  const PatchPlan plan = {Item(kStudio), Item(kDir + uR"(\Missing.dll)"),
                          Item(uR"(C:\Data\a;C:\Data\b)"), Item(kCore)};
  EXPECT_EQ(PrePatchStep(platform(), plat::S_OK, nullptr, plan, context), plat::S_OK);
  const std::vector<std::u16string> expected = {kStudio, uR"(C:\Data\a)", uR"(C:\Data\b)", kCore};
  EXPECT_EQ(context->restartManager.files(), expected);
  EXPECT_EQ(machine.RegisteredResources(), expected);
  EXPECT_FALSE(context->restartManager.registrationPending());
  EXPECT_EQ(context->patchId, u"EP0000748153");
  EXPECT_EQ(context->productName, u"Glimra");
  EXPECT_EQ(PostPatchStep(platform(), plat::S_OK, nullptr, plan, context), plat::S_OK);
}

TEST_F(PatchStepsTest, TargetsAllMissingStillStartASessionWithNoFiles) {
  machine.RecordCalls();
  EXPECT_EQ(RunSteps(machine, {}), plat::S_OK) << "an empty work list";
  const std::vector<std::string> empty = Traced(machine);
  EXPECT_EQ(std::count_if(empty.begin(), empty.end(),
                          [](const std::string& call) { return call.starts_with("Rm"); }),
            0)
      << "no session for an empty work list";
  EXPECT_EQ(machine.GetString(View::k32, kUninstallKey, kDisplayVersionValue), u"3.3.00.10220")
      << "its records are written";

  machine.RecordCalls();
  auto* context = new PatchContext(platform());
  const PatchPlan plan = {Item(kDir + uR"(\Gone.dll)")};
  EXPECT_EQ(PrePatchStep(platform(), plat::S_OK, nullptr, plan, context), plat::S_OK);
  EXPECT_TRUE(context->restartManager.files().empty());
  EXPECT_NE(context->restartManager.sessionHandle(), 0u);
  PostPatchStep(platform(), plat::S_OK, nullptr, plan, context);
  std::vector<std::string> rm;
  for (const std::string& call : Traced(machine)) {
    if (call.starts_with("Rm")) rm.push_back(call);
  }
  EXPECT_EQ(rm, (std::vector<std::string>{"RmStartSession", "RmRegisterResources", "RmShutdown",
                                          "RmRestart", "RmEndSession"}));
}

TEST_F(PatchStepsTest, AFailedWorkListWritesNoRecordButRestartsTheClosedPrograms) {
  machine.StartProgramFromImage(kStudio);
  machine.AddFile(kDir + u"\\version.txt", {'v', '\r', '\n'});
  machine.RecordCalls();
  constexpr HRESULT kFailure = static_cast<HRESULT>(0x8007006Eu);
  EXPECT_EQ(RunSteps(machine, {Item(kStudio)}, kFailure), kFailure);
  for (const sim::CallRecord& call : machine.RecordedCalls()) {
    EXPECT_NE(call.operation, "RegSetValueExW");
    EXPECT_NE(call.operation, "DeleteFileW");
  }
  EXPECT_EQ(machine.GetString(View::k32, kUninstallKey, kDisplayVersionValue), u"3.1.0.0");
  EXPECT_EQ(machine.FileBytes(kDir + u"\\version.txt"), (Bytes{'v', '\r', '\n'}));
  EXPECT_TRUE(machine.PathAttributes(kMarker));
  EXPECT_TRUE(Running(machine, u"GlmStudio.exe")) << "started again";
  EXPECT_EQ(machine.OpenRestartManagerSessions(), 0u);
}

TEST_F(PatchStepsTest, WithoutAContextOrAfterAFailureTheStepsDoNothing) {
  machine.RecordCalls();
  const PatchPlan plan = {Item(kStudio)};
  EXPECT_EQ(PrePatchStep(platform(), plat::S_OK, nullptr, plan, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(PostPatchStep(platform(), plat::S_OK, nullptr, plan, nullptr), plat::E_INVALIDARG);
  EXPECT_TRUE(Traced(machine).empty());

  auto* context = new PatchContext(platform());
  EXPECT_EQ(PrePatchStep(platform(), plat::E_ABORT, nullptr, plan, context), plat::E_ABORT);
  EXPECT_EQ(context->restartManager.sessionHandle(), 0u) << "no session";
  EXPECT_TRUE(context->patchId.empty());
  EXPECT_TRUE(context->productName.empty());
  EXPECT_EQ(PostPatchStep(platform(), plat::E_ABORT, nullptr, plan, context), plat::E_ABORT);
  EXPECT_EQ(machine.GetString(View::k32, kUninstallKey, kDisplayVersionValue), u"3.1.0.0");
}

struct SetFilesCase {
  const char* name;
  std::u16string paths;
  std::vector<std::u16string> kept;
};

TEST_F(PatchStepsTest, SetFilesKeepsTheExistingPiecesBetweenSemicolons) {
  const SetFilesCase cases[] = {
      {"empty", u"", {}},
      {"leading, trailing and doubled separators", u";" + kStudio + u";;" + kCore + u";",
       {kStudio, kCore}},
      {"missing files dropped", kStudio + u";C:\\nowhere.dll", {kStudio}},
      {"pieces are not trimmed", u" " + kStudio + u";" + kCore, {kCore}},
  };
  CRestartManagerSession session(platform());
  for (const SetFilesCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session.SetFiles(c.paths), static_cast<int>(c.kept.size()));
    EXPECT_EQ(session.files(), c.kept);
    EXPECT_TRUE(session.registrationPending());
  }
}

TEST_F(PatchStepsTest, RegisterStartsOneSessionAndRegistersOnlyWhatIsPending) {
  machine.RecordCalls();
  {
    CRestartManagerSession session(platform());
    session.SetFiles(kStudio);
    EXPECT_EQ(session.Register(), 0u);
    EXPECT_EQ(session.Register(), 0u) << "nothing pending";
    session.SetFiles(kCore);
    EXPECT_EQ(session.Register(), 0u);
    EXPECT_EQ(machine.RegisteredResources(), (std::vector<std::u16string>{kStudio, kCore}));
  }
  EXPECT_EQ(Traced(machine),
            (std::vector<std::string>{"LoadLibraryW", "RmStartSession", "RmRegisterResources",
                                      "RmRegisterResources", "RmEndSession", "FreeLibrary"}));

  machine.SetRestartManagerInstalled(false);
  CRestartManagerSession without(platform());
  EXPECT_EQ(without.library(), nullptr);
  EXPECT_EQ(without.Register(), 1u) << "cannot be called";
  EXPECT_EQ(without.sessionHandle(), 0u);
}

}  // namespace
}  // namespace glimra
