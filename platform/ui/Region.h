#pragma once
// A region the location service watches, known by its identifier: a circle around a coordinate
// (CircularRegion) or the space where beacons of one proximity UUID are heard (BeaconRegion).
// Created by name as "CLRegion".
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

// Region states as the platform numbers them.
enum class RegionState { Unknown = 0, Inside = 1, Outside = 2 };

class Region : public kx::Object {
    KX_DECLARE_CLASS(Region)
public:
    Region() = default;
    explicit Region(std::string identifier) : identifier_(std::move(identifier)) {}
    ~Region() override;

    const std::string& identifier() const { return identifier_; }
    bool notifyOnEntry() const { return notifyOnEntry_; }
    void setNotifyOnEntry(bool on) { notifyOnEntry_ = on; }
    bool notifyOnExit() const { return notifyOnExit_; }
    void setNotifyOnExit(bool on) { notifyOnExit_ = on; }

    // Regions are equal when their identifiers are.
    bool isEqual(const kx::Object& other) const override;
    std::size_t hash() const override;
    std::string descriptionText() const override;

private:
    std::string identifier_;
    bool notifyOnEntry_ = true;
    bool notifyOnExit_ = true;
};

}  // namespace plat
