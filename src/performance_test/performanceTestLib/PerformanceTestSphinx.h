// The GigE Vision library legacy source: acquires through SphinxLib with the settings of
// legacyParameters, sweeping the line time on an acquisition thread of its own, and writes
// the legacy log and one bitmap per step.
#pragma once

#include "LegacyParameters.h"
#include "Source.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace QV::PerformanceTest::Sphinx {

class SphinxSrc : public Source {
protected:
    // Runs one legacy measurement; result becomes the log's file name. Throws Exception with
    // the run's result when it fails.
    void ProcessIntern(std::string& result) override;
};

// Waits of a run: the rest after configuring and before each step's acquisition, and the
// interval of the console check. Tests shorten them.
struct SphinxTiming {
    std::chrono::milliseconds settleTime{1000};
    std::chrono::milliseconds keyPollInterval{100};
};
SphinxTiming& sphinxTiming();

// One complete run. logFileName (legacyLogPathSize bytes) receives the log's file name.
// 0 on success, -1 on failure, errno when the current directory cannot be read.
int32_t runSphinxTest(char* logFileName);
// Body of the acquisition thread: the sweep on legacyParameters.
void sphinxThreadEntry();
// Asks the running sweep to end its current step's acquisition.
void requestLegacyStop();
// The sweep; 0, or the status of a failing acquisition start or stop.
int32_t sphinxAcquisitionLoop(LegacyParameters& p);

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

    // Counts one fetched image: missing packets, frame-id gaps (one lost frame per gap).
    void countImage(int64_t frameId, int32_t missingPackets);
};

} // namespace QV::PerformanceTest::Sphinx
