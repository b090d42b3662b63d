// Typed GenICam-style features of the simulated camera and the table that holds them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CamSim {

enum class FeatureType { String, Bool, Enumeration, Integer, Float };
enum class Access { ReadOnly, WriteOnly, ReadWrite };

// Why a feature access failed; each stand-in maps these onto its own status codes.
enum class FeatureError {
    None,
    NotFound,    // no feature of that name
    WrongType,   // the call does not fit the feature's type
    OutOfRange,  // value outside minimum..maximum or off the increment
    NotAnEntry,  // enumeration entry not among the feature's entries
    NotWritable, // read-only, or locked while the camera acquires
    NotReadable, // write-only
    Refused,     // the camera refuses writes with a configured status (Feature::refusal)
};

struct EnumEntry {
    std::string name;        // symbolic name, used to set the feature
    std::string displayName; // text shown to the operator
    int64_t value = 0;       // integer value (the PFNC code for PixelFormat)
};

struct Feature {
    std::string name;
    FeatureType type = FeatureType::Integer;
    Access access = Access::ReadWrite;
    int64_t intValue = 0;
    int64_t intMin = 0;
    int64_t intMax = 0;
    int64_t intIncrement = 1;
    double floatValue = 0.0;
    double floatMin = 0.0;
    double floatMax = 0.0;
    double floatIncrement = 0.0; // 0: any value in range
    bool boolValue = false;
    std::string stringValue;
    std::vector<EnumEntry> entries;
    std::size_t entryIndex = 0;
    // A camera may refuse every write of a feature with a status of its own.
    std::optional<int32_t> refusal;
    // Geometry and format cannot change while frames are being produced.
    bool lockedWhileAcquiring = false;

    const EnumEntry* currentEntry() const;
    const EnumEntry* findEntry(const std::string& entryName) const;
};

// Named features with type-checked, range-checked access. Not thread-safe: the owner locks.
class FeatureTable {
public:
    void add(Feature feature);
    void remove(const std::string& name);
    bool contains(const std::string& name) const;
    const Feature* find(const std::string& name) const;
    Feature* find(const std::string& name);
    std::vector<std::string> names() const;

    FeatureError getInt(const std::string& name, int64_t& value) const;
    FeatureError getFloat(const std::string& name, double& value) const;
    FeatureError getBool(const std::string& name, bool& value) const;
    FeatureError getString(const std::string& name, std::string& value) const;
    FeatureError getEntry(const std::string& name, EnumEntry& entry) const;
    // A copy of the feature's description, or NotFound.
    FeatureError describe(const std::string& name, Feature& feature) const;

    FeatureError setInt(const std::string& name, int64_t value, bool acquiring = false);
    FeatureError setFloat(const std::string& name, double value, bool acquiring = false);
    FeatureError setBool(const std::string& name, bool value, bool acquiring = false);
    FeatureError setEntry(const std::string& name, const std::string& entry, bool acquiring = false);

private:
    const Feature* readable(const std::string& name, FeatureError& error) const;
    Feature* writable(const std::string& name, FeatureType type, bool acquiring, FeatureError& error);

    std::map<std::string, Feature> m_features;
};

// Feature access as the stand-ins see it: a camera's features or a stream's, thread-safe.
class FeatureProvider {
public:
    virtual ~FeatureProvider() = default;
    virtual FeatureError getInt(const std::string& name, int64_t& value) const = 0;
    virtual FeatureError getFloat(const std::string& name, double& value) const = 0;
    virtual FeatureError getBool(const std::string& name, bool& value) const = 0;
    virtual FeatureError getString(const std::string& name, std::string& value) const = 0;
    virtual FeatureError getEntry(const std::string& name, EnumEntry& entry) const = 0;
    // A copy of the feature's description, or NotFound.
    virtual FeatureError describe(const std::string& name, Feature& feature) const = 0;
    virtual FeatureError setInt(const std::string& name, int64_t value) = 0;
    virtual FeatureError setFloat(const std::string& name, double value) = 0;
    virtual FeatureError setBool(const std::string& name, bool value) = 0;
    virtual FeatureError setEntry(const std::string& name, const std::string& entry) = 0;
};

// A feature table behind a lock, without rules between its features (stream features).
class SharedFeatureTable : public FeatureProvider {
public:
    explicit SharedFeatureTable(FeatureTable table) : m_table(std::move(table)) {}

    FeatureError getInt(const std::string& name, int64_t& value) const override;
    FeatureError getFloat(const std::string& name, double& value) const override;
    FeatureError getBool(const std::string& name, bool& value) const override;
    FeatureError getString(const std::string& name, std::string& value) const override;
    FeatureError getEntry(const std::string& name, EnumEntry& entry) const override;
    FeatureError describe(const std::string& name, Feature& feature) const override;
    FeatureError setInt(const std::string& name, int64_t value) override;
    FeatureError setFloat(const std::string& name, double value) override;
    FeatureError setBool(const std::string& name, bool value) override;
    FeatureError setEntry(const std::string& name, const std::string& entry) override;

private:
    mutable std::mutex m_mutex;
    FeatureTable m_table;
};

} // namespace CamSim
