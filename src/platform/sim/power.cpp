// Recorded calls, power cuts and the start of Windows that follows one.
#include <string_view>

#include "platform/sim/state.h"

namespace sim {
namespace {

constexpr std::u16string_view kSessionManager =
    uR"(SYSTEM\CurrentControlSet\Control\Session Manager)";
constexpr std::u16string_view kPendingValue = u"PendingFileRenameOperations";
// Process ids from here on belong to programs started after the machine's set-up began.
constexpr DWORD kFirstStartedProcess = 5000;

// The strings of a REG_MULTI_SZ value, its final empty one left out.
std::vector<std::u16string> MultiStrings(const std::vector<std::uint8_t>& data) {
  std::vector<std::u16string> strings;
  std::u16string current;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) {
      strings.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) strings.push_back(current);
  if (!strings.empty() && strings.back().empty()) strings.pop_back();
  return strings;
}

// "\??\C:\x" as the file functions take it: "C:\x"; "\??\UNC\srv\x" as "\\srv\x".
std::u16string Win32Path(std::u16string_view ntPath) {
  if (ntPath.starts_with(uR"(\??\UNC\)")) return uR"(\\)" + std::u16string(ntPath.substr(8));
  if (ntPath.starts_with(uR"(\??\)")) return std::u16string(ntPath.substr(4));
  return std::u16string(ntPath);
}

// Removes the delete-pending files below folder: their last handle is gone.
void RemoveDeletePending(FsNode& folder) {
  std::erase_if(folder.children, [](const auto& entry) { return entry.second->deletePending; });
  for (auto& [name, child] : folder.children) {
    if (child->directory) RemoveDeletePending(*child);
  }
}

}  // namespace

void Machine::RecordCalls() {
  std::lock_guard guard(state_->lock);
  state_->power.recording = true;
  state_->power.calls.clear();
}

std::vector<CallRecord> Machine::RecordedCalls() const {
  std::lock_guard guard(state_->lock);
  return state_->power.calls;
}

void Machine::CutPowerAt(long change, bool tear) {
  std::lock_guard guard(state_->lock);
  state_->power.cutAt = change;
  state_->power.tear = tear;
}

bool Machine::PowerIsOff() const {
  std::lock_guard guard(state_->lock);
  return state_->power.off || state_->power.tearing;
}

long Machine::ChangingCalls() const {
  std::lock_guard guard(state_->lock);
  return state_->power.changes;
}

void Machine::Restart() {
  // The program's threads end first: with the power off, or now, every wait fails.
  std::vector<std::shared_ptr<SimThread>> threads;
  {
    std::lock_guard guard(state_->lock);
    state_->shuttingDown = true;
    threads = state_->threads;
  }
  state_->changed.notify_all();
  for (const auto& thread : threads) {
    if (thread->thread.joinable()) thread->thread.join();
  }

  std::lock_guard guard(state_->lock);
  State& s = *state_;
  s.power = PowerState{};
  s.shuttingDown = false;
  s.threads.clear();
  s.threadIds.clear();
  s.namedEvents.clear();
  s.windows.clear();
  s.topLevel.clear();
  s.menus.clear();
  s.icons.clear();
  s.registeredClasses.clear();
  s.queues.clear();
  s.handles.clear();
  s.namedObjects.clear();
  s.heldElsewhere.clear();
  s.memory.clear();
  s.sids.clear();
  s.lastErrors.clear();
  std::erase_if(s.processes, [](const ProcessRecord& p) { return p.id >= kFirstStartedProcess; });
  s.files.holds.clear();
  s.files.orphans.clear();
  s.files.versionBlocks.clear();
  s.files.shell32References = 0;
  for (auto& [name, volume] : s.files.volumes) RemoveDeletePending(*volume);

  // The session manager's renames and deletions, in the order they were recorded.
  const std::map<std::string, Fault> faults = std::move(s.faults);
  s.faults.clear();
  if (const auto pending =
          GetValue(View::k64, std::u16string(kSessionManager), std::u16string(kPendingValue))) {
    const std::vector<std::u16string> strings = MultiStrings(pending->data);
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
      const std::u16string from = Win32Path(strings[i]);
      std::u16string_view to = strings[i + 1];
      if (to.empty()) {
        const std::optional<DWORD> attributes = PathAttributes(from);
        if (attributes && (*attributes & plat::FILE_ATTRIBUTE_DIRECTORY)) {
          RemoveDirectoryW(from.c_str());
        } else if (attributes) {
          SetFileAttributesW(from.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(from.c_str());
        }
        continue;
      }
      const bool replace = to.starts_with(u'!');
      if (replace) to.remove_prefix(1);
      MoveFileExW(from.c_str(), Win32Path(to).c_str(),
                  replace ? plat::MOVEFILE_REPLACE_EXISTING : 0);
    }
    DeleteValue(View::k64, std::u16string(kSessionManager), std::u16string(kPendingValue));
  }
  s.faults = faults;
  s.power = PowerState{};
}

}  // namespace sim
