// plat::RestartManager over Rstrtmgr.dll, whose functions the caller looks up at run time.
#pragma once

#include "platform/restart_manager.h"

namespace win32 {

// The process's one RestartManager implementation.
plat::RestartManager& SystemRestartManager();

}  // namespace win32
