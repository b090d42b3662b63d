/*
 * Reads, writes and describes camera features by name through KS_configCamera on the handle in
 * m_dev. The typed getters, setters and execute() go through get() and set() and return the
 * runtime's error code for the caller to examine. getString(), getFeatureParameters() and the
 * direct path of setString() return nothing, so a refused call is printed and thrown by
 * checkKsCall(). Both setString() and getFeatureParameters() ask for the feature's type first and
 * choose their route by it. The handle is loaded anew by each get() or set(), so a setDevice() on
 * another thread takes effect between two calls.
 */
#include "FeatureManager.h"

#include "KsCall.h"
#include "text/FixedText.h"

#include <ks.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace QVI {

namespace {

constexpr std::size_t stringBufferSize = 512;
constexpr std::size_t entryBufferSize = 256;

// The noreturn attribute lets the callers end without a return statement although they are
// declared to return a value.
[[noreturn]] void notProvided()
{
    throw std::runtime_error("This method is not implemented!");
}

// Entry reads that do not end the walk through an enumeration.
bool entryWalkGoesOn(KSError error)
{
    // An entry the camera cannot offer leaves a gap in the index sequence, and usable entries may
    // follow it. Any other error stops the walk, which is how the loop finds the end of the list
    // without asking for a count.
    return error == KS_OK || error == KSERROR_CAMERA_ENTRY_NOT_AVAILABLE ||
           error == KSERROR_CAMERA_ENTRY_NOT_IMPLEMENTED;
}

// One read of a feature description: the runtime command, the field it fills and the call
// text a failure names.
template <typename T>
struct DescribeStep {
    uint32_t command;
    T FeatureParameters::*field;
    const char* call;
};

// Reads value, minimum, maximum and increment in turn; the first failure is printed and thrown.
template <typename T>
void describe(uint32_t device, const char* name, FeatureParameters& parameters,
              const std::array<DescribeStep<T>, 4>& steps)
{
    // One buffer serves all four reads; its size, 8 bytes for int64_t as well as double, tells the
    // runtime how much to write.
    T value{};
    for (const auto& step : steps) {
        // The field is assigned only after its read succeeded. If the third step fails, value and
        // minimum are already new while maximum and increment keep what the caller had in them.
        checkKsCall(KS_configCamera(device, step.command, name, 0, &value, sizeof(value), 0), step.call, ": ");
        parameters.*step.field = value;
    }
}

} // namespace

uint32_t FeatureManagerKithara::getFeatureCount(uint32_t*)
{
    notProvided();
}

uint32_t FeatureManagerKithara::getFeatureName(uint32_t, std::string&)
{
    notProvided();
}

uint32_t FeatureManagerKithara::isCommandDone(const char*, bool*)
{
    notProvided();
}

// The data travels as an untyped pointer, so the size in bytes has to match what the pointer
// refers to. A refusal is returned, neither printed nor thrown; getString() adds that itself.
uint32_t FeatureManagerKithara::get(const char* name, void* data, int32_t size)
{
    return KS_configCamera(m_dev, KS_CAMERA_CONFIG_GET, name, 0, data, static_cast<uint32_t>(size), 0);
}

uint32_t FeatureManagerKithara::set(const char* name, const void* data, int32_t size)
{
    // The runtime takes a non-const pointer but does not write through SET.
    return KS_configCamera(m_dev, KS_CAMERA_CONFIG_SET, name, 0, const_cast<void*>(data), static_cast<uint32_t>(size),
                           0);
}

uint32_t FeatureManagerKithara::getBool(const char* name, bool* value)
{
    // The size of 1 relies on bool taking one byte, as setBool() does for the opposite direction.
    return get(name, value, 1);
}

uint32_t FeatureManagerKithara::getFloat(const char* name, double* value)
{
    return get(name, value, sizeof(double));
}

uint32_t FeatureManagerKithara::getInt(const char* name, int64_t* value)
{
    return get(name, value, sizeof(int64_t));
}

uint32_t FeatureManagerKithara::setBool(const char* name, bool value)
{
    const bool copy = value;
    return set(name, &copy, 1);
}

uint32_t FeatureManagerKithara::setFloat(const char* name, double value)
{
    const double copy = value;
    return set(name, &copy, sizeof(double));
}

uint32_t FeatureManagerKithara::setInt(const char* name, int64_t value)
{
    const int64_t copy = value;
    return set(name, &copy, sizeof(int64_t));
}

// A command carries no value, so it is triggered by a SET with a null pointer and size 0.
uint32_t FeatureManagerKithara::execute(const char* name)
{
    return set(name, nullptr, 0);
}

void FeatureManagerKithara::getString(const char* name, std::string& value)
{
    // Zero-filled, so that bytes the runtime leaves unwritten read as terminators and not as
    // leftover stack content.
    std::array<char, stringBufferSize> data{};
    checkKsCall(get(name, data.data(), static_cast<int32_t>(data.size())),
                "KS_configCamera(m_dev, KS_CAMERA_CONFIG_GET, featureName, 0, data, (int)size, 0)", ": ");
    // Reached only after a successful read: when checkKsCall() throws, the caller's string is
    // unchanged.
    value = QV::fieldText(data.data(), data.size());
}

