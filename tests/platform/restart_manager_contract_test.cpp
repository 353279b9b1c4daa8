// The Restart Manager's functions, looked up in Rstrtmgr.dll and called through the platform. The
// sim models sessions over its processes; Wine 8's library answers every call with success and
// closes nothing, which is all the program needs of it there: it loads, resolves and does no harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/contract_env.h"

namespace {

using plat::DWORD;

// Wine 8 hands out this session handle for every session.
constexpr DWORD kWineSessionHandle = 0xDEADBEEF;

class RestartManagerContract : public ::testing::Test {
 protected:
  plat::Platform& p() { return contract::Env().platform(); }
  plat::RestartManager& rm() { return p().restartManager; }
  bool wine() { return contract::Env().IsWine(); }

  void SetUp() override {
    library_ = p().files.LoadLibraryW(u"Rstrtmgr.dll");
    ASSERT_NE(library_, nullptr);
  }
  void TearDown() override {
    if (library_) {
      EXPECT_TRUE(p().files.FreeLibrary(library_));
    }
  }
  plat::FARPROC Fn(const char* name) {
    const plat::FARPROC function = p().processes.GetProcAddress(library_, name);
    EXPECT_NE(function, nullptr) << name;
    return function;
  }
  // An existing file of this run in the temporary folder.
  std::u16string TestFile() {
    const DWORD needed = p().files.GetTempPathW(0, nullptr);
    std::vector<plat::WCHAR> buffer(needed + 1);
    const DWORD length = p().files.GetTempPathW(needed + 1, buffer.data());
    const std::u16string path = std::u16string(buffer.data(), length) + u"glimra-rm-" +
                                contract::Env().UniqueName() + u".txt";
    EXPECT_TRUE(contract::Env().WriteTestFile(path, {'x'}));
    return path;
  }

  plat::HMODULE library_ = nullptr;
};

TEST_F(RestartManagerContract, EveryFunctionTheProgramCallsIsExported) {
  for (const char* name :
       {"RmStartSession", "RmRegisterResources", "RmShutdown", "RmRestart", "RmEndSession"}) {
    Fn(name);
  }
  p().processes.SetLastError(0);
  EXPECT_EQ(p().processes.GetProcAddress(library_, "RmNoSuchFunction"), nullptr);
  EXPECT_EQ(p().processes.GetLastError(), plat::ERROR_PROC_NOT_FOUND);
}

TEST_F(RestartManagerContract, ASessionRegistersShutsDownRestartsAndEnds) {
  DWORD session = 0;
  std::vector<plat::WCHAR> key(plat::CCH_RM_SESSION_KEY + 1, u'#');
  ASSERT_EQ(rm().InvokeRmStartSession(Fn("RmStartSession"), &session, 0, key.data()),
            plat::ERROR_SUCCESS);
  EXPECT_NE(session, 0u) << "a started session has a handle other than 0";
  if (wine()) {
    // Wine 8 writes no key.
    EXPECT_EQ(session, kWineSessionHandle);
    EXPECT_EQ(std::count(key.begin(), key.end(), u'#'), 33);
  } else {
    EXPECT_TRUE(std::all_of(key.begin(), key.end() - 1, [](plat::WCHAR c) {
      return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    })) << "32 hexadecimal digits";
    EXPECT_EQ(key.back(), u'\0');
  }

  const std::u16string file = TestFile();
  const plat::WCHAR* names[] = {file.c_str()};
  EXPECT_EQ(rm().InvokeRmRegisterResources(Fn("RmRegisterResources"), session, 1, names, 0,
                                           nullptr, 0, nullptr),
            plat::ERROR_SUCCESS);
  EXPECT_EQ(rm().InvokeRmRegisterResources(Fn("RmRegisterResources"), session, 0, nullptr, 0,
                                           nullptr, 0, nullptr),
            plat::ERROR_SUCCESS)
      << "registering no file at all is allowed";
  // Nothing holds the file: nothing to close, nothing to restart.
  EXPECT_EQ(rm().InvokeRmShutdown(Fn("RmShutdown"), session, plat::RmForceShutdown, nullptr),
            plat::ERROR_SUCCESS);
  EXPECT_EQ(rm().InvokeRmRestart(Fn("RmRestart"), session, 0, nullptr), plat::ERROR_SUCCESS);
  EXPECT_EQ(rm().InvokeRmEndSession(Fn("RmEndSession"), session), plat::ERROR_SUCCESS);
}

// Windows (and the sim) check the session and the order of the calls; Wine 8 answers every call
// with success.
TEST_F(RestartManagerContract, UnknownSessionsBadArgumentsAndCallsOutOfOrder) {
  const DWORD invalidHandle = wine() ? plat::ERROR_SUCCESS : plat::ERROR_INVALID_HANDLE;
  const DWORD badArguments = wine() ? plat::ERROR_SUCCESS : plat::ERROR_BAD_ARGUMENTS;
  const DWORD outOfSequence = wine() ? plat::ERROR_SUCCESS : plat::ERROR_REQUEST_OUT_OF_SEQUENCE;

  DWORD session = 0;
  plat::WCHAR key[plat::CCH_RM_SESSION_KEY + 1] = {};
  EXPECT_EQ(rm().InvokeRmStartSession(Fn("RmStartSession"), &session, 1, key), badArguments)
      << "session flags must be 0";
  ASSERT_EQ(rm().InvokeRmStartSession(Fn("RmStartSession"), &session, 0, key),
            plat::ERROR_SUCCESS);
  EXPECT_EQ(rm().InvokeRmRestart(Fn("RmRestart"), session, 0, nullptr), outOfSequence)
      << "nothing was shut down";
  EXPECT_EQ(rm().InvokeRmEndSession(Fn("RmEndSession"), session), plat::ERROR_SUCCESS);
  EXPECT_EQ(rm().InvokeRmEndSession(Fn("RmEndSession"), session), invalidHandle) << "ended";
  const plat::WCHAR* names[] = {u"C:\\x.txt"};
  EXPECT_EQ(rm().InvokeRmRegisterResources(Fn("RmRegisterResources"), session, 1, names, 0,
                                           nullptr, 0, nullptr),
            invalidHandle);
  EXPECT_EQ(rm().InvokeRmShutdown(Fn("RmShutdown"), session, plat::RmForceShutdown, nullptr),
            invalidHandle);
}

}  // namespace
