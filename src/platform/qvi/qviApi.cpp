// The SDK's flat functions over the session, the simulated cameras and their streams.
#include "SdkSession.h"
#include "text/FixedText.h"

#include <qvi.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

using QviSim::SdkSession;
using QviSim::SdkStream;

namespace {

// Several errors share a status, so a caller cannot tell a wrong type from an unknown entry: both
// become QVI_ERR_INVALID_PARAMETER. A value outside the range is QVI_ERR_INVALID_VALUE instead.
qviErr toStatus(CamSim::FeatureError error)
{
    using CamSim::FeatureError;
    switch (error) {
    case FeatureError::None:
        return QVI_ERR_SUCCESS;
    case FeatureError::NotFound:
        return QVI_ERR_NOT_FOUND;
    case FeatureError::WrongType:
        return QVI_ERR_INVALID_PARAMETER;
    case FeatureError::OutOfRange:
        return QVI_ERR_INVALID_VALUE;
    case FeatureError::NotAnEntry:
        return QVI_ERR_INVALID_PARAMETER;
    case FeatureError::NotWritable:
        return QVI_ERR_NO_ACCESS;
    case FeatureError::NotReadable:
        return QVI_ERR_NO_ACCESS;
    case FeatureError::Refused:
        return QVI_ERR_UNKNOWN; // replaced by the feature's own status
    }
    return QVI_ERR_UNKNOWN;
}

// Runs a feature access on the features of (handle, module); a refused write answers the
// status the camera was configured with.
template <typename Access>
qviErr withFeatures(uint64_t handle, int32_t module, const char* name, Access access)
{
    // Tested first because a std::string must not be built from a null pointer; a null name
    // therefore wins over a bad handle.
    if (name == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    std::shared_ptr<CamSim::FeatureProvider> provider;
    if (const qviErr status = SdkSession::instance().features(handle, module, provider)) {
        return status;
    }
    const CamSim::FeatureError error = access(*provider, std::string(name));
    if (error == CamSim::FeatureError::Refused) {
        // The error value carries no status, so the feature is described again to read its
        // refusal. Without one, toStatus answers QVI_ERR_UNKNOWN.
        CamSim::Feature feature;
        if (provider->describe(name, feature) == CamSim::FeatureError::None && feature.refusal) {
            return static_cast<qviErr>(*feature.refusal);
        }
    }
    return toStatus(error);
}

// A feature access that answers through out; no place for the answer is a bad parameter.
template <typename Out, typename Access>
qviErr withFeaturesInto(uint64_t handle, int32_t module, const char* name, Out* out, Access access)
{
    // Checked before the name and the handle, so the lambda below can bind *out to a reference.
    if (out == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    // Capturing access by reference works because withFeatures calls the lambda before it returns.
    return withFeatures(handle, module, name, [out, &access](CamSim::FeatureProvider& f, const std::string& n) {
        return access(f, n, *out);
    });
}

// Describes an enumeration feature; any other type is the wrong type.
CamSim::FeatureError describeEnumeration(CamSim::FeatureProvider& provider, const std::string& name,
                                         CamSim::Feature& feature)
{
    // The provider's own error, such as NotFound, passes through; the type is looked at only after
    // a successful describe.
    const CamSim::FeatureError error = provider.describe(name, feature);
    if (error == CamSim::FeatureError::None && feature.type != CamSim::FeatureType::Enumeration) {
        return CamSim::FeatureError::WrongType;
    }
    return error;
}

using StreamLookup = qviErr (SdkSession::*)(uint64_t, std::shared_ptr<SdkStream>&);

// Runs an action on the stream that lookup finds for handle; the lookup's status otherwise.
template <typename Action>
qviErr withStream(StreamLookup lookup, uint64_t handle, Action action)
{
    // This shared_ptr keeps the stream alive until action returns, even if another thread closes
    // the stream and the session drops it meanwhile.
    std::shared_ptr<SdkStream> stream;
    if (const qviErr status = (SdkSession::instance().*lookup)(handle, stream)) {
        return status;
    }
    return action(*stream);
}

// The code tells the caller which value fields of a parameter record count: Float fills the Flt
// fields, while Integer, Bool and Enumeration fill the Int ones.
int32_t typeCode(CamSim::FeatureType type)
{
    switch (type) {
    case CamSim::FeatureType::String:
        return QVI_FEATURE_TYPE_STRING;
    case CamSim::FeatureType::Bool:
        return QVI_FEATURE_TYPE_BOOL;
    case CamSim::FeatureType::Enumeration:
        return QVI_FEATURE_TYPE_ENUM;
    case CamSim::FeatureType::Integer:
        return QVI_FEATURE_TYPE_INT;
    case CamSim::FeatureType::Float:
        return QVI_FEATURE_TYPE_FLOAT;
    }
    return 0;
}

// The codes combine as bits: 1 for read, 2 for write and 3 for both.
int32_t accessCode(CamSim::Access access)
{
    switch (access) {
    case CamSim::Access::ReadOnly:
        return 1;
    case CamSim::Access::WriteOnly:
        return 2;
    case CamSim::Access::ReadWrite:
        return 3;
    }
    return 0;
}

// An entry is reported with access mode 3, the ReadWrite code of accessCode, whatever the access
// of its feature.
void fillEntry(qviEnumValue& record, const std::string& featureName, const CamSim::EnumEntry& entry)
{
    // Zeroing first means that nothing from the caller's old record survives in fields that are
    // not set here.
    std::memset(&record, 0, sizeof record);
    record.type = QVI_FEATURE_TYPE_ENUM;
    record.accessMode = 3;
    record.valueInt = entry.value;
    QV::copyText(record.featureName, featureName);
    QV::copyText(record.entryName, entry.name);
    QV::copyText(record.displayText, entry.displayName);
}

// Fills the fields shared by all types, then those of the feature's own type. A field left at zero
// does not mean a limit of zero: a Bool has no minimum or maximum set, and a String gets no value
// at all, so its text must be read with qviGetFeatureString.
void fillParameter(qviFeatureParameter& record, const CamSim::Feature& feature)
{
    std::memset(&record, 0, sizeof record);
    record.type = typeCode(feature.type);
    record.accessMode = accessCode(feature.access);
    QV::copyText(record.featureName, feature.name);
    switch (feature.type) {
    case CamSim::FeatureType::Integer:
        record.valueInt = feature.intValue;
        record.incrementInt = feature.intIncrement;
        record.minimumInt = feature.intMin;
        record.maximumInt = feature.intMax;
        break;
    case CamSim::FeatureType::Float:
        record.valueFlt = feature.floatValue;
        record.incrementFlt = feature.floatIncrement;
        record.minimumFlt = feature.floatMin;
        record.maximumFlt = feature.floatMax;
        break;
    case CamSim::FeatureType::Bool:
        record.valueInt = feature.boolValue ? 1 : 0;
        break;
    case CamSim::FeatureType::Enumeration:
        // With no current entry, valueInt stays 0 and both texts stay zeroed; valueInt alone
        // cannot tell this from an entry whose value is 0.
        if (const CamSim::EnumEntry* entry = feature.currentEntry()) {
            record.valueInt = entry->value;
            QV::copyText(record.entryName, entry->name);
            QV::copyText(record.displayText, entry->displayName);
        }
        // For an enumeration the limits are entry indexes, not values. With three entries valued
        // 10, 20 and 30 and the second one current, valueInt is 20, the minimum 0 and the maximum
        // 2.
        record.minimumInt = 0;
        // The cast comes before the subtraction, so an empty list gives -1 instead of wrapping
        // around as an unsigned size.
        record.maximumInt = static_cast<int64_t>(feature.entries.size()) - 1;
        break;
    case CamSim::FeatureType::String:
        break;
    }
}

// Shared by qviWaitForEvent and qviGetNextImage. The event handle picks the stream and is also
// stored in the image record, so the holder can see which registration delivered it.
qviErr waitForImage(uint64_t eventHandle, uint32_t timeoutMs, qviImage** image)
{
    if (image == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    const qviErr status = withStream(&SdkSession::eventStream, eventHandle, [&](SdkStream& stream) {
        return stream.waitImage(eventHandle, timeoutMs, image);
    });
    // Reported for whatever status came back, timeouts included; a null image returns earlier and
    // is not reported.
    SdkSession::instance().waitReturned(eventHandle);
    return status;
}

// No exception leaves the SDK: a failed allocation answers its out-of-memory status, a thread
// or lock the system refuses its exhausted-resources status. Called in a catch handler.
qviErr failedCall() noexcept
{
    try {
        // Rethrows the exception being handled so that its type can be matched. With none being
        // handled, a bare throw ends the program through std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        return QVI_ERR_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return QVI_ERR_OUT_OF_MEMORY;
    } catch (const std::system_error&) {
        return QVI_ERR_RESOURCE_EXHAUSTED;
    } catch (...) {
        return QVI_ERR_UNKNOWN;
    }
}

} // namespace

extern "C" {

// The arguments are unnamed and ignored. The function try block, here and on the other entry
// points, turns an exception into a status, since none may cross into a C caller.
qviErr qviInit(uint32_t, uint32_t, uint32_t)
try {
    return SdkSession::instance().init();
} catch (...) {
    return failedCall();
}

qviErr qviClose()
try {
    SdkSession::instance().close();
    return QVI_ERR_SUCCESS;
} catch (...) {
    return failedCall();
}

qviErr qviGetLibraryVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build, uint32_t* revision)
try {
    // All five pointers are tested before the first write, so a failed call leaves the outputs
    // untouched.
    if (major == nullptr || minor == nullptr || patch == nullptr || build == nullptr || revision == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    *major = 8;
    *minor = 1;
    *patch = 0;
    *build = 0;
    *revision = 1;
    return QVI_ERR_SUCCESS;
} catch (...) {
    return failedCall();
}

qviErr qviDiscoverDevices(qviDeviceList* list, uint32_t capacity, uint32_t, uint32_t, bool)
try {
    return SdkSession::instance().discover(list, capacity);
} catch (...) {
    return failedCall();
}

qviErr qviGetDeviceInfo(uint32_t index, qviDeviceInfo* info)
try {
    return SdkSession::instance().deviceInfo(index, info);
} catch (...) {
    return failedCall();
}

qviErr qviOpenDevice(const qviDeviceInfo* info, const char* address, uint64_t* deviceHandle, uint32_t, uint32_t)
try {
    return SdkSession::instance().openDevice(info, address, deviceHandle);
} catch (...) {
    return failedCall();
}

qviErr qviCloseDevice(uint64_t deviceHandle)
try {
    return SdkSession::instance().closeDevice(deviceHandle);
} catch (...) {
    return failedCall();
}

// The module says what the handle is: 3 for a device, 5 for a stream. The checks run in the order
// value, name, then handle lookup.
qviErr qviGetFeatureInt(uint64_t handle, const char* name, int64_t* value, int32_t module)
try {
    return withFeaturesInto(
        handle, module, name, value,
        [](CamSim::FeatureProvider& f, const std::string& n, int64_t& v) { return f.getInt(n, v); });
} catch (...) {
    return failedCall();
}

qviErr qviGetFeatureFloat(uint64_t handle, const char* name, double* value, int32_t module)
try {
    return withFeaturesInto(
        handle, module, name, value,
        [](CamSim::FeatureProvider& f, const std::string& n, double& v) { return f.getFloat(n, v); });
} catch (...) {
    return failedCall();
}

// size goes in as the capacity of buffer and comes out as the bytes needed, terminator included.
// Passing a real buffer with *size 0 asks for the length; a null buffer is rejected even then.
qviErr qviGetFeatureString(uint64_t handle, const char* name, char* buffer, uint64_t* size, int32_t module)
try {
    if (buffer == nullptr || size == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    // The text is fetched into a local string first, so buffer is untouched until its capacity is
    // known to suffice.
    std::string text;
    const qviErr status = withFeatures(handle, module, name, [&text](CamSim::FeatureProvider& f, const std::string& n) {
        return f.getString(n, text);
    });
    if (status != QVI_ERR_SUCCESS) {
        return status;
    }
    const uint64_t needed = text.size() + 1;
    // For a text of 5 characters needed is 6: a *size of 5 fails and is set to 6, while a *size of
    // 6 or more succeeds.
    if (needed > *size) {
        *size = needed;
        return QVI_ERR_WRONG_BUFFER_SIZE;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return QVI_ERR_SUCCESS;
} catch (...) {
    return failedCall();
}

qviErr qviGetFeatureEnum(uint64_t handle, const char* name, qviEnumValue* value, int32_t module)
try {
    return withFeaturesInto(handle, module, name, value,
                            [](CamSim::FeatureProvider& f, const std::string& n, qviEnumValue& record) {
                                CamSim::EnumEntry entry;
                                const CamSim::FeatureError error = f.getEntry(n, entry);
                                if (error == CamSim::FeatureError::None) {
                                    fillEntry(record, n, entry);
                                }
                                return error;
                            });
} catch (...) {
    return failedCall();
}

qviErr qviGetFeatureParameter(uint64_t handle, const char* name, qviFeatureParameter* parameter, int32_t module)
try {
    return withFeaturesInto(handle, module, name, parameter,
                            [](CamSim::FeatureProvider& f, const std::string& n, qviFeatureParameter& record) {
                                CamSim::Feature feature;
                                const CamSim::FeatureError error = f.describe(n, feature);
                                if (error == CamSim::FeatureError::None) {
                                    fillParameter(record, feature);
                                }
                                return error;
                            });
} catch (...) {
    return failedCall();
}

qviErr qviSetFeatureInt(uint64_t handle, const char* name, int64_t value, int32_t module)
try {
    return withFeatures(handle, module, name,
                        [value](CamSim::FeatureProvider& f, const std::string& n) { return f.setInt(n, value); });
} catch (...) {
    return failedCall();
}

qviErr qviSetFeatureFloat(uint64_t handle, const char* name, double value, int32_t module)
try {
    return withFeatures(handle, module, name,
                        [value](CamSim::FeatureProvider& f, const std::string& n) { return f.setFloat(n, value); });
} catch (...) {
    return failedCall();
}

qviErr qviSetFeatureBool(uint64_t handle, const char* name, bool value, int32_t module)
try {
    return withFeatures(handle, module, name,
                        [value](CamSim::FeatureProvider& f, const std::string& n) { return f.setBool(n, value); });
} catch (...) {
    return failedCall();
}

qviErr qviSetFeatureEnum(uint64_t handle, const char* name, const char* entry, int32_t module)
try {
    // Tested here because the lambda hands the pointer on as it is; withFeatures checks name only.
    if (entry == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    return withFeatures(handle, module, name,
                        [entry](CamSim::FeatureProvider& f, const std::string& n) { return f.setEntry(n, entry); });
} catch (...) {
    return failedCall();
}

// The count is the exclusive upper bound for the index of qviGetFeatureEnumEntryByIndex: a count
// of 3 allows indexes 0 to 2. A feature that is not an enumeration answers
// QVI_ERR_INVALID_PARAMETER and leaves count unset.
qviErr qviGetFeatureEnumEntryCount(uint64_t handle, const char* name, uint32_t* count, int32_t module)
try {
    return withFeaturesInto(handle, module, name, count,
                            [](CamSim::FeatureProvider& f, const std::string& n, uint32_t& entries) {
                                CamSim::Feature feature;
                                const CamSim::FeatureError error = describeEnumeration(f, n, feature);
                                if (error == CamSim::FeatureError::None) {
                                    entries = static_cast<uint32_t>(feature.entries.size());
                                }
                                return error;
                            });
} catch (...) {
    return failedCall();
}

qviErr qviGetFeatureEnumEntryByIndex(uint64_t handle, const char* name, uint32_t index, qviEnumValue* entry,
                                     int32_t module)
try {
    return withFeaturesInto(handle, module, name, entry,
                            [index](CamSim::FeatureProvider& f, const std::string& n, qviEnumValue& record) {
                                CamSim::Feature feature;
                                CamSim::FeatureError error = describeEnumeration(f, n, feature);
                                // An index past the end is reported as WrongType, which toStatus
                                // turns into QVI_ERR_INVALID_PARAMETER. With 3 entries, index 3
                                // fails; the entry is read only after this test.
                                if (error == CamSim::FeatureError::None && index >= feature.entries.size()) {
                                    error = CamSim::FeatureError::WrongType;
                                }
                                if (error == CamSim::FeatureError::None) {
                                    fillEntry(record, n, feature.entries[index]);
                                }
                                return error;
                            });
} catch (...) {
    return failedCall();
}

qviErr qviCreateDataStream(uint64_t deviceHandle, uint32_t streamIndex, uint64_t* streamHandle, uint32_t bufferCount,
                           uint32_t)
try {
    return SdkSession::instance().createStream(deviceHandle, streamIndex, bufferCount, streamHandle);
} catch (...) {
    return failedCall();
}

qviErr qviCloseDataStream(uint64_t streamHandle)
try {
    return SdkSession::instance().closeStream(streamHandle);
} catch (...) {
    return failedCall();
}

// The handle returned here, not the stream handle, is what qviWaitForEvent and qviGetNextImage
// expect; qviReleaseImage takes the stream handle.
qviErr qviRegisterEvent(uint64_t streamHandle, int32_t eventKind, uint64_t* eventHandle, int32_t)
try {
    return SdkSession::instance().registerEvent(streamHandle, eventKind, eventHandle);
} catch (...) {
    return failedCall();
}

qviErr qviUnregisterEvent(uint64_t eventHandle)
try {
    return SdkSession::instance().unregisterEvent(eventHandle);
} catch (...) {
    return failedCall();
}

qviErr qviWaitForEvent(uint64_t eventHandle, uint32_t timeoutMs, qviImage** image)
try {
    return waitForImage(eventHandle, timeoutMs, image);
} catch (...) {
    return failedCall();
}

qviErr qviGetNextImage(uint64_t eventHandle, qviImage** image, uint32_t timeoutMs)
try {
    return waitForImage(eventHandle, timeoutMs, image);
} catch (...) {
    return failedCall();
}

qviErr qviReleaseImage(uint64_t streamHandle, qviImage* image)
try {
    if (image == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    // The stream compares image with its own records, so an image from another stream answers
    // QVI_ERR_INVALID_BUFFER and no buffer is given back.
    return withStream(&SdkSession::stream, streamHandle, [image](SdkStream& stream) { return stream.release(image); });
} catch (...) {
    return failedCall();
}

qviErr qviStartAcquisition(uint64_t deviceHandle, int64_t mode)
try {
    // Rejects 0 and negative counts other than the continuous mode before the device is looked up.
    // A mode of 5, for example, asks for five images.
    if (mode != QVI_ACQUISITION_CONTINUOUS && mode < 1) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    // Acquisition is started through the device handle, so a stream must have been created first;
    // without one the lookup answers QVI_ERR_INVALID_STATE. Starting while the generator is still
    // running gives the same status.
    return withStream(&SdkSession::deviceStream, deviceHandle,
                      [mode](SdkStream& stream) { return stream.start(mode); });
} catch (...) {
    return failedCall();
}

// Unlike qviAbortAcquisition, this does not discard images already queued, and a device without a
// stream answers QVI_ERR_INVALID_STATE.
qviErr qviStopAcquisition(uint64_t deviceHandle)
try {
    return withStream(&SdkSession::deviceStream, deviceHandle, [](SdkStream& stream) {
        stream.stop();
        return QVI_ERR_SUCCESS;
    });
} catch (...) {
    return failedCall();
}

qviErr qviAbortAcquisition(uint64_t deviceHandle)
try {
    const qviErr status = withStream(&SdkSession::deviceStream, deviceHandle, [](SdkStream& stream) {
        stream.abort();
        return QVI_ERR_SUCCESS;
    });
    // The action itself reports no failure, so this status can come from the lookup alone. Other
    // lookup errors still reach the caller.
    return status == QVI_ERR_INVALID_STATE ? QVI_ERR_SUCCESS : status; // no stream: nothing to abort
} catch (...) {
    return failedCall();
}

qviErr qviGetAcquisitionStatistics(uint64_t streamHandle, qviAcquisitionStatistics* statistics)
try {
    if (statistics == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    // Reads the counters without the stream's control mutex, so it does not wait for a start or
    // stop in progress.
    return withStream(&SdkSession::stream, streamHandle, [statistics](SdkStream& stream) {
        stream.statistics(*statistics);
        return QVI_ERR_SUCCESS;
    });
} catch (...) {
    return failedCall();
}

} // extern "C"
