// Fills a frame buffer with the camera's test pattern.
#pragma once

#include "camsim/Camera.h"

#include <cstdint>
#include <vector>

namespace CamSim {

// Ramp value of a pixel: each pixel one more than its left neighbour, modulo the sample range;
// the moving ramp shifts by one per frame.
class FramePainter {
public:
    // Writes setup.payloadSize bytes at data for the frame with the given id.
    void paint(const FrameSetup& setup, uint64_t frameId, uint8_t* data);

private:
    void paintLine(const FrameSetup& setup, uint64_t offset);

    std::vector<uint8_t> m_line;
};

} // namespace CamSim
