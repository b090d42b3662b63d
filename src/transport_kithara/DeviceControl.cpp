/*
 * Ends a control call, unlocking before it joins ended handlers, and takes streams off the
 * device's list.
 */
#include "DeviceControl.h"

#include <algorithm>

namespace QVI {

DeviceControl::Call::~Call()
{
    m_lock.unlock();
    m_control.m_ended.reap();
}

void DeviceControl::remove(DataStreamKithara* stream)
{
    std::erase(m_streams, stream);
}

} // namespace QVI
