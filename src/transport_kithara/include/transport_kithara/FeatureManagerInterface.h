// Camera features of a transport module: read, written and described by name.
#pragma once

#include <qvi.h>

#include <cstdint>
#include <string>

namespace QVI {

// The camera SDK's feature record; only the value, minimum, maximum and increment fields are
// filled here.
using FeatureParameters = qviFeatureParameter;

class FeatureManagerInterface {
public:
    virtual ~FeatureManagerInterface() = default;

    // Feature enumeration and command completion are not provided by this transport.
    virtual uint32_t getFeatureCount(uint32_t* count) = 0;
    virtual uint32_t getFeatureName(uint32_t index, std::string& name) = 0;

    // The get/set operations that answer a number return the runtime's error code (0 success)
    // unchecked; the others throw on failure.
    virtual uint32_t getBool(const char* name, bool* value) = 0;
    virtual void getString(const char* name, std::string& value) = 0;
    virtual uint32_t getFloat(const char* name, double* value) = 0;
    virtual uint32_t getInt(const char* name, int64_t* value) = 0;
    virtual void getFeatureParameters(const char* name, FeatureParameters& parameters) = 0;
    virtual uint32_t setBool(const char* name, bool value) = 0;
    virtual void setString(const char* name, const std::string& value) = 0;
    virtual uint32_t setFloat(const char* name, double value) = 0;
    virtual uint32_t setInt(const char* name, int64_t value) = 0;
    virtual uint32_t execute(const char* name) = 0;

    virtual uint32_t isCommandDone(const char* name, bool* done) = 0;
};

} // namespace QVI
