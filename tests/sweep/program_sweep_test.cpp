// The whole program (wWinMain, gates to final box) over the 3.1.00.05190 sample installation:
// once per call of a first, fault-free run with that call failing as Windows fails it, and once per
// change to the disk or the registry with the power cut there (before the change, or half-way
// through a write or copy), Windows started again and the program run a second time. The failure
// points come from the first run's record of calls, so a new call is swept without being listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/catalogue_text.h"
#include "common/wide_string.h"
#include "driver/update_driver.h"
#include "fixtures/sim_installation.h"
#include "platform/sim/machine.h"
#include "system/os_checks.h"
#include "ui/progress_dialog.h"
#include "ui/progress_dialog.h"

namespace glimra {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::u16string, Bytes>;
using Values = std::map<std::u16string, sim::RegistryValue>;

constexpr plat::LANGID kEnglish = 1033;
const std::u16string kWorkspace = uR"(C:\Users\user\AppData\Local\Temp\GlimraUpdate.exe.tmp)";
// Where Windows keeps its list of renames and deletions at restart: side files add to it.
const std::u16string kSessionManager = uR"(64\SYSTEM\CurrentControlSet\Control\Session Manager\)";

std::string Narrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char16_t a, char16_t b) { return std::towlower(a) == std::towlower(b); });
}

// Every file on drive C:, by path.
Files AllFiles(const sim::Machine& m) {
  Files files;
  std::vector<std::u16string> folders = {u"C:"};
  while (!folders.empty()) {
    const std::u16string folder = folders.back();
    folders.pop_back();
    for (const std::u16string& name : m.FolderEntries(folder + u"\\")) {
      const std::u16string path = folder + u"\\" + name;
      const std::optional<plat::DWORD> attributes = m.PathAttributes(path);
      if (attributes && (*attributes & plat::FILE_ATTRIBUTE_DIRECTORY)) {
        folders.push_back(path);
      } else if (std::optional<Bytes> bytes = m.FileBytes(path)) {
        files[path] = std::move(*bytes);
      }
    }
  }
  return files;
}

Values AllValues(const sim::Machine& m) {
  Values values = m.AllValues();
  std::erase_if(values, [](const auto& entry) { return StartsWith(entry.first, kSessionManager); });
  return values;
}

// The sample installation, as ApplyToMachine writes it, with the files' bytes made once: making
// the stand-in programs takes longer than a whole run of the program.
void Prepare(sim::Machine& m) {
  static const fixtures::SampleInstallation& installation =
      *fixtures::FindSampleInstallation("glimra-3.1");
  static const std::vector<Bytes> contents = [] {
    std::vector<Bytes> made;
    for (const auto& file : installation.files) {
      made.push_back(file.kind == fixtures::FileKind::kDirectory
                         ? Bytes{}
                         : fixtures::MakeSampleFileBytes(file));
    }
    return made;
  }();
  for (const auto& value : installation.registry) {
    m.SetString(value.view == fixtures::RegistryView::k64 ? sim::View::k64 : sim::View::k32,
                value.key, value.name, value.text);
  }
  for (std::size_t i = 0; i < installation.files.size(); ++i) {
    const fixtures::SampleFile& file = installation.files[i];
    if (file.kind == fixtures::FileKind::kDirectory) {
      m.AddDirectory(file.path);
    } else {
      m.AddFile(file.path, contents[i]);
    }
  }
}

int RunProgram(sim::Machine& m) {
  ResetOsVersionInfoForTesting();
  ResetActiveProgressProcessForTesting();
  ResetActiveProgressProcessForTesting();
  return wWinMain(m.platform(), m.ProgramModule(), nullptr, u"", 1);
}

// The machine before the program ran, and after a fault-free run.
struct Reference {
  Files filesBefore, filesAfter;
  Values valuesBefore, valuesAfter;
  int exitCode = 0;
  std::vector<sim::CallRecord> calls;
  long changes = 0;
  // Paths the fault-free run changed, created or removed.
  std::set<std::u16string> planned;
};

const Reference& TheReference() {
  static const Reference reference = [] {
    Reference r;
    sim::Machine m;
    Prepare(m);
    r.filesBefore = AllFiles(m);
    r.valuesBefore = AllValues(m);
    const long changesBefore = m.ChangingCalls();
    m.RecordCalls();
    r.exitCode = RunProgram(m);
    r.calls = m.RecordedCalls();
    r.changes = m.ChangingCalls() - changesBefore;
    r.filesAfter = AllFiles(m);
    r.valuesAfter = AllValues(m);
    for (const auto& [path, bytes] : r.filesBefore) {
      const auto after = r.filesAfter.find(path);
      if (after == r.filesAfter.end() || after->second != bytes) r.planned.insert(path);
    }
    for (const auto& [path, bytes] : r.filesAfter) {
      if (!r.filesBefore.contains(path)) r.planned.insert(path);
    }
    return r;
  }();
  return reference;
}

