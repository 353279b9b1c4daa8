// The simulated Restart Manager's state: whether Rstrtmgr.dll is there, its references and the
// open sessions. Part of sim::Machine's state; the operations are in restart_manager.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

namespace sim {

// A program RmShutdown closed, as RmRestart starts it again.
struct ClosedProgram {
  std::u16string exeName;
  // The images it ran from (full paths); it holds them again when restarted.
  std::vector<std::u16string> images;
};

struct RestartManagerSession {
  std::u16string key;
  std::vector<std::u16string> files;  // registered, in order, duplicates kept
  bool shutDown = false;              // RmShutdown ran
  std::vector<ClosedProgram> closed;  // by RmShutdown, not yet restarted
};

struct RestartManagerState {
  bool installed = true;  // Rstrtmgr.dll exists (on Windows 6.0 and later only)
  int references = 0;     // taken by LoadLibraryW, given back by FreeLibrary
  std::map<plat::DWORD, RestartManagerSession> sessions;
  plat::DWORD nextSession = 1;
};

}  // namespace sim
