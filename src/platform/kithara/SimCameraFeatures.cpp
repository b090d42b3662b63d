// Feature access of KS_configCamera over the simulated camera's feature table.
#include "SimCamera.h"
#include "text/FixedText.h"

#include <cctype>
#include <cstring>

namespace KsSim {

namespace {

// Several feature errors share one KS code: a value out of range and an unknown entry both become
// KSERROR_BAD_VALUE, and the three kinds of refused access become KSERROR_ACCESS_DENIED. The
// return after the switch serves values outside the enumerators.
KSError toKsError(CamSim::FeatureError error)
{
    switch (error) {
    case CamSim::FeatureError::None:
        return KS_OK;
    case CamSim::FeatureError::NotFound:
        return KSERROR_FEATURE_NOT_FOUND;
    case CamSim::FeatureError::WrongType:
        return KSERROR_WRONG_TYPE;
    case CamSim::FeatureError::OutOfRange:
    case CamSim::FeatureError::NotAnEntry:
        return KSERROR_BAD_VALUE;
    case CamSim::FeatureError::NotWritable:
    case CamSim::FeatureError::NotReadable:
    case CamSim::FeatureError::Refused:
        return KSERROR_ACCESS_DENIED;
    }
    return KSERROR_INVALID_PARAMETER;
}

// A type outside the listed ones gives 0.
int32_t ksType(CamSim::FeatureType type)
{
    switch (type) {
    case CamSim::FeatureType::String:
        return KS_CAMERA_FEATURE_STRING;
    case CamSim::FeatureType::Bool:
        return KS_CAMERA_FEATURE_BOOLEAN;
    case CamSim::FeatureType::Enumeration:
        return KS_CAMERA_FEATURE_ENUMERATION;
    case CamSim::FeatureType::Integer:
        return KS_CAMERA_FEATURE_INTEGER;
    case CamSim::FeatureType::Float:
        return KS_CAMERA_FEATURE_FLOAT;
    }
    return 0;
}

// The size must match exactly; nothing is widened or cut, so an int64_t asked for with a size of 4
// gives KSERROR_WRONG_TYPE and leaves the buffer alone. A null buffer gets the same answer. The
// copy by memcpy also serves unaligned buffers.
template <typename T>
KSError writeValue(void* data, uint32_t size, T value)
{
    if (data == nullptr || size != sizeof(T)) {
        return KSERROR_WRONG_TYPE;
    }
    std::memcpy(data, &value, sizeof(T));
    return KS_OK;
}

// Reads sizeof(T) bytes unchecked, so the caller must have compared the size before.
template <typename T>
T readValue(const void* data)
{
    T value{};
    std::memcpy(&value, data, sizeof(T));
    return value;
}

KSError writeText(void* data, uint32_t size, const std::string& text)
{
    if (data == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    // The terminating NUL counts: a name of five characters needs a size of 6. A smaller buffer is
    // left untouched rather than given a cut text.
    if (text.size() + 1 > size) {
        return KSERROR_BUFFER_TOO_SMALL;
    }
    std::memcpy(data, text.c_str(), text.size() + 1);
    return KS_OK;
}

// Text handed in: size 0 reads up to the NUL, otherwise at most size bytes.
std::string readText(const void* data, uint32_t size)
{
    const auto* text = static_cast<const char*>(data);
    if (size == 0) {
        return text;
    }
    return QV::fieldText(text, size);
}

// An enumeration is set by its entry's name or, with 1, 4 or 8 bytes that are no text, by value.
bool looksLikeText(const void* data, uint32_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Text must begin with a printable character and have a NUL within size. The bytes 05 00 00 00
    // are therefore a value and "On" with its NUL is text. A single byte is always a value, as it
    // cannot be both printable and NUL. Size 0 is tested first, because then the text has no
    // stated bound.
    return size == 0 || (std::isprint(bytes[0]) != 0 && std::memchr(bytes, 0, size) != nullptr);
}

// One byte is read unsigned and four bytes signed: FF gives 255, FF FF FF FF gives -1. Any other
// size reads eight bytes, so callers let only 1, 4 and 8 through.
int64_t integerOf(const void* data, uint32_t size)
{
    switch (size) {
    case 1:
        return readValue<uint8_t>(data);
    case 4:
        return readValue<int32_t>(data);
    default:
        return readValue<int64_t>(data);
    }
}

// The type in the description picks the typed getter, and the value itself is read from the camera
// by name. An error from the camera is returned before anything is written to the buffer.
KSError getFeature(CamSim::Camera& camera, const CamSim::Feature& feature, void* data, uint32_t size)
{
    const std::string& name = feature.name;
    switch (feature.type) {
    case CamSim::FeatureType::Integer: {
        int64_t value = 0;
        if (const auto e = camera.getInt(name, value); e != CamSim::FeatureError::None) {
            return toKsError(e);
        }
        return writeValue(data, size, value);
    }
    case CamSim::FeatureType::Float: {
        double value = 0.0;
        if (const auto e = camera.getFloat(name, value); e != CamSim::FeatureError::None) {
            return toKsError(e);
        }
        return writeValue(data, size, value);
    }
    case CamSim::FeatureType::Bool: {
        bool value = false;
        if (const auto e = camera.getBool(name, value); e != CamSim::FeatureError::None) {
            return toKsError(e);
        }
        // Eight bytes receive 0 or 1 as an int64_t. Every other size goes to the one-byte form,
        // which refuses all but 1.
        return size == 8 ? writeValue<int64_t>(data, size, value ? 1 : 0)
                         : writeValue<uint8_t>(data, size, value ? 1 : 0);
    }
    case CamSim::FeatureType::Enumeration: {
        CamSim::EnumEntry entry;
        if (const auto e = camera.getEntry(name, entry); e != CamSim::FeatureError::None) {
            return toKsError(e);
        }
        // A size of 8 selects the numeric value, so a caller who wants the entry's name must pass
        // a buffer of another size, even if the name would fit into 8 bytes.
        return size == 8 ? writeValue(data, size, entry.value) : writeText(data, size, entry.name);
    }
    case CamSim::FeatureType::String: {
        std::string value;
        if (const auto e = camera.getString(name, value); e != CamSim::FeatureError::None) {
            return toKsError(e);
        }
        return writeText(data, size, value);
    }
    }
    return KSERROR_WRONG_TYPE;
}

KSError setEnumeration(CamSim::Camera& camera, const CamSim::Feature& feature, const void* data, uint32_t size)
{
    // Text is tried first, since a short name with its NUL can also be 4 or 8 bytes long.
    if (looksLikeText(data, size)) {
        return toKsError(camera.setEntry(feature.name, readText(data, size)));
    }
    if (size != 1 && size != 4 && size != 8) {
        return KSERROR_WRONG_TYPE;
    }
    const int64_t value = integerOf(data, size);
    // A number is translated into the name of the first entry with that value, so both ways of
    // setting end in the same setEntry call and its checks. A number without an entry gives
    // KSERROR_BAD_VALUE and the camera is not called.
    for (const auto& entry : feature.entries) {
        if (entry.value == value) {
            return toKsError(camera.setEntry(feature.name, entry.name));
        }
    }
    return KSERROR_BAD_VALUE;
}

KSError setFeature(CamSim::Camera& camera, const CamSim::Feature& feature, const void* data, uint32_t size)
{
    if (data == nullptr) {
        // Null data runs a command; the simulated cameras have no command features.
        return size == 0 ? KSERROR_WRONG_TYPE : KSERROR_INVALID_PARAMETER;
    }
    const std::string& name = feature.name;
    switch (feature.type) {
    case CamSim::FeatureType::Integer:
        if (size != 1 && size != 4 && size != 8) {
            return KSERROR_WRONG_TYPE;
        }
        return toKsError(camera.setInt(name, integerOf(data, size)));
    case CamSim::FeatureType::Float:
        // Only a double is taken; a four-byte float is refused, not converted.
        if (size != 8) {
            return KSERROR_WRONG_TYPE;
        }
        return toKsError(camera.setFloat(name, readValue<double>(data)));
    case CamSim::FeatureType::Bool:
        if (size != 1 && size != 8) {
            return KSERROR_WRONG_TYPE;
        }
        // Any non-zero value counts as true, so a byte of 2 switches the feature on.
        return toKsError(camera.setBool(name, integerOf(data, size) != 0));
    case CamSim::FeatureType::Enumeration:
        return setEnumeration(camera, feature, data, size);
    case CamSim::FeatureType::String:
        return KSERROR_ACCESS_DENIED;
    }
    return KSERROR_WRONG_TYPE;
}

// A command other than minimum or maximum yields the increment; configure() lets just these three
// commands in. Both kinds of limit fill exactly eight bytes, and types without a range give
// KSERROR_WRONG_TYPE.
KSError limitOf(const CamSim::Feature& feature, uint32_t command, void* data, uint32_t size)
{
    if (feature.type == CamSim::FeatureType::Integer) {
        const int64_t value = command == KS_CAMERA_CONFIG_MIN   ? feature.intMin
                              : command == KS_CAMERA_CONFIG_MAX ? feature.intMax
                                                                : feature.intIncrement;
        return writeValue(data, size, value);
    }
    if (feature.type == CamSim::FeatureType::Float) {
        const double value = command == KS_CAMERA_CONFIG_MIN   ? feature.floatMin
                             : command == KS_CAMERA_CONFIG_MAX ? feature.floatMax
                                                               : feature.floatIncrement;
        return writeValue(data, size, value);
    }
    return KSERROR_WRONG_TYPE;
}

KSError entryOf(const CamSim::Feature& feature, uint32_t index, void* data, uint32_t size)
{
    if (feature.type != CamSim::FeatureType::Enumeration) {
        return KSERROR_WRONG_TYPE;
    }
    // Lets a caller list the entries by counting up from 0 until KSERROR_NO_MORE_ITEMS: with three
    // entries, index 3 ends the list. A buffer that is too small has its own error and does not
    // look like the end.
    if (index >= feature.entries.size()) {
        return KSERROR_NO_MORE_ITEMS;
    }
    return writeText(data, size, feature.entries[index].name);
}

} // namespace

// The feature is looked up before the command is examined, so an unknown name is reported even
// when the command is invalid too. The description then steers the helpers. Only the entry command
// uses index, and m_mutex is not taken here.
KSError SimCamera::configure(uint32_t command, const char* name, uint32_t index, void* data, uint32_t size)
{
    if (name == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    CamSim::Feature feature;
    if (const auto e = m_camera->describe(name, feature); e != CamSim::FeatureError::None) {
        return toKsError(e);
    }
    switch (command) {
    case KS_CAMERA_CONFIG_GET:
        return getFeature(*m_camera, feature, data, size);
    case KS_CAMERA_CONFIG_SET:
        return setFeature(*m_camera, feature, data, size);
    case KS_CAMERA_CONFIG_TYPE:
        // The type is an int32_t, so the caller must pass a size of 4 whatever the feature's own
        // type is.
        return writeValue<int32_t>(data, size, ksType(feature.type));
    case KS_CAMERA_CONFIG_ENUM_ENTRY:
        return entryOf(feature, index, data, size);
    case KS_CAMERA_CONFIG_MIN:
    case KS_CAMERA_CONFIG_MAX:
    case KS_CAMERA_CONFIG_INC:
        return limitOf(feature, command, data, size);
    default:
        return KSERROR_INVALID_PARAMETER;
    }
}

} // namespace KsSim