// What a file or value is now: its state before the run, after a complete run, or neither.
template <typename Map>
bool OldOrNew(const Map& before, const Map& after, const typename Map::key_type& key,
              const typename Map::mapped_type* now) {
  const auto old = before.find(key);
  const auto complete = after.find(key);
  const bool isOld = old == before.end() ? now == nullptr : now != nullptr && *now == old->second;
  const bool isNew =
      complete == after.end() ? now == nullptr : now != nullptr && *now == complete->second;
  return isOld || isNew;
}

// The history file and the help marker are records, written best effort after the product files.
bool IsRecord(const std::u16string& path) {
  const auto endsWith = [&path](std::u16string_view name) {
    return path.size() >= name.size() &&
           std::equal(name.begin(), name.end(), path.end() - static_cast<std::ptrdiff_t>(name.size()),
                      [](char16_t a, char16_t b) { return std::towlower(a) == std::towlower(b); });
  };
  return endsWith(u"\\version.txt") || endsWith(u"\\VersionGLMHelp.txt");
}

// Whether every product file the complete run changed is new.
bool AllNew(const Reference& r, const Files& files) {
  for (const std::u16string& path : r.planned) {
    if (IsRecord(path)) continue;
    const auto now = files.find(path);
    const auto complete = r.filesAfter.find(path);
    if ((now == files.end()) != (complete == r.filesAfter.end())) return false;
    if (now != files.end() && now->second != complete->second) return false;
  }
  return true;
}

// A side file of a file the run replaces: "<target>.tmp.<anything>".
bool IsSideFile(const Reference& r, const std::u16string& path) {
  for (const std::u16string& target : r.planned) {
    if (StartsWith(path, target + u".tmp.")) return true;
  }
  return false;
}

std::u16string Hex8(plat::HRESULT code) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(code));
  return std::u16string(text, text + 8);
}

// The messages a gate ends the program with, by exit code.
bool IsGateRefusal(int exitCode, const std::vector<sim::MessageBoxRecord>& boxes) {
  for (const GateOutcome outcome :
       {GateOutcome::AlreadyRunning, GateOutcome::NotAdministrator, GateOutcome::UnsupportedSystem,
        GateOutcome::SameVersion, GateOutcome::NotApplicable, GateOutcome::NoTarget,
        GateOutcome::NothingToUpdate, GateOutcome::ProgramsRunning}) {
    const GateReport report = DescribeGateOutcome(outcome);
    if (report.exitCode == exitCode && boxes.size() == 1 &&
        boxes[0].text ==
            testing::CatalogueText(kEnglish, static_cast<std::uint16_t>(report.messageId))) {
      return true;
    }
  }
  return false;
}

