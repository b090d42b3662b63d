/*
 * Models one simulated camera as a table of named features built from its CameraConfig. Reads and
 * writes go through the table under one mutex, and a successful write then updates what depends on
 * it: the payload size after an integer or enumeration write, the line time and line rate after a
 * write to either. The acquisition side takes a FrameSetup, a snapshot of geometry, format,
 * pattern, packet size and frame period. A camera set may omit features, so each computation here
 * falls back to a configured value or skips a feature it does not find.
 */
#include "camsim/Camera.h"

#include <algorithm>
#include <cmath>

namespace CamSim {

namespace {

constexpr double microsecondsPerSecond = 1000000.0;

Feature intFeature(const std::string& name, const Range<int64_t>& range, int64_t increment,
                   Access access = Access::ReadWrite)
{
    Feature f;
    f.name = name;
    f.type = FeatureType::Integer;
    f.access = access;
    f.intValue = range.value;
    f.intMin = range.min;
    f.intMax = range.max;
    f.intIncrement = increment;
    return f;
}

Feature floatFeature(const std::string& name, const Range<double>& range, Access access = Access::ReadWrite)
{
    Feature f;
    f.name = name;
    f.type = FeatureType::Float;
    f.access = access;
    f.floatValue = range.value;
    f.floatMin = range.min;
    f.floatMax = range.max;
    return f;
}

Feature textFeature(const std::string& name, const std::string& value)
{
    Feature f;
    f.name = name;
    f.type = FeatureType::String;
    f.access = Access::ReadOnly;
    f.stringValue = value;
    return f;
}

Feature enumFeature(const std::string& name, std::vector<EnumEntry> entries, const std::string& current)
{
    Feature f;
    f.name = name;
    f.type = FeatureType::Enumeration;
    f.entries = std::move(entries);
    // If no entry is called current, entryIndex keeps its default.
    for (std::size_t i = 0; i < f.entries.size(); ++i) {
        if (f.entries[i].name == current) {
            f.entryIndex = i;
        }
    }
    return f;
}

// Entries valued by their position.
std::vector<EnumEntry> indexedEntries(const std::vector<std::pair<std::string, std::string>>& names)
{
    std::vector<EnumEntry> entries;
    for (const auto& [name, display] : names) {
        // The size before the insertion is the position of the new entry, so OFF, DSNU and PRNU
        // get 0, 1 and 2.
        entries.push_back({name, display, static_cast<int64_t>(entries.size())});
    }
    return entries;
}

std::string patternDisplayName(const std::string& name)
{
    if (name == "GreyHorizontalRamp") {
        return "Grey Horizontal Ramp";
    }
    if (name == "GreyHorizontalRampMoving") {
        return "Grey Horizontal Ramp Moving";
    }
    return name;
}

TestPattern patternOf(const std::string& name)
{
    if (name == "GreyHorizontalRamp") {
        return TestPattern::GreyHorizontalRamp;
    }
    if (name == "GreyHorizontalRampMoving") {
        return TestPattern::GreyHorizontalRampMoving;
    }
    // Every name other than the two ramps ends here, "Off" among them.
    return TestPattern::Off;
}

} // namespace

uint64_t FrameSetup::packetsPerFrame() const
{
    const std::size_t perPacket = packetPayload();
    // Rounds up, since a last, partly filled packet counts as one: 3000 bytes at 1400 per packet
    // give (3000 + 1399) / 1400 = 3. Without room for payload the count is 0 instead of a division
    // by zero.
    return perPacket == 0 ? 0 : (payloadSize + perPacket - 1) / perPacket;
}

std::size_t FrameSetup::packetPayload() const
{
    // The comparison comes before the subtraction because a negative difference would turn into a
    // huge std::size_t.
    return packetSize > packetHeaderBytes ? static_cast<std::size_t>(packetSize - packetHeaderBytes) : 0;
}

Camera::Camera(CameraConfig config) : m_config(std::move(config))
{
    buildFeatures();
}

void Camera::buildFeatures()
{
    m_features.add(intFeature("Width", m_config.width, m_config.widthIncrement));
    m_features.add(intFeature("Height", m_config.height, m_config.heightIncrement));
    // The pointers from find need no check here: both features were added just above, and
    // omissions are applied only at the end of buildFeatures.
    for (const char* name : {"Width", "Height"}) {
        m_features.find(name)->lockedWhileAcquiring = true;
    }
    std::vector<EnumEntry> formats;
    for (const auto& name : m_config.pixelFormats) {
        const auto format = findPixelFormat(name);
        // The entry's value is the code of the pixel format, or 0 for a name that findPixelFormat
        // does not know.
        formats.push_back({name, name, static_cast<int64_t>(format ? format->code : 0)});
    }
    Feature pixelFormat = enumFeature("PixelFormat", std::move(formats), m_config.pixelFormat);
    pixelFormat.lockedWhileAcquiring = true;
    m_features.add(std::move(pixelFormat));
    // Starts at 0 and gets its real value from updatePayloadSize, once width, height and format
    // are in place.
    m_features.add(intFeature("PayloadSize", {0, 0, INT64_MAX}, 1, Access::ReadOnly));
    addTimingFeatures();
    addControlFeatures();
    addDeviceInfoFeatures();
    // Has to follow all the additions, or a feature added later would escape its omission or
    // refusal. The payload size comes last and is computed from what is left.
    applyOmissionsAndRefusals(m_features);
    updatePayloadSize();
}

void Camera::addTimingFeatures()
{
    m_features.add(floatFeature("ExposureTime", m_config.exposureTime));
    // An area camera is timed by its frame rate and gets none of the line features below; a
    // line-scan camera gets no frame rate.
    if (m_config.profile == Profile::Area) {
        m_features.add(floatFeature("AcquisitionFrameRate", m_config.frameRate));
        return;
    }
    const Range<double>& line = m_config.lineTime;
    m_features.add(floatFeature("AcquisitionLineTime", line));
    // Value, minimum and maximum are all the shortest line time, as this feature only reports that
    // limit.
    m_features.add(floatFeature("AcquisitionLineTimeMin", {line.min, line.min, line.min}, Access::ReadOnly));
    // The bounds change places because the rate is the inverse of the time: line times from 10 to
    // 1000 us give rates from 1000 to 100000 Hz.
    m_features.add(
        floatFeature("AcquisitionLineRate", {microsecondsPerSecond / line.value, microsecondsPerSecond / line.max,
                                             microsecondsPerSecond / line.min}));
}

void Camera::addControlFeatures()
{
    m_features.add(intFeature("GevSCPSPacketSize", m_config.packetSize, packetSizeIncrement));
    m_features.add(intFeature("GevHeartbeatTimeout", m_config.heartbeatTimeout, 1));
    std::vector<EnumEntry> patterns;
    for (const auto& name : m_config.testPatterns) {
        patterns.push_back({name, patternDisplayName(name), static_cast<int64_t>(patternOf(name))});
    }
    m_features.add(enumFeature("TestPattern", std::move(patterns), m_config.testPattern));
    m_features.add(enumFeature(
        "ImageCalibrationMode",
        indexedEntries({{"OFF", "Off"}, {"ImageCalibrationModeDSNU", "DSNU"}, {"ImageCalibrationModePRNU", "PRNU"}}),
        "OFF"));
    m_features.add(floatFeature("ImageCalibrationLineDistance", {10.0, 0.0, 1000.0}));
    m_features.add(enumFeature("InfoBlockMode", indexedEntries({{"Off", "Off"}, {"On", "On"}}), "Off"));
    m_features.add(enumFeature(
        "UserSetSelector",
        indexedEntries({{"Default", "Default"}, {"UserSet1", "User Set 1"}, {"UserSet2", "User Set 2"}}), "Default"));
}

void Camera::addDeviceInfoFeatures()
{
    m_features.add(textFeature("DeviceVendorName", m_config.vendor));
    m_features.add(textFeature("DeviceModelName", m_config.name));
    m_features.add(textFeature("DeviceSerialNumber", m_config.identifier));
    m_features.add(textFeature("DeviceFPGAVersion", m_config.fpgaVersion));
    m_features.add(textFeature("DeviceFirmwareVersion", m_config.firmwareVersion));
    m_features.add(textFeature("DevicePackageVersion", m_config.packageVersion));
    m_features.add(textFeature("DeviceSensorFileVersion", m_config.sensorFileVersion));
    Feature consistency;
    consistency.name = "DevicePackageConsistency";
    consistency.type = FeatureType::Bool;
    consistency.access = Access::ReadOnly;
    consistency.boolValue = m_config.packageConsistent;
    m_features.add(std::move(consistency));
}

void Camera::applyOmissionsAndRefusals(FeatureTable& table) const
{
    for (const auto& name : m_config.omittedFeatures) {
        table.remove(name);
    }
    // This runs on the camera's table and on the stream tables alike, so a status for a feature of
    // the other table finds nothing here and is passed over.
    for (const auto& [name, status] : m_config.writeStatus) {
        if (Feature* feature = table.find(name)) {
            feature->refusal = status;
        }
    }
}

// Builds a new table on every call, so a write to one stream's features does not show in
// another's. It takes no lock because it reads only m_config, which the code here sets in the
// constructor alone.
FeatureTable Camera::streamFeatures() const
{
    FeatureTable table;
    Feature enable;
    enable.name = "EnableFilterDriver";
    enable.type = FeatureType::Bool;
    table.add(std::move(enable));
    table.add(textFeature("FilterDriverVersion", "2.4.1.0"));
    applyOmissionsAndRefusals(table);
    return table;
}

// Expects m_mutex to be held by the caller, except in the constructor, where no other thread can
// know the object yet. An omitted width, height or format counts with its configured value: 4096 x
// 1024 pixels of one byte give 4194304.
void Camera::updatePayloadSize()
{
    Feature* payload = m_features.find("PayloadSize");
    if (payload == nullptr) {
        return;
    }
    const Feature* width = m_features.find("Width");
    const Feature* height = m_features.find("Height");
    const Feature* format = m_features.find("PixelFormat");
    const int64_t w = width ? width->intValue : m_config.width.value;
    const int64_t h = height ? height->intValue : m_config.height.value;
    std::string name = m_config.pixelFormat;
    if (format != nullptr && format->currentEntry() != nullptr) {
        name = format->currentEntry()->name;
    }
    const auto info = findPixelFormat(name);
    payload->intValue = w * h * (info ? info->bytesPerPixel() : 1);
}

FeatureError Camera::getInt(const std::string& name, int64_t& value) const
{
    std::lock_guard lock(m_mutex);
    return m_features.getInt(name, value);
}

FeatureError Camera::getFloat(const std::string& name, double& value) const
{
    std::lock_guard lock(m_mutex);
    return m_features.getFloat(name, value);
}

FeatureError Camera::getBool(const std::string& name, bool& value) const
{
    std::lock_guard lock(m_mutex);
    return m_features.getBool(name, value);
}

FeatureError Camera::getString(const std::string& name, std::string& value) const
{
    std::lock_guard lock(m_mutex);
    return m_features.getString(name, value);
}

FeatureError Camera::getEntry(const std::string& name, EnumEntry& entry) const
{
    std::lock_guard lock(m_mutex);
    return m_features.getEntry(name, entry);
}

FeatureError Camera::describe(const std::string& name, Feature& feature) const
{
    std::lock_guard lock(m_mutex);
    return m_features.describe(name, feature);
}

FeatureError Camera::setInt(const std::string& name, int64_t value)
{
    std::lock_guard lock(m_mutex);
    const FeatureError error = m_features.setInt(name, value, m_acquiring);
    // Runs after every accepted integer write rather than for Width and Height by name; for other
    // features it arrives at the same size again.
    if (error == FeatureError::None) {
        updatePayloadSize();
    }
    return error;
}

FeatureError Camera::setFloat(const std::string& name, double value)
{
    std::lock_guard lock(m_mutex);
    const FeatureError error = m_features.setFloat(name, value, m_acquiring);
    if (error != FeatureError::None) {
        return error;
    }
    // The table has stored only the feature that was written. Both names lead to setLineTime,
    // which then sets the pair: a rate of 20000 Hz becomes a line time of 50 us.
    if (name == "AcquisitionLineRate") {
        setLineTime(microsecondsPerSecond / value);
    } else if (name == "AcquisitionLineTime") {
        setLineTime(value);
    }
    return FeatureError::None;
}

// Keeps line time and line rate inverse to each other; a camera with a fixed line time
// accepts the write and ends at its fixed value.
void Camera::setLineTime(double lineTime)
{
    // A fixed value of 0.0 means that the line time can be changed.
    if (m_config.lineTimeFixed > 0.0) {
        lineTime = m_config.lineTimeFixed;
    }
    // A line time that comes from a rate has been through two divisions, and rounding can leave it
    // just outside the limits.
    lineTime = std::clamp(lineTime, m_config.lineTime.min, m_config.lineTime.max);
    // Either feature may be omitted, so each one is updated only if it is there.
    if (Feature* time = m_features.find("AcquisitionLineTime")) {
        time->floatValue = lineTime;
    }
    if (Feature* rate = m_features.find("AcquisitionLineRate")) {
        rate->floatValue = microsecondsPerSecond / lineTime;
    }
}

FeatureError Camera::setBool(const std::string& name, bool value)
{
    std::lock_guard lock(m_mutex);
    return m_features.setBool(name, value, m_acquiring);
}

FeatureError Camera::setEntry(const std::string& name, const std::string& entry)
{
    std::lock_guard lock(m_mutex);
    const FeatureError error = m_features.setEntry(name, entry, m_acquiring);
    if (error == FeatureError::None) {
        // A new PixelFormat can change the bytes per pixel and with them the payload.
        updatePayloadSize();
    }
    return error;
}

void Camera::setAcquiring(bool acquiring)
{
    std::lock_guard lock(m_mutex);
    m_acquiring = acquiring;
}

bool Camera::acquiring() const
{
    std::lock_guard lock(m_mutex);
    return m_acquiring;
}

std::chrono::nanoseconds Camera::framePeriod() const
{
    std::lock_guard lock(m_mutex);
    // The computation is kept apart from the locking because frameSetup needs it too and holds
    // m_mutex at that point.
    return framePeriodLocked();
}

// A feature the camera lacks still has the camera set's value inside the camera.
double Camera::floatOr(const char* name, double fallback) const
{
    const Feature* feature = m_features.find(name);
    return feature != nullptr ? feature->floatValue : fallback;
}

// The line time of a line-scan camera: its own feature, else the inverse of its line rate
// (a line-rate camera), else the camera set's line time.
double Camera::lineTimeLocked() const
{
    // The order matters for a camera with omissions: with both features present they agree through
    // setLineTime, and with only the rate left, 20000 Hz gives 50 us.
    if (const Feature* time = m_features.find("AcquisitionLineTime")) {
        return time->floatValue;
    }
    if (const Feature* rate = m_features.find("AcquisitionLineRate")) {
        return microsecondsPerSecond / rate->floatValue;
    }
    return m_config.lineTimeFixed > 0.0 ? m_config.lineTimeFixed : m_config.lineTime.value;
}

std::chrono::nanoseconds Camera::framePeriodLocked() const
{
    double periodUs = 0.0;
    if (m_config.profile == Profile::LineScan) {
        const Feature* height = m_features.find("Height");
        // A frame lasts as long as all its lines: 50 us x 1024 lines are 51200 us.
        periodUs = lineTimeLocked() * static_cast<double>(height ? height->intValue : m_config.height.value);
    } else {
        periodUs = floatOr("ExposureTime", m_config.exposureTime.value);
        if (const Feature* rate = m_features.find("AcquisitionFrameRate")) {
            // The slower of the two limits decides. An exposure of 10000 us at 50 Hz gives 20000
            // us per frame, and at 200 Hz it gives 10000 us, since a frame cannot be shorter than
            // its exposure.
            periodUs = std::max(periodUs, microsecondsPerSecond / rate->floatValue);
        }
    }
    // The camera set keeps every period in this range; the clamp only guards the conversion.
    periodUs = std::clamp(periodUs, shortestFramePeriodUs, longestFramePeriodUs);
    // Microseconds become whole nanoseconds, rounded to the nearest.
    return std::chrono::nanoseconds(std::llround(periodUs * 1000.0));
}

FrameSetup Camera::frameSetup() const
{
    // One lock spans the whole snapshot, so width, pitch, payload and period belong to the same
    // state even while another thread writes features.
    std::lock_guard lock(m_mutex);
    FrameSetup setup;
    const Feature* width = m_features.find("Width");
    const Feature* height = m_features.find("Height");
    setup.width = static_cast<uint32_t>(width ? width->intValue : m_config.width.value);
    setup.height = static_cast<uint32_t>(height ? height->intValue : m_config.height.value);
    std::string formatName = m_config.pixelFormat;
    if (const Feature* format = m_features.find("PixelFormat"); format && format->currentEntry()) {
        formatName = format->currentEntry()->name;
    }
    // A format name that is not known falls back to the first supported format, so the setup has a
    // usable pixel size in any case.
    setup.format = findPixelFormat(formatName).value_or(supportedPixelFormats().front());
    // The camera set keeps every line within 32 bits.
    setup.linePitch = static_cast<uint32_t>(uint64_t{setup.width} * setup.format.bytesPerPixel());
    // The cast comes before the product; two 32-bit factors would otherwise be multiplied in 32
    // bits and could wrap.
    setup.payloadSize = static_cast<std::size_t>(setup.linePitch) * setup.height;
    // Without the feature, the pattern stays at the default of FrameSetup.
    if (const Feature* pattern = m_features.find("TestPattern"); pattern && pattern->currentEntry()) {
        setup.pattern = patternOf(pattern->currentEntry()->name);
    }
    setup.period = framePeriodLocked();
    const Feature* packet = m_features.find("GevSCPSPacketSize");
    setup.packetSize = packet ? packet->intValue : m_config.packetSize.value;
    setup.faults = m_config.faults;
    return setup;
}

} // namespace CamSim
