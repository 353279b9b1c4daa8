// The steps the patch worker runs before and after the work list.
#pragma once

#include "apply/patch_context.h"

namespace glimra {

// E_INVALIDARG without a context; a negative current result passed on; otherwise 0.
plat::HRESULT PrePatchStep(plat::Platform& platform, plat::HRESULT current,
                           plat::HANDLE cancelEvent, const PatchPlan& plan,
                           PatchContext* context);

// E_INVALIDARG without a context; otherwise the current result, unchanged. Destroys the context
// as its last act: the context belongs to the post-step once the run has started.
plat::HRESULT PostPatchStep(plat::Platform& platform, plat::HRESULT current,
                            plat::HANDLE cancelEvent, const PatchPlan& plan,
                            PatchContext* context);

}  // namespace glimra