// Everything the issue asks of a run that met a fault; empty when the run was sound.
// narrowedPlan: the failure came while the plan was being built, where a file whose attributes or
// version cannot be read is left out of the update (as one that is not there); the run may then
// succeed with that file old.
std::vector<std::string> Violations(const Reference& r, const sim::Machine& m, int exitCode,
                                    const std::string& failing = {}, bool* messageLost = nullptr,
                                    bool narrowedPlan = false) {
  std::vector<std::string> found;
  const Files files = AllFiles(m);
  // Files the run changes or makes (version.txt among them): their old state or their complete new
  // one.
  std::set<std::u16string> paths;
  for (const Files* map : {&r.filesBefore, &r.filesAfter}) {
    for (const auto& [path, bytes] : *map) paths.insert(path);
  }
  for (const std::u16string& path : paths) {
    const auto now = files.find(path);
    if (!OldOrNew(r.filesBefore, r.filesAfter, path, now == files.end() ? nullptr : &now->second)) {
      found.push_back((now == files.end() ? "missing: " : "neither old nor new: ") + Narrow(path));
    }
  }
  const bool allNew = AllNew(r, files);
  if (!allNew && !narrowedPlan) {
    if (exitCode == 0) found.push_back("exit 0 with a planned file not new");
    if (exitCode >= 0) found.push_back("exit " + std::to_string(exitCode) + " not negative");
  }
  if (exitCode < 0 && !IsGateRefusal(exitCode, m.MessageBoxes())) {
    const auto& boxes = m.MessageBoxes();
    // A box whose message could not be read from the program's own resources, or none because
    // MessageBoxW itself failed, is the fault at work, not the program's.
    const bool unreadable = boxes.size() == 1 && boxes[0].text.empty();
    const bool noBox = boxes.empty() && failing == "MessageBoxW";
    if (unreadable || noBox) {
      if (messageLost) *messageLost = true;
    } else if (boxes.size() != 1 || boxes[0].text.find(Hex8(exitCode)) == std::u16string::npos) {
      found.push_back("the box does not show " + Narrow(Hex8(exitCode)));
    }
  }
  // A file that could not be deleted must at least go at the next restart: a side file always
  // (it may hold the only copy of an old file until the new one is in place), a file of the
  // workspace after a successful run. A failed run may leave the workspace and its failing item.
  const std::vector<std::u16string> scheduled = m.PendingDeletions();
  const auto isScheduled = [&scheduled](const std::u16string& path) {
    return std::any_of(scheduled.begin(), scheduled.end(), [&path](const std::u16string& entry) {
      return entry.size() == path.size() && StartsWith(entry, path);
    });
  };
  for (const auto& [path, bytes] : files) {
    if (r.filesBefore.contains(path) || r.filesAfter.contains(path)) continue;
    const bool inWorkspace = StartsWith(path, kWorkspace + u"\\");
    if (IsSideFile(r, path)) {
      if (!isScheduled(path)) found.push_back("side file not scheduled for deletion: " + Narrow(path));
    } else if (!(inWorkspace && (exitCode < 0 || isScheduled(path)))) {
      found.push_back("left behind: " + Narrow(path));
    }
  }
  const Values values = AllValues(m);
  std::set<std::u16string> names;
  for (const Values* map : {&r.valuesBefore, &r.valuesAfter, &values}) {
    for (const auto& [name, value] : *map) names.insert(name);
  }
  for (const std::u16string& name : names) {
    const auto now = values.find(name);
    if (!OldOrNew(r.valuesBefore, r.valuesAfter, name,
                  now == values.end() ? nullptr : &now->second)) {
      found.push_back("registry value neither old nor new: " + Narrow(name));
    }
  }
  if (m.OpenHandleCount() != 0) found.push_back("handles left open");
  if (m.OpenWindowCount() != 0) found.push_back("windows left");
  if (m.OpenIconCount() != 0) found.push_back("icons left");
  if (m.Shell32References() != 0) found.push_back("shell32 left loaded");
  if (m.RunningThreads() != 0) found.push_back("a thread still runs");
  return found;
}

// Errors Windows gives for each operation in real life; the first for most. Releasing what was
// obtained (a handle, key, SID, memory block, window, icon or library) does not fail on a valid
// one, so those calls are not failure points.
std::vector<plat::DWORD> RealisticErrors(const std::string& operation) {
  using namespace plat;
  for (const char* release : {"CloseHandle", "RegCloseKey", "FreeSid", "GlobalFree", "GlobalUnlock",
                              "DestroyWindow", "DestroyIcon", "FreeLibrary", "LZClose"}) {
    if (operation == release) return {};
  }
  if (operation == "WriteFile" || operation == "CopyFileW" || operation == "LZCopy") {
    return {ERROR_DISK_FULL, ERROR_ACCESS_DENIED};
  }
  if (operation == "CreateFileW" || operation == "LZOpenFileW") {
    return {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED};
  }
  if (operation == "MoveFileW" || operation == "MoveFileExW" || operation == "DeleteFileW") {
    return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
  }
  for (const char* allocation :
       {"GlobalAlloc", "CreateThread", "CreateEventW", "CreateMutexW", "CreateDialogIndirectParamW",
        "LoadImageW", "CreateToolhelp32Snapshot", "AllocateAndInitializeSid", "LoadResource"}) {
    if (operation == allocation) return {ERROR_NOT_ENOUGH_MEMORY};
  }
  if (operation == "GetProcAddress") return {ERROR_PROC_NOT_FOUND};
  if (operation == "GetModuleHandleW" || operation == "LoadLibraryW") return {ERROR_MOD_NOT_FOUND};
  return {ERROR_ACCESS_DENIED};
}

// The sweeps run in shards, each its own test, so that ctest spreads them over the cores; a shard
// takes every kShards-th point.
constexpr int kShards = 4;

class FaultSweep : public ::testing::TestWithParam<int> {};
class PowerSweep : public ::testing::TestWithParam<int> {};

TEST(ProgramSweep, FaultFreeRunUpdatesEveryPlannedFile) {
  const Reference& r = TheReference();
  ASSERT_FALSE(r.calls.empty());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.planned.empty());
  sim::Machine check;
  Prepare(check);
  RunProgram(check);
  EXPECT_EQ(Violations(r, check, r.exitCode), std::vector<std::string>{});
}