// An enumeration takes the text of one of its entries, so it is looked up before it is written;
// other types are written directly. The routes differ for the caller: a refused direct write
// throws, while an enumeration value that matches no entry returns quietly.
void FeatureManagerKithara::setString(const char* name, const std::string& value)
{
    int32_t type = 0;
    KS_configCamera(m_dev, KS_CAMERA_CONFIG_TYPE, name, 0, &type, sizeof(type), 0);
    if (type == KS_CAMERA_FEATURE_ENUMERATION) {
        setEnumeration(name, value);
        return;
    }
    checkKsCall(set(name, value.c_str(), 0),
                "KS_configCamera(m_dev, KS_CAMERA_CONFIG_SET, featureName, 0, (void*)value.data(), 0, 0)", ": ");
}

// Sets the entry that matches the value exactly; a value that matches none sets nothing.
void FeatureManagerKithara::setEnumeration(const char* name, const std::string& value)
{
    KSError error = KS_OK;
    // The error starts as KS_OK so that index 0 is read. A match does not end the loop; the walk
    // runs on until the runtime reports an error that entryWalkGoesOn() does not accept.
    for (uint32_t index = 0; entryWalkGoesOn(error); ++index) {
        std::array<char, entryBufferSize> entry{};
        error = KS_configCamera(m_dev, KS_CAMERA_CONFIG_ENUM_ENTRY, name, index, entry.data(),
                                static_cast<uint32_t>(entry.size()), 0);
        // The error is tested first because the buffer holds an entry only after KS_OK. The size
        // passed to set() counts the terminator: "Mono8" is sent as 5 + 1 = 6 bytes.
        if (error == KS_OK && QV::fieldText(entry.data(), entry.size()) == value) {
            set(name, value.c_str(), static_cast<int32_t>(std::strlen(value.c_str()) + 1));
        }
    }
}

void FeatureManagerKithara::describeInt(const char* name, FeatureParameters& parameters)
{
    // Each row ties a command to the member it fills and to the text shown when that call fails,
    // so a changed command needs its text changed as well. The member pointers must be int64_t
    // fields, which the template argument enforces.
    static constexpr std::array<DescribeStep<int64_t>, 4> steps{{
        {KS_CAMERA_CONFIG_GET, &FeatureParameters::valueInt,
         "KS_configCamera(m_dev, KS_CAMERA_CONFIG_GET, featureName, 0, (void*)&(featParam.valueInt), "
         "sizeof(int64_t), KSF_NO_FLAGS)"},
        {KS_CAMERA_CONFIG_MIN, &FeatureParameters::minimumInt,
         "KS_configCamera(m_dev, KS_CAMERA_CONFIG_MIN, featureName, 0, &featParam.minimumInt, "
         "sizeof(int64_t), 0)"},
        {KS_CAMERA_CONFIG_MAX, &FeatureParameters::maximumInt,
         "KS_configCamera(m_dev, KS_CAMERA_CONFIG_MAX, featureName, 0, &featParam.maximumInt, "
         "sizeof(int64_t), 0)"},
        {KS_CAMERA_CONFIG_INC, &FeatureParameters::incrementInt,
         "KS_configCamera(m_dev, KS_CAMERA_CONFIG_INC, featureName, 0, &featParam.incrementInt, "
         "sizeof(int64_t), 0)"},
    }};
    // The atomic handle is loaded once here and passed by value, so the four reads address the
    // same camera handle even if setDevice() runs meanwhile.
    describe(m_dev, name, parameters, steps);
}

// Works as describeInt() does, with double fields; the separate table is needed because a row's
// member pointer fixes the field type.
void FeatureManagerKithara::describeFloat(const char* name, FeatureParameters& parameters)
{
    static constexpr std::array<DescribeStep<double>, 4> steps{{
        {KS_CAMERA_CONFIG_GET, &FeatureParameters::valueFlt,
         "KS_configCamera(m_dev, KS_CAMERA_CONFIG_GET, featureName, 0, &featParam.valueFlt, "
         "sizeof(double), 0)"},
        {KS_CAMERA_CONFIG_MIN, &FeatureParameters::minimumFlt,
         "KS_configCamera(m_dev, KS_CAMERA_CONFIG_MIN, featureName, 0, &featParam.minimumFlt, "
         "sizeof(double), 0)"},
        {KS_CAMERA_CONFIG_MAX, &FeatureParameters::maximumFlt,
         "KS_configCamera(m_dev, KS_CAMERA_CONFIG_MAX, featureName, 0, &featParam.maximumFlt, "
         "sizeof(double), 0)"},
        {KS_CAMERA_CONFIG_INC, &FeatureParameters::incrementFlt,
         "KS_configCamera(m_dev, KS_CAMERA_CONFIG_INC, featureName, 0, &featParam.incrementFlt, "
         "sizeof(double), 0)"},
    }};
    describe(m_dev, name, parameters, steps);
}

void FeatureManagerKithara::getFeatureParameters(const char* name, FeatureParameters& parameters)
{
    // The type is read into 32 bits, whereas the values that follow are 64 bits wide.
    int32_t type = 0;
    checkKsCall(KS_configCamera(m_dev, KS_CAMERA_CONFIG_TYPE, name, 0, &type, sizeof(int32_t), 0),
                "KS_configCamera(m_dev, KS_CAMERA_CONFIG_TYPE, featureName, 0, &type, sizeof(int32_t), 0)", ": ");
    // Only integers and floats have a range to describe. For any other type the parameters stay as
    // the caller passed them, and no error is raised.
    if (type == KS_CAMERA_FEATURE_INTEGER) {
        describeInt(name, parameters);
    } else if (type == KS_CAMERA_FEATURE_FLOAT) {
        describeFloat(name, parameters);
    }
}

} // namespace QVI
