// The sim's Restart Manager over its processes: what RmShutdown closes and RmRestart starts again,
// the library missing or incomplete, calls failing on demand, and the record of calls. What Wine
// does with the same calls is in the contract suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace {

using plat::DWORD;

const std::u16string kDir = uR"(C:\Program Files (x86)\Corvane\Glimra)";
const std::u16string kStudio = kDir + uR"(\GlmStudio.exe)";
const std::u16string kCore = kDir + uR"(\GlmCore.dll)";
const std::u16string kNew = uR"(C:\new.bin)";

class SimRestartManagerTest : public ::testing::Test {
 protected:
  SimRestartManagerTest() {
    m.AddFile(kStudio, {'o'});
    m.AddFile(kCore, {'o'});
    m.AddFile(kNew, {'n'});
  }
  plat::Platform& p() { return m.platform(); }
  plat::FARPROC Fn(const char* name) { return p().processes.GetProcAddress(library, name); }
  bool Running(const std::u16string& exe, DWORD* id = nullptr) {
    const plat::HANDLE snapshot =
        p().processes.CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 0);
    plat::PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (plat::BOOL more = p().processes.Process32FirstW(snapshot, &entry); more && !found;
         more = p().processes.Process32NextW(snapshot, &entry)) {
      found = exe == entry.szExeFile;
      if (found && id) *id = entry.th32ProcessID;
    }
    p().processes.CloseHandle(snapshot);
    return found;
  }
  // A session with these files registered.
  DWORD Session(const std::vector<std::u16string>& files) {
    DWORD session = 0;
    plat::WCHAR key[plat::CCH_RM_SESSION_KEY + 1];
    EXPECT_EQ(p().restartManager.InvokeRmStartSession(Fn("RmStartSession"), &session, 0, key), 0u);
    std::vector<const plat::WCHAR*> names;
    for (const auto& file : files) names.push_back(file.c_str());
    EXPECT_EQ(p().restartManager.InvokeRmRegisterResources(
                  Fn("RmRegisterResources"), session, static_cast<plat::UINT>(names.size()),
                  names.data(), 0, nullptr, 0, nullptr),
              0u);
    return session;
  }

  sim::Machine m;
  plat::HMODULE library = nullptr;
};

