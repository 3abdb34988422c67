#pragma once
// Shared by the map screen's own source files only.
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "platform/runtime/Value.h"
#include "platform/ui/MapGeometry.h"

namespace kx {

class KXMapViewController;
class KXPlacemark;

namespace map_internal {

std::string text(const std::optional<std::string>& s);
std::string text(const std::optional<KXTemplateText>& s);
std::string text(const Value& v);
bool isZero(plat::Coordinate2D c);

// What making a pin needs, copied on the main thread so the worker reads no live key.
struct PinRecipe {
    std::optional<KXTemplateText> locationQuery, title, subtitle;
    std::optional<std::string> iconField;
    std::optional<KXTemplateText> iconTemplate, colorTemplate;
    Ref<Dictionary> iconMap;
    plat::Coordinate2D anchor;
    // The screen's uid, for the lines that name it.
    Value screen;
};

// The screen's pin keys and anchor as they are now.
PinRecipe pinRecipe(const KXMapViewController& screen);
// The pin of an item (geocoded when its location is an address), or null when it has none.
// Reads no state of a screen, so the pin worker calls it.
Ref<KXPlacemark> makePin(const PinRecipe& recipe, const Value& item);

}  // namespace map_internal

}  // namespace kx
