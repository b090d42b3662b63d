// The record of one measured step and the bit depths of the pixel formats.
#pragma once

#include <qvi.h>

#include <cstdint>
#include <map>
#include <string>

namespace QV::PerformanceTest {

// Counters of the image-consistency check over one measurement.
struct DefectStatistics {
    double defectFrameCount;        // defective images; -1.0 when the check was not armed
    uint64_t minNofDefectsPerFrame; // 0 when no image was defective
    uint64_t maxNofDefectsPerFrame; // 0 when no image was defective
};

// When an acquisition ran.
struct MeasurementTimes {
    int64_t startTime; // seconds since 1970-01-01 UTC
    int64_t stopTime;  // seconds since 1970-01-01 UTC
    double duration;   // seconds, from the fine clock rather than the rounded seconds
};

// What one measurement yields.
struct MeasurementResult {
    double imagesReceived;
    qviAcquisitionStatistics firstFrameStat; // after the first image; zero when none arrived
    qviAcquisitionStatistics stat;           // at the end of the measurement
    DefectStatistics defectStat;
    qviImageInfo imgInfo;
    std::map<std::string, std::string> streamParameters;
};

// One step of the line-time sweep.
struct Measurement {
    int64_t startTime;
    int64_t stopTime;
    double duration;
    double lineOrFrameTime;  // us, as read back from the camera
    std::string timeFeature; // feature that set the time; empty when the camera has none
    double exposureTime;     // us; 0.0 without "ExposureTime"
    double gbitRate;         // Gbit/s
    double imagesReceived;
    qviAcquisitionStatistics stat;
    DefectStatistics defectStat;
    qviImageInfo imgInfo;
    qviAcquisitionStatistics firstFrameStat;
    std::map<std::string, std::string> streamParameters;
};

// Bits one channel of a pixel occupies in memory; std::out_of_range for an unknown format.
int32_t getBitsPerChannel(int32_t pixelFormat);

// width x height x channels x bits per channel; std::out_of_range for an unknown format.
uint64_t getBitsPerImage(const qviImageInfo& info);

} // namespace QV::PerformanceTest
