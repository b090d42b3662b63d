/*
 * Ties the freeing of the shared block to its owner's destruction.
 */
#include "DeviceBlock.h"

namespace QVI {

DeviceBlock::~DeviceBlock()
{
    kernelFreeSharedMem(m_handle, 0);
}

} // namespace QVI
