// Controls of the camera SDK stand-in that the SDK does not have: tests use them to see what a
// caller holds open and how far a thread waiting for images has got.
#pragma once

#include <cstdint>
#include <vector>

namespace QviSim {

// The handles of the devices open now, in the order they were opened.
std::vector<uint64_t> openDevices();

// Waits for an image of that event registration (qviWaitForEvent, qviGetNextImage) that have
// returned since the SDK was started, with an image or without.
uint64_t waitsReturned(uint64_t eventHandle);

} // namespace QviSim
