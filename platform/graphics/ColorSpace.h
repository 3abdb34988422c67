#pragma once
// A colour space object. Drawing works in device RGB only, so that is the one space there is;
// it exists so that code holding and passing colour spaces has something to hold.
#include <string>

#include "platform/runtime/Object.h"

namespace plat {

class ColorSpace : public kx::Object {
public:
    static const kx::Class& staticClass();
    const kx::Class& classInfo() const override { return staticClass(); }

    ColorSpace() = default;
    explicit ColorSpace(std::string name) : name_(std::move(name)) {}

    // The shared device RGB space ("DeviceRGB").
    static kx::Ref<ColorSpace> deviceRGB();

    const std::string& name() const { return name_; }
    // Whether colours of four components (red, green, blue, alpha) can be drawn in it.
    bool isRGB() const { return name_ == "DeviceRGB"; }

private:
    std::string name_ = "DeviceRGB";
};

}  // namespace plat
