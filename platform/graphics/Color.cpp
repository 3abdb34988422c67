/*
 * Converts hue-based colours to red, green and blue, finds colours by name, and carries them in
 * and out of Values through ColorObject. boxColor and unboxColor undo each other, with an absent
 * colour becoming an empty Value. Equality and hashing of the boxed form rest on the same four
 * components.
 */
#include "platform/graphics/Color.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Class.h"

namespace plat {

KX_CLASS_NAMED(ColorObject, "UIColor", kx::Object) {}

Color Color::hsb(double hue, double saturation, double brightness, double alpha) {
    // Only the fractional part of the hue counts, so -0.25 and 1.75 both become 0.75.
    double h = hue - std::floor(hue);
    if (saturation <= 0) return {brightness, brightness, brightness, alpha};
    double sector = h * 6;
    // A tiny negative hue can round up to h = 1, making the sector 6; the remainder brings it back
    // to 0, which is red. For hue 0.5 at full saturation and brightness, i = 3 and f = 0, so p =
    // 0, q = 1 and the result is {0, 1, 1}, cyan.
    int i = kx::checkedInteger<int>(sector) % 6;
    double f = sector - std::floor(sector);
    double p = brightness * (1 - saturation);
    double q = brightness * (1 - saturation * f);
    double t = brightness * (1 - saturation * (1 - f));
    switch (i) {
        case 0: return {brightness, t, p, alpha};
        case 1: return {q, brightness, p, alpha};
        case 2: return {p, brightness, t, alpha};
        case 3: return {p, q, brightness, alpha};
        case 4: return {t, p, brightness, alpha};
        default: return {brightness, p, q, alpha};
    }
}

std::optional<Color> Color::named(std::string_view name) {
    struct Entry {
        const char* name;
        Color color;
    };
    static const Entry kNames[] = {
        {"black", blackColor()},     {"white", whiteColor()},         {"clear", clearColor()},
        {"gray", grayColor()},       {"lightGray", lightGrayColor()}, {"darkGray", darkGrayColor()},
        {"red", redColor()},         {"green", greenColor()},         {"blue", blueColor()},
        {"cyan", cyanColor()},       {"yellow", yellowColor()},       {"magenta", magentaColor()},
        {"orange", orangeColor()},   {"purple", purpleColor()},       {"brown", brownColor()},
    };
    std::string_view base = name;
    // The size test keeps a bare "Color" whole, so it matches no entry rather than becoming an
    // empty name.
    if (base.size() > 5 && base.substr(base.size() - 5) == "Color") base.remove_suffix(5);
    for (const Entry& e : kNames) {
        if (base == e.name) return e.color;
    }
    return std::nullopt;
}

std::string Color::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "UIDeviceRGBColorSpace %g %g %g %g", red, green, blue, alpha);
    return buf;
}

bool ColorObject::isEqual(const kx::Object& other) const {
    auto* o = dynamic_cast<const ColorObject*>(&other);
    return o && o->color_ == color_;
}

std::size_t ColorObject::hash() const {
    std::hash<double> h;
    return h(color_.red) ^ (h(color_.green) << 1) ^ (h(color_.blue) << 2) ^ (h(color_.alpha) << 3);
}

kx::Value boxColor(const std::optional<Color>& c) {
    if (!c) return kx::Value();
    return kx::Value(ColorObject::make(*c));
}

std::optional<Color> unboxColor(const kx::Value& v) {
    if (auto o = v.as<ColorObject>()) return o->color();
    return std::nullopt;
}

}  // namespace plat
