// Where the time of an update goes (scripts/bench-update --steps): runs the stages of the
// program's patch run one after the other on this machine, with the program's own code and
// payloads, and times each stage and every file, LZ and Restart Manager call they make.
//
//   bench_update_steps
//
// Prints, in milliseconds: "stage NAME ms=T result=R" for plan (building the work list), pre
// (the Restart Manager step), apply (the work list) and post (records and restart); then
// "call NAME count=N ms=T" for each platform call made (sorted by time); then "sha256 bytes=N
// ms=T", the digest of as many bytes as the payloads expand to, computed in memory. No dialog,
// no gates: the stages run on the main thread, as the worker would run them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "apply/patch_context.h"
#include "apply/patch_process.h"
#include "apply/patch_steps.h"
#include "apply/payload_digests.h"
#include "plan/patch_catalogue.h"
#include "plan/plan_builder.h"
#include "platform/win32/win32_platform.h"
#include "szdd/sha256.h"

namespace {

using Steady = std::chrono::steady_clock;

struct Total {
  long count = 0;
  double ms = 0;
};
using Totals = std::map<std::string, Total>;

double Ms(Steady::time_point since) {
  return std::chrono::duration<double, std::milli>(Steady::now() - since).count();
}

class Timed {
 public:
  Timed(Totals& totals, const char* name) : totals_(totals), name_(name), start_(Steady::now()) {}
  ~Timed() {
    Total& total = totals_[name_];
    ++total.count;
    total.ms += Ms(start_);
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  Totals& totals_;
  const char* name_;
  Steady::time_point start_;
};

#define GLIMRA_TIMED(Ret, Name, Params, Args) \
  Ret Name Params override {                  \
    Timed timed(totals_, #Name);              \
    return inner_.Name Args;                  \
  }

using namespace plat;

class TimedFiles final : public Files {
 public:
  TimedFiles(Files& inner, Totals& totals) : inner_(inner), totals_(totals) {}
  GLIMRA_TIMED(DWORD, GetFileAttributesW, (const WCHAR* p), (p))
  GLIMRA_TIMED(DWORD, GetTempPathW, (DWORD s, WCHAR* b), (s, b))
  GLIMRA_TIMED(BOOL, RemoveDirectoryW, (const WCHAR* p), (p))
  GLIMRA_TIMED(const WCHAR*, PathFindFileNameW, (const WCHAR* p), (p))
  GLIMRA_TIMED(BOOL, PathFileExistsW, (const WCHAR* p), (p))
  GLIMRA_TIMED(int, InvokeSHCreateDirectory, (FARPROC f, HWND o, const WCHAR* p), (f, o, p))
  GLIMRA_TIMED(HMODULE, LoadLibraryW, (const WCHAR* n), (n))
  GLIMRA_TIMED(BOOL, FreeLibrary, (HMODULE m), (m))
  GLIMRA_TIMED(DWORD, GetFileVersionInfoSizeW, (const WCHAR* p, DWORD* h), (p, h))
  GLIMRA_TIMED(BOOL, GetFileVersionInfoW, (const WCHAR* p, DWORD h, DWORD s, void* d), (p, h, s, d))
  GLIMRA_TIMED(BOOL, VerQueryValueW, (const void* b, const WCHAR* s, void** o, UINT* l),
               (b, s, o, l))
  GLIMRA_TIMED(DWORD, GetShortPathNameW, (const WCHAR* l, WCHAR* s, DWORD n), (l, s, n))
  GLIMRA_TIMED(int, WideCharToMultiByte,
               (UINT c, DWORD f, const WCHAR* w, int wl, char* m, int ms, const char* d, BOOL* u),
               (c, f, w, wl, m, ms, d, u))
  GLIMRA_TIMED(int, MultiByteToWideChar, (UINT c, DWORD f, const char* m, int ml, WCHAR* w, int ws),
               (c, f, m, ml, w, ws))
  GLIMRA_TIMED(HANDLE, CreateFileW,
               (const WCHAR* p, DWORD a, DWORD s, const void* sa, DWORD d, DWORD f, HANDLE t),
               (p, a, s, sa, d, f, t))
  GLIMRA_TIMED(DWORD, SetFilePointer, (HANDLE f, LONG d, LONG* h, DWORD m), (f, d, h, m))
  GLIMRA_TIMED(BOOL, SetEndOfFile, (HANDLE f), (f))
  GLIMRA_TIMED(BOOL, WriteFile, (HANDLE f, const void* b, DWORD s, DWORD* w, void* o),
               (f, b, s, w, o))
  GLIMRA_TIMED(BOOL, ReadFile, (HANDLE f, void* b, DWORD s, DWORD* r, void* o), (f, b, s, r, o))
  GLIMRA_TIMED(BOOL, SetFileTime,
               (HANDLE f, const FILETIME* c, const FILETIME* a, const FILETIME* w), (f, c, a, w))
  GLIMRA_TIMED(BOOL, GetFileTime, (HANDLE f, FILETIME* c, FILETIME* a, FILETIME* w), (f, c, a, w))
  GLIMRA_TIMED(BOOL, FlushFileBuffers, (HANDLE f), (f))
  GLIMRA_TIMED(BOOL, InvokeGetFileInformationByHandleEx,
               (FARPROC fn, HANDLE f, int c, void* i, DWORD s), (fn, f, c, i, s))
  GLIMRA_TIMED(BOOL, InvokeSetFileInformationByHandle,
               (FARPROC fn, HANDLE f, int c, void* i, DWORD s), (fn, f, c, i, s))
  GLIMRA_TIMED(BOOL, CopyFileW, (const WCHAR* s, const WCHAR* d, BOOL f), (s, d, f))
  GLIMRA_TIMED(BOOL, DeleteFileW, (const WCHAR* p), (p))
  GLIMRA_TIMED(BOOL, MoveFileW, (const WCHAR* e, const WCHAR* n), (e, n))
  GLIMRA_TIMED(BOOL, MoveFileExW, (const WCHAR* e, const WCHAR* n, DWORD f), (e, n, f))
  GLIMRA_TIMED(BOOL, SetFileAttributesW, (const WCHAR* p, DWORD a), (p, a))

 private:
  Files& inner_;
  Totals& totals_;
};

class TimedLz final : public Lz {
 public:
  TimedLz(Lz& inner, Totals& totals) : inner_(inner), totals_(totals) {}
  GLIMRA_TIMED(int, LZOpenFileW, (const WCHAR* n, OFSTRUCT* o, WORD s), (n, o, s))
  GLIMRA_TIMED(LONG, LZCopy, (int s, int d), (s, d))
  GLIMRA_TIMED(void, LZClose, (int f), (f))

 private:
  Lz& inner_;
  Totals& totals_;
};

class TimedRestartManager final : public RestartManager {
 public:
  TimedRestartManager(RestartManager& inner, Totals& totals) : inner_(inner), totals_(totals) {}
  GLIMRA_TIMED(DWORD, InvokeRmStartSession, (FARPROC f, DWORD* h, DWORD fl, WCHAR* k),
               (f, h, fl, k))
  GLIMRA_TIMED(DWORD, InvokeRmRegisterResources,
               (FARPROC f, DWORD h, UINT fc, const WCHAR* const* fn, UINT ac, const void* a,
                UINT sc, const WCHAR* const* sn),
               (f, h, fc, fn, ac, a, sc, sn))
  GLIMRA_TIMED(DWORD, InvokeRmShutdown, (FARPROC f, DWORD h, DWORD a, const void* c), (f, h, a, c))
  GLIMRA_TIMED(DWORD, InvokeRmRestart, (FARPROC f, DWORD h, DWORD r, const void* c), (f, h, r, c))
  GLIMRA_TIMED(DWORD, InvokeRmEndSession, (FARPROC f, DWORD h), (f, h))

 private:
  RestartManager& inner_;
  Totals& totals_;
};

#undef GLIMRA_TIMED

}  // namespace

int wmain() {
  plat::Platform& system = win32::SystemPlatform();
  Totals totals;
  TimedFiles files(system.files, totals);
  TimedLz lz(system.lz, totals);
  TimedRestartManager restartManager(system.restartManager, totals);
  plat::Platform platform{system.registry, system.processes, system.system, system.resources,
                          system.ui,       system.clock,     files,         lz,
                          system.threads,  restartManager};
  // The payloads are linked into this program, as into the update program.
  const plat::HMODULE module = system.processes.GetModuleHandleW(nullptr);
  const auto digests = glimra::EmbeddedPayloadDigests();

  glimra::PatchFolderTable folders = glimra::MakePatchFolderTable();
  glimra::PatchPlan plan;
  auto start = Steady::now();
  const int built = glimra::BuildPatchPlan(platform, folders, plan);
  std::printf("stage plan ms=%.1f result=%d items=%zu\n", Ms(start), built, plan.size());

  // Freed by the post-step, as in the program.
  auto* context = new glimra::PatchContext(platform);
  start = Steady::now();
  plat::HRESULT result = glimra::PrePatchStep(platform, plat::S_OK, nullptr, plan, context);
  std::printf("stage pre ms=%.1f result=0x%08lx\n", Ms(start), static_cast<unsigned long>(result));
  if (result >= 0) {
    start = Steady::now();
    result = glimra::ApplyPatchPlan(platform, plan, module, digests);
    std::printf("stage apply ms=%.1f result=0x%08lx\n", Ms(start),
                static_cast<unsigned long>(result));
  }
  start = Steady::now();
  result = glimra::PostPatchStep(platform, result, nullptr, plan, context);
  std::printf("stage post ms=%.1f result=0x%08lx\n", Ms(start), static_cast<unsigned long>(result));

  std::vector<std::pair<std::string, Total>> calls(totals.begin(), totals.end());
  std::sort(calls.begin(), calls.end(),
            [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
  for (const auto& [name, total] : calls)
    std::printf("call %s count=%ld ms=%.1f\n", name.c_str(), total.count, total.ms);

  std::size_t bytes = 0;
  for (const auto& digest : digests) bytes += digest.expandedLength;
  std::vector<std::uint8_t> data(bytes, 0x5A);
  start = Steady::now();
  szdd::Sha256 hash;
  hash.Update(data);
  const auto value = hash.Final();
  std::printf("sha256 bytes=%zu ms=%.1f (first byte %02x)\n", bytes, Ms(start), value[0]);
  return result >= 0 ? 0 : 1;
}
