// The steps the patch worker runs before and after the work list.
#pragma once

#include "apply/patch_context.h"

namespace glimra {

// E_INVALIDARG without a context; a negative current result passed on. Otherwise registers the
// work list's targets that exist with the context's Restart Manager session and, when that
// succeeded, forcibly closes the programs holding them; sets the context's patch id and product
// name; returns 0 whatever the Restart Manager did.
plat::HRESULT PrePatchStep(plat::Platform& platform, plat::HRESULT current,
                           plat::HANDLE cancelEvent, const PatchPlan& plan,
                           PatchContext* context);

// E_INVALIDARG without a context (nothing else done). Otherwise, when the current result is not
// negative, writes the patch record, the history file, the help marker's deletion and the
// product's registration, in that order and ignoring their outcome; restarts the closed programs
// whenever a session was started; then destroys the context, which ends the session and releases
// the library. Returns the current result unchanged: the context belongs to the post-step once
// the run has started.
plat::HRESULT PostPatchStep(plat::Platform& platform, plat::HRESULT current,
                            plat::HANDLE cancelEvent, const PatchPlan& plan,
                            PatchContext* context);

}  // namespace glimra
