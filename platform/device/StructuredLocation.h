#pragma once
// A titled place with a radius, which a reminder's alarm can fire on reaching or leaving.
// A radius of 0 means the system's default. Created by name as "EKStructuredLocation".
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class StructuredLocation : public kx::Object {
    KX_DECLARE_CLASS(StructuredLocation)
public:
    StructuredLocation() = default;
    explicit StructuredLocation(std::string title) : title(std::move(title)) {}
    ~StructuredLocation() override;

    std::string title;
    double latitude = 0;
    double longitude = 0;
    double radius = 0;
};

}  // namespace plat
