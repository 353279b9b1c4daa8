// Threads, events and waits. Sim threads are host threads; the machine's one lock guards their
// state, and `changed` wakes every waiter whenever a thread ends, an event is set or a message is
// posted.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/sim/machine.h"
#include "platform/sim/state.h"

namespace sim {

using plat::BOOL;
using plat::FALSE;
using plat::HANDLE;
using plat::TRUE;

DWORD Machine::State::CurrentThreadId() {
  const auto [it, added] = threadIds.try_emplace(std::this_thread::get_id(), nextThreadId);
  if (added) nextThreadId += 4;
  return it->second;
}

namespace {

void RunThread(Machine::State& state, const std::shared_ptr<SimThread>& thread) {
  {
    std::unique_lock lock(state.lock);
    state.threadIds[std::this_thread::get_id()] = thread->id;
    state.changed.wait(lock, [&] {
      return thread->suspendCount == 0 || thread->ended || state.shuttingDown;
    });
    if (thread->ended || state.shuttingDown) {
      // A thread that never ran is over all the same: whoever waits for it may go on.
      thread->ended = true;
      state.threadIds.erase(std::this_thread::get_id());
      state.changed.notify_all();
      return;
    }
    thread->running = true;
  }
  const DWORD code = thread->start(thread->parameter);
  {
    std::lock_guard guard(state.lock);
    thread->running = false;
    if (!thread->ended) {  // a terminated thread keeps the exit code TerminateThread gave it
      thread->ended = true;
      thread->exitCode = code;
    }
    state.lastErrors.erase(std::this_thread::get_id());
    state.threadIds.erase(std::this_thread::get_id());
    state.queues.erase(thread->id);
  }
  state.changed.notify_all();
}

}  // namespace

HANDLE Machine::CreateThread(const void* /*securityAttributes*/, plat::SIZE_T /*stackSize*/,
                             plat::LPTHREAD_START_ROUTINE startAddress, void* parameter,
                             DWORD creationFlags, DWORD* threadId) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("CreateThread")) {
    state_->SetThreadError(*fault);
    return nullptr;
  }
  if (!startAddress) {
    // Windows starts the thread and it faults at address 0; the sim refuses it instead.
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<SimThread>();
  thread->id = state_->nextThreadId;
  state_->nextThreadId += 4;
  thread->start = startAddress;
  thread->parameter = parameter;
  thread->suspendCount = (creationFlags & plat::CREATE_SUSPENDED) ? 1 : 0;
  try {
    thread->thread = std::thread(RunThread, std::ref(*state_), thread);
  } catch (const std::system_error&) {
    state_->SetThreadError(plat::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  state_->threads.push_back(thread);
  if (threadId) *threadId = thread->id;
  return state_->AddHandle(ThreadHandle{thread});
}

DWORD Machine::ResumeThread(HANDLE handle) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("ResumeThread")) {
    state_->SetThreadError(*fault);
    return static_cast<DWORD>(-1);
  }
  const auto* found = state_->Find<ThreadHandle>(handle);
  if (!found) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  SimThread& thread = *found->thread;
  const DWORD previous = thread.suspendCount;
  if (thread.suspendCount > 0 && --thread.suspendCount == 0) state_->changed.notify_all();
  return previous;
}

BOOL Machine::TerminateThread(HANDLE handle, DWORD exitCode) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("TerminateThread")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto* found = state_->Find<ThreadHandle>(handle);
  if (!found) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SimThread& thread = *found->thread;
  if (!thread.ended) {
    thread.ended = true;
    thread.terminated = true;
    thread.exitCode = exitCode;
    ++state_->terminatedThreads;
    state_->changed.notify_all();
  }
  return TRUE;
}

BOOL Machine::GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetExitCodeThread")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto* found = state_->Find<ThreadHandle>(handle);
  if (!found) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    state_->SetThreadError(plat::ERROR_NOACCESS);
    return FALSE;
  }
  *exitCode = found->thread->exitCode;
  return TRUE;
}