TEST_P(FaultSweep, EveryCallFailingInTurnLeavesOldOrNewFilesATruthfulResultAndNothingBehind) {
  const Reference& r = TheReference();
  ASSERT_FALSE(r.calls.empty());
  const auto start = std::chrono::steady_clock::now();
  // Calls before the worker's creation belong to the gates and the plan.
  const auto runStart =
      std::find_if(r.calls.begin(), r.calls.end(),
                   [](const sim::CallRecord& call) { return call.operation == "CreateThread"; });
  int point = -1, points = 0, succeeded = 0, failedCleanly = 0, unsound = 0, withoutMessage = 0;
  int narrowed = 0;
  for (auto call = r.calls.begin(); call != r.calls.end(); ++call) {
    for (const plat::DWORD error : RealisticErrors(call->operation)) {
      if (++point % kShards != GetParam()) continue;
      sim::Machine m;
      Prepare(m);
      m.FailOperation(call->operation, error, /*times=*/1, /*skip=*/call->index);
      const int exitCode = RunProgram(m);
      ++points;
      bool lost = false;
      const bool planning = call < runStart;
      const std::vector<std::string> found =
          Violations(r, m, exitCode, call->operation, &lost, planning);
      if (planning && exitCode >= 0 && !AllNew(r, AllFiles(m))) ++narrowed;
      if (lost) ++withoutMessage;
      if (!found.empty()) {
        ++unsound;
        ADD_FAILURE() << call->operation << " #" << call->index << " failing with " << error
                      << ": exit " << exitCode << "; " << found.front()
                      << (found.size() > 1 ? " (and more)" : "");
      } else if (exitCode >= 0) {
        ++succeeded;
      } else {
        ++failedCleanly;
      }
    }
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  std::cout << "[ sweep " << GetParam() + 1 << "/" << kShards << " ] " << points
            << " failure points of " << point + 1 << " over " << r.calls.size()
            << " calls: " << succeeded << " still succeeded (" << narrowed
            << " of them with a file left out of the plan, unreadable), " << failedCleanly
            << " failed cleanly (" << withoutMessage
            << " of them with the message itself unreadable), " << unsound << " unsound ("
            << seconds.count() << " s)\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultSweep, ::testing::Range(0, kShards));

TEST_P(PowerSweep, PowerCutAtEveryChangeThenARestartAndASecondRunCompletesTheUpdate) {
  const Reference& r = TheReference();
  if (r.changes == 0) GTEST_SKIP() << "the program changes nothing on this installation";
  const auto start = std::chrono::steady_clock::now();
  int cuts = 0, tornCuts = 0, recordsLeft = 0;
  long point = -1;
  std::set<std::u16string> tornFiles;
  for (const bool tear : {false, true}) {
    for (long n = 0; n < r.changes; ++n) {
      if (++point % kShards != GetParam()) continue;
      sim::Machine m;
      Prepare(m);
      m.CutPowerAt(m.ChangingCalls() + n, tear);
      RunProgram(m);
      if (!m.PowerIsOff()) continue;  // a change the cut run did not reach
      ++cuts;
      // What the first cut leaves: product files neither old nor new.
      const Files cut = AllFiles(m);
      bool torn = false;
      for (const auto& [path, old] : r.filesBefore) {
        const auto now = cut.find(path);
        if (!OldOrNew(r.filesBefore, r.filesAfter, path,
                      now == cut.end() ? nullptr : &now->second)) {
          tornFiles.insert(path);
          torn = true;
        }
      }
      if (torn) ++tornCuts;

      // A cut once every product file was new falls among the records, which the second run,
      // finding nothing to update, does not write again.
      const bool amongRecords = AllNew(r, cut);
      m.Restart();
      RunProgram(m);
      const Files second = AllFiles(m);
      EXPECT_TRUE(AllNew(r, second)) << (tear ? "torn" : "cut") << " at change " << n
                                     << ": the second run leaves the update incomplete";
      const Values values = AllValues(m);
      bool recordsComplete = true;
      for (const auto& [name, value] : r.valuesAfter) {
        const auto now = values.find(name);
        const bool complete = now != values.end() && now->second == value;
        recordsComplete = recordsComplete && complete;
        EXPECT_TRUE(complete || amongRecords)
            << (tear ? "torn" : "cut") << " at change " << n << ": " << Narrow(name);
      }
      for (const auto& [path, bytes] : r.filesAfter) {
        if (!IsRecord(path)) continue;
        const auto now = second.find(path);
        recordsComplete = recordsComplete && now != second.end() && now->second == bytes;
      }
      if (!recordsComplete) ++recordsLeft;
    }
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  std::cout << "[ power " << GetParam() + 1 << "/" << kShards << " ] " << cuts << " cuts over "
            << r.changes << " changes: " << tornCuts
            << " left a product file torn (" << tornFiles.size() << " files), " << recordsLeft
            << " left the records incomplete after the second run (" << seconds.count()
            << " s)\n";
  for (const std::u16string& path : tornFiles) std::cout << "  torn: " << Narrow(path) << "\n";
  EXPECT_EQ(tornCuts, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerSweep, ::testing::Range(0, kShards));

}  // namespace
}  // namespace glimra