TEST_F(SimRestartManagerTest, ShutdownClosesTheHoldersOfRegisteredFilesAndRestartBringsThemBack) {
  const DWORD studio = m.StartProgramFromImage(kStudio);
  const DWORD viewer = m.StartProcess(u"Viewer.exe");
  m.HoldFile(viewer, kCore, plat::GENERIC_READ, 0);
  const DWORD bystander = m.StartProcess(u"Other.exe");
  m.HoldFile(bystander, uR"(C:\new.bin)", plat::GENERIC_READ, plat::FILE_SHARE_READ);
  library = p().files.LoadLibraryW(u"Rstrtmgr.dll");
  ASSERT_NE(library, nullptr);
  const DWORD session = Session({kStudio, kCore});
  EXPECT_EQ(m.RegisteredResources(), (std::vector<std::u16string>{kStudio, kCore}));

  EXPECT_FALSE(p().files.CopyFileW(kNew.c_str(), kStudio.c_str(), plat::FALSE)) << "in use";
  EXPECT_EQ(p().restartManager.InvokeRmShutdown(Fn("RmShutdown"), session, plat::RmForceShutdown,
                                                nullptr),
            0u);
  EXPECT_FALSE(Running(u"GlmStudio.exe"));
  EXPECT_FALSE(Running(u"Viewer.exe"));
  EXPECT_TRUE(Running(u"Other.exe")) << "holds nothing registered";
  EXPECT_TRUE(p().files.CopyFileW(kNew.c_str(), kStudio.c_str(), plat::FALSE)) << "let go";
  EXPECT_TRUE(p().files.CopyFileW(kNew.c_str(), kCore.c_str(), plat::FALSE));

  EXPECT_EQ(p().restartManager.InvokeRmRestart(Fn("RmRestart"), session, 0, nullptr), 0u);
  DWORD restarted = 0;
  EXPECT_TRUE(Running(u"GlmStudio.exe", &restarted));
  EXPECT_NE(restarted, studio) << "a new process";
  EXPECT_TRUE(Running(u"Viewer.exe"));
  EXPECT_FALSE(p().files.CopyFileW(kNew.c_str(), kStudio.c_str(), plat::FALSE))
      << "running from its new image again";
  EXPECT_EQ(p().processes.GetLastError(), plat::ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(p().files.CopyFileW(kNew.c_str(), kCore.c_str(), plat::FALSE))
      << "documents are not opened again";

  EXPECT_EQ(p().restartManager.InvokeRmEndSession(Fn("RmEndSession"), session), 0u);
  EXPECT_EQ(m.OpenRestartManagerSessions(), 0u);
  EXPECT_TRUE(p().files.FreeLibrary(library));
  EXPECT_EQ(m.RestartManagerReferences(), 0);
}

struct LibraryCase {
  const char* name;
  void (*arrange)(sim::Machine&);
  bool loads;
  const char* missing;  // a function GetProcAddress does not find, or null
};

TEST_F(SimRestartManagerTest, TheLibraryMissingOrIncomplete) {
  const LibraryCase cases[] = {
      {"installed", [](sim::Machine&) {}, true, nullptr},
      {"not installed", [](sim::Machine& s) { s.SetRestartManagerInstalled(false); }, false,
       nullptr},
      {"Windows XP has none", [](sim::Machine& s) { s.SetWindowsVersion(5, 1, 2600, 2); }, false,
       nullptr},
      {"loading fails",
       [](sim::Machine& s) { s.FailOperation("LoadLibraryW", plat::ERROR_NOT_ENOUGH_MEMORY); },
       false, nullptr},
      {"RmShutdown missing", [](sim::Machine& s) { s.RemoveExport("rstrtmgr", "RmShutdown"); },
       true, "RmShutdown"},
  };
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine s;
    c.arrange(s);
    const plat::HMODULE loaded = s.platform().files.LoadLibraryW(u"Rstrtmgr.dll");
    EXPECT_EQ(loaded != nullptr, c.loads);
    if (!loaded) continue;
    EXPECT_EQ(s.RestartManagerReferences(), 1);
    for (const char* name :
         {"RmStartSession", "RmRegisterResources", "RmShutdown", "RmRestart", "RmEndSession"}) {
      const bool missing = c.missing && std::string(name) == c.missing;
      EXPECT_EQ(s.platform().processes.GetProcAddress(loaded, name) == nullptr, missing) << name;
    }
    EXPECT_TRUE(s.platform().files.FreeLibrary(loaded));
    EXPECT_FALSE(s.platform().files.FreeLibrary(loaded)) << "no reference left";
    EXPECT_EQ(s.platform().processes.GetProcAddress(loaded, "RmStartSession"), nullptr)
        << "freed";
  }
  EXPECT_THROW(m.RemoveExport("rstrtmgr", "RmNoSuchFunction"), std::invalid_argument);
}

TEST_F(SimRestartManagerTest, AFailingCallReturnsItsErrorAndChangesNothing) {
  const DWORD studio = m.StartProgramFromImage(kStudio);
  library = p().files.LoadLibraryW(u"Rstrtmgr.dll");
  const DWORD session = Session({kStudio});
  m.FailOperation("RmShutdown", plat::ERROR_FAIL_SHUTDOWN, 1);
  EXPECT_EQ(p().restartManager.InvokeRmShutdown(Fn("RmShutdown"), session, plat::RmForceShutdown,
                                                nullptr),
            plat::ERROR_FAIL_SHUTDOWN);
  DWORD id = 0;
  EXPECT_TRUE(Running(u"GlmStudio.exe", &id));
  EXPECT_EQ(id, studio);
  m.FailOperation("RmEndSession", plat::ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(p().restartManager.InvokeRmEndSession(Fn("RmEndSession"), session),
            plat::ERROR_ACCESS_DENIED);
  EXPECT_EQ(m.OpenRestartManagerSessions(), 1u);
  EXPECT_EQ(p().restartManager.InvokeRmEndSession(Fn("RmEndSession"), session), 0u);
  p().files.FreeLibrary(library);
}

TEST_F(SimRestartManagerTest, ItsCallsAreRecordedInTheirOrder) {
  m.RecordCalls();
  library = p().files.LoadLibraryW(u"Rstrtmgr.dll");
  Session({kStudio});
  p().files.FreeLibrary(library);
  std::vector<std::string> names;
  for (const sim::CallRecord& call : m.RecordedCalls()) names.push_back(call.operation);
  EXPECT_EQ(names, (std::vector<std::string>{"LoadLibraryW", "GetProcAddress", "RmStartSession",
                                             "GetProcAddress", "RmRegisterResources",
                                             "FreeLibrary"}));
}

}  // namespace
