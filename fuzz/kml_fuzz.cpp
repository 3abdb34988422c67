// KML documents: read or stop at the first error, never crash; every shape made has the
// renderer and annotation the reader says it has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/data/KMLParser.h"
#include "platform/ui/MapShape.h"
#include "platform/ui/PointAnnotation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parser = std::make_shared<kx::KMLParser>(kx::Data(data, size));
    parser->parseKML();
    for (const auto& overlay : parser->overlays()) {
        if (!overlay || !overlay->isOverlay() || !parser->rendererForOverlay(overlay)) std::abort();
        overlay->boundingMapRect();
    }
    for (const auto& point : parser->points()) {
        if (!point || !parser->viewForAnnotation(point)) std::abort();
    }
    return 0;
}
