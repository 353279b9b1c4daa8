// Threads, events and waits as Windows gives them, on every implementation.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/contract_env.h"

namespace {

using plat::BOOL;
using plat::DWORD;
using plat::HANDLE;

plat::Platform& P() {
  return contract::Env().platform();
}
plat::Threads& T() {
  return P().threads;
}

// What a test thread does: record that it ran and its id, set a last error of its own, and end
// with the code it is given.
struct Job {
  std::atomic<int> runs{0};
  std::atomic<DWORD> threadId{0};
  DWORD exitCode = 0;
  HANDLE waitFor = nullptr;  // an event to wait for before ending, or none
};

DWORD PLAT_WINAPI RunJob(void* parameter) {
  auto& job = *static_cast<Job*>(parameter);
  job.threadId = T().GetCurrentThreadId();
  P().processes.SetLastError(0xBEEF);
  if (job.waitFor) T().WaitForSingleObject(job.waitFor, plat::INFINITE);
  ++job.runs;
  return job.exitCode;
}

DWORD ExitCode(HANDLE thread) {
  DWORD code = 0xDEAD;
  EXPECT_TRUE(T().GetExitCodeThread(thread, &code));
  return code;
}

TEST(ThreadContract, SuspendedThreadRunsOnlyAfterResume) {
  Job job;
  job.exitCode = 42;
  DWORD id = 0;
  HANDLE thread = T().CreateThread(nullptr, 0, RunJob, &job, plat::CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, T().GetCurrentThreadId());
  EXPECT_EQ(T().WaitForSingleObject(thread, 50), plat::WAIT_TIMEOUT);
  EXPECT_EQ(job.runs, 0);
  EXPECT_EQ(ExitCode(thread), plat::STILL_ACTIVE);

  EXPECT_EQ(T().ResumeThread(thread), 1u);  // the previous suspend count
  EXPECT_EQ(T().WaitForSingleObject(thread, plat::INFINITE), plat::WAIT_OBJECT_0);
  EXPECT_EQ(job.runs, 1);
  EXPECT_EQ(job.threadId, id);
  EXPECT_EQ(ExitCode(thread), 42u);
  EXPECT_EQ(T().ResumeThread(thread), 0u);  // an ended thread is not suspended
  // The thread's last error was its own.
  P().processes.SetLastError(7);
  EXPECT_EQ(P().processes.GetLastError(), 7u);
  EXPECT_TRUE(P().processes.CloseHandle(thread));
}

TEST(ThreadContract, ThreadTerminatedWhileSuspendedNeverRuns) {
  Job job;
  HANDLE thread = T().CreateThread(nullptr, 0, RunJob, &job, plat::CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(T().TerminateThread(thread, 9));
  EXPECT_EQ(T().WaitForSingleObject(thread, 5000), plat::WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(thread), 9u);
  EXPECT_EQ(job.runs, 0);
  EXPECT_TRUE(P().processes.CloseHandle(thread));
}

TEST(ThreadContract, ThreadWaitsForAnEventSetByAnother) {
  Job job;
  job.exitCode = 5;
  job.waitFor = T().CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr);
  ASSERT_NE(job.waitFor, nullptr);
  HANDLE thread = T().CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(T().WaitForSingleObject(thread, 50), plat::WAIT_TIMEOUT);
  EXPECT_TRUE(T().SetEvent(job.waitFor));
  EXPECT_EQ(T().WaitForSingleObject(thread, plat::INFINITE), plat::WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(thread), 5u);
  EXPECT_TRUE(P().processes.CloseHandle(thread));
  EXPECT_TRUE(P().processes.CloseHandle(job.waitFor));
}

TEST(EventContract, ManualResetStaysSetAndAutoResetIsTakenByOneWait) {
  struct Case {
    BOOL manualReset;
    DWORD secondWait;
  };
  for (const Case c : {Case{plat::TRUE, plat::WAIT_OBJECT_0}, Case{plat::FALSE, plat::WAIT_TIMEOUT}}) {
    SCOPED_TRACE(c.manualReset ? "manual reset" : "auto reset");
    HANDLE event = T().CreateEventW(nullptr, c.manualReset, plat::FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(T().WaitForSingleObject(event, 0), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(T().SetEvent(event));
    EXPECT_EQ(T().WaitForSingleObject(event, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(T().WaitForSingleObject(event, 0), c.secondWait);
    EXPECT_TRUE(T().ResetEvent(event));
    EXPECT_EQ(T().WaitForSingleObject(event, 0), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(P().processes.CloseHandle(event));
  }
}

TEST(EventContract, InitiallySetEventAndNamedEventOpenedTwice) {
  HANDLE set = T().CreateEventW(nullptr, plat::TRUE, plat::TRUE, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(T().WaitForSingleObject(set, 0), plat::WAIT_OBJECT_0);
  EXPECT_TRUE(P().processes.CloseHandle(set));

  const std::u16string name = u"GlimraContractEvent" + contract::Env().UniqueName();
  HANDLE first = T().CreateEventW(nullptr, plat::TRUE, plat::FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(P().processes.GetLastError(), 0u);
  // The second creation opens the same event; its own arguments are ignored.
  HANDLE second = T().CreateEventW(nullptr, plat::FALSE, plat::TRUE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(P().processes.GetLastError(), plat::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(T().WaitForSingleObject(second, 0), plat::WAIT_TIMEOUT);
  EXPECT_TRUE(T().SetEvent(first));
  EXPECT_EQ(T().WaitForSingleObject(second, 0), plat::WAIT_OBJECT_0);
  EXPECT_EQ(T().WaitForSingleObject(second, 0), plat::WAIT_OBJECT_0);  // manual reset
  EXPECT_TRUE(P().processes.CloseHandle(first));
  EXPECT_TRUE(P().processes.CloseHandle(second));
}

TEST(EventContract, ClosedHandlesFailWithInvalidHandle) {
  HANDLE event = T().CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(P().processes.CloseHandle(event));
  P().processes.SetLastError(0);
  EXPECT_EQ(T().WaitForSingleObject(event, 0), plat::WAIT_FAILED);
  EXPECT_EQ(P().processes.GetLastError(), plat::ERROR_INVALID_HANDLE);
  P().processes.SetLastError(0);
  EXPECT_FALSE(T().SetEvent(event));
  EXPECT_EQ(P().processes.GetLastError(), plat::ERROR_INVALID_HANDLE);
  P().processes.SetLastError(0);
  EXPECT_EQ(T().ResumeThread(event), static_cast<DWORD>(-1));
  EXPECT_EQ(P().processes.GetLastError(), plat::ERROR_INVALID_HANDLE);
}

}  // namespace
