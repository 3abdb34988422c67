// Colour and gradient strings of styles (a downloaded configuration's): read, never a fault; a
// colour made from one has every component within 0...1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/ui/KXGradient.h"
#include "engine/ui/KXStyle.h"
#include "platform/graphics/Color.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kx::Value color{std::string(reinterpret_cast<const char*>(data), size)};
    kx::KXStyle::colorStringWithoutAlphaFromColorString(color);
    const plat::Color made = kx::KXStyle::colorFromColorString(color);
    for (double c : {made.red, made.green, made.blue, made.alpha})
        if (!(c >= 0 && c <= 1)) std::abort();
    kx::KXStyle::isColorStringDark(color);
    if (kx::KXStyle::isColorStringGradient(color)) {
        kx::KXStyle::gradientFromColorString(color);
        kx::KXStyle::gradientAngleFromColorString(color);
        kx::KXStyle::firstColorFromGradientColorString(color);
    }
    return 0;
}
