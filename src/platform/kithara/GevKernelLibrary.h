// The kernel-side library "gevKithara_kernel.dll": opens the camera named in a device's
// shared block, runs its data stream and hands the images over through the block's pipe and
// events.
#pragma once

#include "kithara/KsSim.h"

namespace KsSim {

const KernelLibrary& gevKernelLibrary();

} // namespace KsSim
