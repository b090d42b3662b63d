// Camera features of a transport module, read, written and described through the runtime's
// camera configuration call on the module's camera handle.
#pragma once

#include "transport_kithara/FeatureManagerInterface.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace QVI {

class FeatureManagerKithara : public FeatureManagerInterface {
public:
    FeatureManagerKithara() = default;

    uint32_t getFeatureCount(uint32_t* count) override;
    uint32_t getFeatureName(uint32_t index, std::string& name) override;
    uint32_t getBool(const char* name, bool* value) override;
    void getString(const char* name, std::string& value) override;
    uint32_t getFloat(const char* name, double* value) override;
    uint32_t getInt(const char* name, int64_t* value) override;
    void getFeatureParameters(const char* name, FeatureParameters& parameters) override;
    uint32_t setBool(const char* name, bool value) override;
    void setString(const char* name, const std::string& value) override;
    uint32_t setFloat(const char* name, double value) override;
    uint32_t setInt(const char* name, int64_t value) override;
    uint32_t execute(const char* name) override;
    uint32_t isCommandDone(const char* name, bool* done) override;

    // The owning module hands over its camera handle whenever its native handle changes.
    void setDevice(uint32_t handle) { m_dev.store(handle); }
    uint32_t device() const { return m_dev.load(); }

private:
    uint32_t get(const char* name, void* data, int32_t size);
    uint32_t set(const char* name, const void* data, int32_t size);
    void setEnumeration(const char* name, const std::string& value);
    void describeInt(const char* name, FeatureParameters& parameters);
    void describeFloat(const char* name, FeatureParameters& parameters);

    // Set by the device's open and close while other threads may read features.
    std::atomic<uint32_t> m_dev{0};
};

} // namespace QVI
