// The GigE Vision library legacy source: acquires through SphinxLib with the settings of
// legacyParameters, sweeping the line time on an acquisition thread of its own, and writes
// the legacy log and one bitmap per step.
#pragma once

#include "performanceTestLib/LegacyParameters.h"
#include "performanceTestLib/Source.h"
#include "performanceTestLib/SweepClock.h"

#include <cstdint>
#include <string>
#include <utility>

namespace QV::PerformanceTest::Sphinx {

class SphinxSrc : public Source {
public:
    // The rest after configuring and before each step, the console checks and the time of each
    // step's acquisition come from the clock.
    explicit SphinxSrc(SweepClock clock = {}) : m_clock(std::move(clock)) {}

protected:
    // Runs one legacy measurement; result becomes the log's file name. Throws Exception with
    // the run's result when it fails.
    void ProcessIntern(std::string& result) override;

private:
    SweepClock m_clock;
};

// One complete run. logFileName (legacyLogPathSize bytes) receives the log's file name, set
// once the log is created. 0 on success; -1 when the sweep is refused, the camera cannot be
// had, the log cannot be created, written or closed, or the sweep failed (see
// sphinxAcquisitionLoop); errno when the current directory cannot be read.
int32_t runSphinxTest(char* logFileName, const SweepClock& clock = {});
// Body of the acquisition thread: the sweep on legacyParameters; its result (-1 for an
// exception that left it).
int32_t sphinxThreadEntry(const std::string& logPath, const SweepClock& clock = {});
// The sweep, writing one row per step to the open legacyLog of logPath and one bitmap per step
// beside it, "image0<step>.bmp". 0; the status of a failing acquisition start or stop; -1 when
// no step was measured or a row or a bitmap could not be written (a failed row ends the sweep).
// The filter driver and the user buffers are released on every way out; the camera is left to
// the run that opened it.
int32_t sphinxAcquisitionLoop(LegacyParameters& p, const std::string& logPath, const SweepClock& clock = {});

// Counters of one line-time step.
struct SphinxStepCounters {
    uint64_t framesReceived = 0;
    uint32_t lostPackets = 0;
    uint32_t lostFrames = 0;
    uint32_t firstFrameLostPackets = 0;
    std::string frameList;
    bool first = true;
    int64_t firstFrameId = 0;
    int64_t lastFrameId = -1;

    // Counts one fetched image: missing packets, frame-id gaps (one lost frame per gap). True
    // when the image follows a gap.
    bool countImage(int64_t frameId, int32_t missingPackets);
};

} // namespace QV::PerformanceTest::Sphinx
