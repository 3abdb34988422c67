#pragma once
// Colours: red, green, blue and alpha as doubles in 0..1 (device RGB), a plain value type.
// ColorObject boxes one where a colour has to live in a Value or a container (the
// platform's colour object, registered as "UIColor").
#include <optional>
#include <string>

#include "platform/runtime/Object.h"

namespace plat {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static constexpr Color white(double w, double a = 1) { return {w, w, w, a}; }
    // Hue, saturation and brightness in 0..1 (hue wraps).
    static Color hsb(double hue, double saturation, double brightness, double alpha = 1);

    // The platform's named colours.
    static constexpr Color blackColor() { return {0, 0, 0, 1}; }
    static constexpr Color whiteColor() { return {1, 1, 1, 1}; }
    static constexpr Color clearColor() { return {0, 0, 0, 0}; }
    static constexpr Color grayColor() { return {0.5, 0.5, 0.5, 1}; }
    static constexpr Color lightGrayColor() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    static constexpr Color darkGrayColor() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
    static constexpr Color redColor() { return {1, 0, 0, 1}; }
    static constexpr Color greenColor() { return {0, 1, 0, 1}; }
    static constexpr Color blueColor() { return {0, 0, 1, 1}; }
    static constexpr Color cyanColor() { return {0, 1, 1, 1}; }
    static constexpr Color yellowColor() { return {1, 1, 0, 1}; }
    static constexpr Color magentaColor() { return {1, 0, 1, 1}; }
    static constexpr Color orangeColor() { return {1, 0.5, 0, 1}; }
    static constexpr Color purpleColor() { return {0.5, 0, 0.5, 1}; }
    static constexpr Color brownColor() { return {0.6, 0.4, 0.2, 1}; }
    // A named colour above by its method name ("redColor") or short name ("red").
    static std::optional<Color> named(std::string_view name);

    // The same colour with another alpha.
    constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }
    // Alias of withAlpha under the platform's name.
    constexpr Color colorWithAlpha(double a) const { return withAlpha(a); }
    bool isClear() const { return alpha == 0; }

    // "UIDeviceRGBColorSpace r g b a", the platform's colour description.
    std::string description() const;

    bool operator==(const Color&) const = default;
};

// A colour held as an object, for Values, arrays and key-value coding.
class ColorObject : public kx::Object {
public:
    static const kx::Class& staticClass();
    const kx::Class& classInfo() const override { return staticClass(); }

    ColorObject() = default;
    explicit ColorObject(Color c) : color_(c) {}
    static kx::Ref<ColorObject> make(Color c) { return std::make_shared<ColorObject>(c); }

    const Color& color() const { return color_; }

    bool isEqual(const kx::Object& other) const override;
    std::size_t hash() const override;
    std::string descriptionText() const override { return color_.description(); }

private:
    Color color_;
};

// A Value holding a colour object; absent for nothing.
kx::Value boxColor(const std::optional<Color>& c);
// The colour held in a Value, or nothing when it holds no colour object.
std::optional<Color> unboxColor(const kx::Value& v);

}  // namespace plat