HANDLE Machine::CreateEventW(const void* /*securityAttributes*/, BOOL manualReset,
                             BOOL initialState, const plat::WCHAR* name) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("CreateEventW")) {
    state_->SetThreadError(*fault);
    return nullptr;
  }
  const std::u16string_view given = ViewOf(name);
  if (given.empty()) {
    state_->SetThreadError(plat::ERROR_SUCCESS);
    return state_->AddHandle(
        EventHandle{std::make_shared<SimEvent>(SimEvent{manualReset != 0, initialState != 0}), {}});
  }
  const std::u16string object = NamespacedName(given);
  const bool exists =
      state_->namedObjects.contains(object) || state_->heldElsewhere.contains(object);
  std::shared_ptr<SimEvent> event;
  if (exists) {
    event = state_->namedEvents[object].lock();
    if (!event) {  // the name belongs to an object of another kind
      state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
      return nullptr;
    }
  } else {
    event = std::make_shared<SimEvent>(SimEvent{manualReset != 0, initialState != 0});
    state_->namedEvents[object] = event;
  }
  ++state_->namedObjects[object];
  HANDLE handle = state_->AddHandle(EventHandle{event, object});
  state_->SetThreadError(exists ? plat::ERROR_ALREADY_EXISTS : plat::ERROR_SUCCESS);
  return handle;
}

BOOL Machine::SetEvent(HANDLE handle) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("SetEvent")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto* found = state_->Find<EventHandle>(handle);
  if (!found) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  found->event->signalled = true;
  state_->changed.notify_all();
  return TRUE;
}

BOOL Machine::ResetEvent(HANDLE handle) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("ResetEvent")) {
    state_->SetThreadError(*fault);
    return FALSE;
  }
  const auto* found = state_->Find<EventHandle>(handle);
  if (!found) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return FALSE;
  }
  found->event->signalled = false;
  return TRUE;
}

// Waits on threads and events; other handles (files, mutexes, the process pseudo handle) are not
// modelled and fail with ERROR_INVALID_HANDLE. A finite timeout passes in real time.
DWORD Machine::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::unique_lock lock(state_->lock);
  // With the power off nothing the program does lasts; a wait for one of its own threads still
  // waits for that thread's end, so that the program winds down as it would have.
  const bool threadAfterCut =
      state_->power.off && state_->Find<ThreadHandle>(handle) != nullptr;
  if (const auto fault = threadAfterCut ? std::nullopt : state_->TakeFault("WaitForSingleObject")) {
    state_->SetThreadError(*fault);
    return plat::WAIT_FAILED;
  }
  std::shared_ptr<SimThread> thread;
  std::shared_ptr<SimEvent> event;
  if (const auto* threadHandle = state_->Find<ThreadHandle>(handle)) {
    thread = threadHandle->thread;
  } else if (const auto* eventHandle = state_->Find<EventHandle>(handle)) {
    event = eventHandle->event;
  } else {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return plat::WAIT_FAILED;
  }
  const auto signalled = [&] {
    if (threadAfterCut) return thread->ended;
    return state_->shuttingDown || (thread ? thread->ended : event->signalled);
  };
  bool ready = false;
  if (milliseconds == plat::INFINITE) {
    state_->changed.wait(lock, signalled);
    ready = true;
  } else {
    ready = state_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled);
  }
  if (!ready) return plat::WAIT_TIMEOUT;
  if (state_->shuttingDown && !threadAfterCut) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return plat::WAIT_FAILED;
  }
  if (event && !event->manualReset) event->signalled = false;
  return plat::WAIT_OBJECT_0;
}

DWORD Machine::GetCurrentThreadId() {
  std::lock_guard guard(state_->lock);
  return state_->CurrentThreadId();
}

int Machine::TerminatedThreads() const {
  std::lock_guard guard(state_->lock);
  return state_->terminatedThreads;
}

std::size_t Machine::RunningThreads() const {
  std::lock_guard guard(state_->lock);
  return static_cast<std::size_t>(
      std::count_if(state_->threads.begin(), state_->threads.end(),
                    [](const std::shared_ptr<SimThread>& thread) { return thread->running; }));
}

}  // namespace sim
