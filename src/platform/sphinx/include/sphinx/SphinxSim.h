// Controls of the SphinxLib stand-in that a real library does not have: tests use them to
// make calls fail and to shorten waits, and to start every test from a clean library.
#pragma once

#include <SphinxLib.h>

#include <chrono>
#include <string>

namespace SphinxSim {

// Every later call of that name (for example "GEVInitXml") answers status without doing
// anything; status 0 takes the fault away.
void setCallStatus(const std::string& call, SphinxStatus status);
void clearCallStatuses();

// How long an image fetch waits for an image before it answers STATUS_TIMEOUT (1000 ms).
void setImageTimeout(std::chrono::milliseconds timeout);

// Closes every open camera (acquisitions stopped and joined), forgets the last discovery,
// the faults and the image time-out.
void reset();

// Number of calls of that name (for example "sphinxCloseCamera") since the last reset.
std::size_t callCount(const std::string& call);

// Number of cameras open now.
std::size_t openCameraCount();

// The environment variable that names the camera-set file. Unset: the default camera; set but
// empty: no camera answers a discovery.
constexpr const char* cameraSetVariable = "QV_SIM_CAMERAS";

} // namespace SphinxSim
