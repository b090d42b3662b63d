// Camera sets, typed standard input and feature reads for tests of the SDK source.
#pragma once

#include "qvi/QviSim.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"

#include <qvi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using TestSupport::Camera;
using TestSupport::CameraSet;
using TestSupport::ProducerDir;
using StdinText = TestSupport::TypedAnswers;

// The device a source holds open, as the SDK knows it; 0 when none is open.
inline uint64_t openDevice()
{
    const std::vector<uint64_t> devices = QviSim::openDevices();
    return devices.empty() ? 0 : devices.back();
}

// Feature values of an open device, read as the test sees them.
inline std::string enumEntry(uint64_t device, const char* feature)
{
    qviEnumValue value{};
    if (qviGetFeatureEnum(device, feature, &value, QVI_MODULE_DEVICE) != QVI_ERR_SUCCESS) {
        return "<unreadable>";
    }
    return std::string(value.entryName, strnlen(value.entryName, sizeof value.entryName));
}

inline int64_t intValue(uint64_t device, const char* feature)
{
    int64_t value = -1;
    qviGetFeatureInt(device, feature, &value, QVI_MODULE_DEVICE);
    return value;
}

inline double floatValue(uint64_t device, const char* feature)
{
    double value = -1.0;
    qviGetFeatureFloat(device, feature, &value, QVI_MODULE_DEVICE);
    return value;
}
