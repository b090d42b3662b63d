/*
 * Keeps named, typed features and applies their access rules, limits and increments on each get
 * and set. In FeatureTable, getters pass through readable and setters through writable; these find
 * the feature and choose the error, and the caller then checks type or value and copies it.
 * Results come back as FeatureError, and an output argument is written only on success.
 * SharedFeatureTable forwards the same calls to one table while holding its mutex, so callers get
 * copies and no pointer into the table.
 */
#include "camsim/Feature.h"

#include <cmath>

namespace CamSim {

// Null when the index is past the end, which includes an enumeration without entries. Callers must
// test for it before using the entry.
const EnumEntry* Feature::currentEntry() const
{
    return entryIndex < entries.size() ? &entries[entryIndex] : nullptr;
}

// Names must match exactly; if two entries share a name, the first wins.
const EnumEntry* Feature::findEntry(const std::string& entryName) const
{
    for (const auto& entry : entries) {
        if (entry.name == entryName) {
            return &entry;
        }
    }
    return nullptr;
}

// A feature already stored under the same name is replaced whole, its current value included.
void FeatureTable::add(Feature feature)
{
    // The key needs its own copy, since the feature is moved into the table together with its
    // name.
    std::string name = feature.name;
    m_features.insert_or_assign(std::move(name), std::move(feature));
}

// Removing a name that is not there does nothing.
void FeatureTable::remove(const std::string& name)
{
    m_features.erase(name);
}

bool FeatureTable::contains(const std::string& name) const
{
    return m_features.count(name) != 0;
}

const Feature* FeatureTable::find(const std::string& name) const
{
    auto it = m_features.find(name);
    return it == m_features.end() ? nullptr : &it->second;
}

Feature* FeatureTable::find(const std::string& name)
{
    auto it = m_features.find(name);
    return it == m_features.end() ? nullptr : &it->second;
}

std::vector<std::string> FeatureTable::names() const
{
    std::vector<std::string> result;
    for (const auto& [name, feature] : m_features) {
        result.push_back(name);
    }
    return result;
}

// Returns null exactly when error is anything but None, so callers need to test only the pointer.
// The type is left to them, because some getters accept more than one.
const Feature* FeatureTable::readable(const std::string& name, FeatureError& error) const
{
    const Feature* feature = find(name);
    if (feature == nullptr) {
        error = FeatureError::NotFound;
    } else if (feature->access == Access::WriteOnly) {
        error = FeatureError::NotReadable;
        feature = nullptr;
    } else {
        error = FeatureError::None;
    }
    return feature;
}

// The first failed test decides the error: a read-only integer written as a float gives WrongType,
// not NotWritable. As in readable, a null result goes with an error other than None. The new value
// is not looked at here; each setter checks that after this has passed.
Feature* FeatureTable::writable(const std::string& name, FeatureType type, bool acquiring, FeatureError& error)
{
    Feature* feature = find(name);
    if (feature == nullptr) {
        error = FeatureError::NotFound;
    } else if (feature->type != type) {
        // Setters need the exact type and do not convert as some getters do: getFloat reads an
        // Integer feature, but setFloat refuses it.
        error = FeatureError::WrongType;
    } else if (feature->access == Access::ReadOnly || (acquiring && feature->lockedWhileAcquiring)) {
        // A feature with lockedWhileAcquiring set is writable again once acquiring is false;
        // ReadOnly holds in both states.
        error = FeatureError::NotWritable;
    } else if (feature->refusal) {
        error = FeatureError::Refused;
    } else {
        error = FeatureError::None;
        return feature;
    }
    return nullptr;
}

// Besides integers, this reads a Bool as 0 or 1 and an enumeration as the number of its current
// entry.
FeatureError FeatureTable::getInt(const std::string& name, int64_t& value) const
{
    FeatureError error = FeatureError::None;
    const Feature* feature = readable(name, error);
    if (feature == nullptr) {
        return error;
    }
    switch (feature->type) {
    case FeatureType::Integer:
        value = feature->intValue;
        return FeatureError::None;
    case FeatureType::Bool:
        value = feature->boolValue ? 1 : 0;
        return FeatureError::None;
    case FeatureType::Enumeration:
        if (const EnumEntry* entry = feature->currentEntry()) {
            value = entry->value;
            return FeatureError::None;
        }
        // The type fits but there is no current entry to take a number from. getString and
        // getEntry report WrongType in the same case.
        return FeatureError::NotReadable;
    default:
        return FeatureError::WrongType;
    }
}

FeatureError FeatureTable::getFloat(const std::string& name, double& value) const
{
    FeatureError error = FeatureError::None;
    const Feature* feature = readable(name, error);
    if (feature == nullptr) {
        return error;
    }
    if (feature->type == FeatureType::Float) {
        value = feature->floatValue;
    } else if (feature->type == FeatureType::Integer) {
        // A double holds integers exactly only up to 2^53 in size; larger ones may be rounded.
        value = static_cast<double>(feature->intValue);
    } else {
        return FeatureError::WrongType;
    }
    return FeatureError::None;
}

FeatureError FeatureTable::getBool(const std::string& name, bool& value) const
{
    FeatureError error = FeatureError::None;
    const Feature* feature = readable(name, error);
    if (feature == nullptr) {
        return error;
    }
    if (feature->type != FeatureType::Bool) {
        return FeatureError::WrongType;
    }
    value = feature->boolValue;
    return FeatureError::None;
}

FeatureError FeatureTable::getString(const std::string& name, std::string& value) const
{
    FeatureError error = FeatureError::None;
    const Feature* feature = readable(name, error);
    if (feature == nullptr) {
        return error;
    }
    if (feature->type == FeatureType::String) {
        value = feature->stringValue;
    } else if (feature->type == FeatureType::Enumeration && feature->currentEntry() != nullptr) {
        // An enumeration reads as the name of its current entry, the same text that setEntry
        // takes.
        value = feature->currentEntry()->name;
    } else {
        return FeatureError::WrongType;
    }
    return FeatureError::None;
}

FeatureError FeatureTable::getEntry(const std::string& name, EnumEntry& entry) const
{
    FeatureError error = FeatureError::None;
    const Feature* feature = readable(name, error);
    if (feature == nullptr) {
        return error;
    }
    if (feature->type != FeatureType::Enumeration || feature->currentEntry() == nullptr) {
        return FeatureError::WrongType;
    }
    entry = *feature->currentEntry();
    return FeatureError::None;
}

// Uses find, not readable, so write-only features can be described too. The caller gets a copy of
// the whole feature, and changing it leaves the table as it was.
FeatureError FeatureTable::describe(const std::string& name, Feature& feature) const
{
    const Feature* found = find(name);
    if (found == nullptr) {
        return FeatureError::NotFound;
    }
    feature = *found;
    return FeatureError::None;
}

FeatureError FeatureTable::setInt(const std::string& name, int64_t value, bool acquiring)
{
    FeatureError error = FeatureError::None;
    Feature* feature = writable(name, FeatureType::Integer, acquiring, error);
    if (feature == nullptr) {
        return error;
    }
    // Both limits are allowed values. This test must come before the distance is taken, which
    // relies on value not being below the minimum.
    if (value < feature->intMin || value > feature->intMax) {
        return FeatureError::OutOfRange;
    }
    // The distance from the minimum always fits 64 unsigned bits, whatever the limits are.
    const uint64_t distance = static_cast<uint64_t>(value) - static_cast<uint64_t>(feature->intMin);
    // Steps count from the minimum, not from zero: with minimum 10 and increment 4, 18 is 8 away
    // and passes, while 20 is 10 away, leaves 2 and is refused. An increment of zero or less
    // counts as 1, which also keeps the remainder from dividing by zero.
    const uint64_t increment = feature->intIncrement > 0 ? static_cast<uint64_t>(feature->intIncrement) : 1;
    if (distance % increment != 0) {
        return FeatureError::OutOfRange;
    }
    feature->intValue = value;
    return FeatureError::None;
}

FeatureError FeatureTable::setFloat(const std::string& name, double value, bool acquiring)
{
    FeatureError error = FeatureError::None;
    Feature* feature = writable(name, FeatureType::Float, acquiring, error);
    if (feature == nullptr) {
        return error;
    }
    if (!(value >= feature->floatMin && value <= feature->floatMax)) { // NaN is out of range too
        return FeatureError::OutOfRange;
    }
    // An increment of zero or less means any value within the limits will do.
    if (feature->floatIncrement > 0.0) {
        const double steps = (value - feature->floatMin) / feature->floatIncrement;
        // Division of doubles is seldom exact: with minimum 0 and increment 0.1, the value 0.3
        // gives just under 3 steps and must pass, while 0.25 gives about 2.5 and is refused. The
        // tolerance is a fraction of a step, not of the value's unit.
        if (std::fabs(steps - std::round(steps)) > 1e-9) {
            return FeatureError::OutOfRange;
        }
    }
    // Stored as given, not rounded to the nearest step.
    feature->floatValue = value;
    return FeatureError::None;
}

FeatureError FeatureTable::setBool(const std::string& name, bool value, bool acquiring)
{
    FeatureError error = FeatureError::None;
    Feature* feature = writable(name, FeatureType::Bool, acquiring, error);
    if (feature == nullptr) {
        return error;
    }
    feature->boolValue = value;
    return FeatureError::None;
}

FeatureError FeatureTable::setEntry(const std::string& name, const std::string& entry, bool acquiring)
{
    FeatureError error = FeatureError::None;
    Feature* feature = writable(name, FeatureType::Enumeration, acquiring, error);
    if (feature == nullptr) {
        return error;
    }
    // Only the index is stored, and currentEntry turns it back into an entry. An unknown name
    // leaves the current choice as it was.
    for (std::size_t i = 0; i < feature->entries.size(); ++i) {
        if (feature->entries[i].name == entry) {
            feature->entryIndex = i;
            return FeatureError::None;
        }
    }
    return FeatureError::NotAnEntry;
}

// The lock covers this one call. A get followed by a set takes it twice, so another thread may
// change the feature in between.
FeatureError SharedFeatureTable::getInt(const std::string& name, int64_t& value) const
{
    std::lock_guard lock(m_mutex);
    return m_table.getInt(name, value);
}

FeatureError SharedFeatureTable::getFloat(const std::string& name, double& value) const
{
    std::lock_guard lock(m_mutex);
    return m_table.getFloat(name, value);
}

FeatureError SharedFeatureTable::getBool(const std::string& name, bool& value) const
{
    std::lock_guard lock(m_mutex);
    return m_table.getBool(name, value);
}

FeatureError SharedFeatureTable::getString(const std::string& name, std::string& value) const
{
    std::lock_guard lock(m_mutex);
    return m_table.getString(name, value);
}

FeatureError SharedFeatureTable::getEntry(const std::string& name, EnumEntry& entry) const
{
    std::lock_guard lock(m_mutex);
    return m_table.getEntry(name, entry);
}

// The copy is made under the lock, so its value, limits and entries belong together.
FeatureError SharedFeatureTable::describe(const std::string& name, Feature& feature) const
{
    std::lock_guard lock(m_mutex);
    return m_table.describe(name, feature);
}

// No acquiring argument is passed here or in the setters below, so the default from the table's
// declaration applies.
FeatureError SharedFeatureTable::setInt(const std::string& name, int64_t value)
{
    std::lock_guard lock(m_mutex);
    return m_table.setInt(name, value);
}

FeatureError SharedFeatureTable::setFloat(const std::string& name, double value)
{
    std::lock_guard lock(m_mutex);
    return m_table.setFloat(name, value);
}

FeatureError SharedFeatureTable::setBool(const std::string& name, bool value)
{
    std::lock_guard lock(m_mutex);
    return m_table.setBool(name, value);
}

FeatureError SharedFeatureTable::setEntry(const std::string& name, const std::string& entry)
{
    std::lock_guard lock(m_mutex);
    return m_table.setEntry(name, entry);
}

} // namespace CamSim
