#pragma once
// The engine's colour-stop gradient: colours with a location in 0..1 each, drawn linearly at an
// angle or radially into a rectangle or a path of the current drawing context.
#include <optional>
#include <utility>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Gradient.h"
#include "platform/runtime/Object.h"

namespace plat {
class ColorSpace;
}

namespace kx {

class KXBezierPath;

class KXGradient : public Object {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    KXGradient() = default;

    // Creation; each gives null when no gradient can be made (no colours, a location that is
    // not a number, a colour space that cannot hold the colours).
    static Ref<KXGradient> initWithStartingColorEndingColor(const plat::Color& start, const plat::Color& end);
    // Stops spaced evenly from 0 to 1; a single colour sits at 0.
    static Ref<KXGradient> initWithColors(const std::vector<plat::Color>& colors);
    // Colour and location pairs, in order.
    static Ref<KXGradient> initWithColorsAndLocations(std::initializer_list<std::pair<plat::Color, double>> stops);
    // One location per colour; a null colour space is device RGB.
    static Ref<KXGradient> initWithColorsAtLocationsColorSpace(const std::vector<plat::Color>& colors,
                                                               const double* locations,
                                                               const Ref<plat::ColorSpace>& colorSpace);

    const std::vector<plat::Color>& colors() const { return mColors; }
    // Changes the stored colours only, not the stops drawn.
    void setColors(const std::vector<plat::Color>& colors) { mColors = colors; }
    const plat::Gradient& CGGradient() const { return mCGGradient; }
    // Device RGB is created and kept on first read when none was set.
    Ref<plat::ColorSpace> colorSpace();
    void setColorSpace(const Ref<plat::ColorSpace>& space) { mColorSpace = space; }
    unsigned numberOfColorStops() const { return mNumberOfColorStops; }

    // Drawing into the current context (nothing happens without one).
    void drawFromPointToPointOptions(plat::Point start, plat::Point end, unsigned options);
    void drawFromCenterRadiusToCenterRadiusOptions(plat::Point startCenter, double startRadius, plat::Point endCenter,
                                                   double endRadius, unsigned options);
    // Angle in degrees; positive angles turn clockwise on screen (y grows downwards).
    void drawInRectAngle(const plat::Rect& rect, double angle);
    void drawInBezierPathAngle(const KXBezierPath& path, double angle);
    // The offset moves the centre from the middle, in points.
    void drawInRectRelativeCenterPosition(const plat::Rect& rect, plat::Point relativeCenterPosition);
    void drawInBezierPathRelativeCenterPosition(const KXBezierPath& path, plat::Point relativeCenterPosition);

    // The start and end points drawInBezierPathAngle uses for bounds R and the angle.
    static std::pair<plat::Point, plat::Point> linearEndPoints(const plat::Rect& bounds, double angle);

    // Stop i's colour and location (either out-pointer may be null); an index out of range
    // throws NSInternalInconsistencyException "Index out of range".
    void getColorLocationAtIndex(plat::Color* color, double* location, unsigned index) const;
    // The colour at a location between the first and last stop; nothing outside them.
    std::optional<plat::Color> interpolatedColorAtLocation(double location) const;

    // Ready-made gradients.
    static Ref<KXGradient> aquaSelectedGradient();
    static Ref<KXGradient> aquaNormalGradient();
    static Ref<KXGradient> aquaPressedGradient();
    static Ref<KXGradient> unifiedSelectedGradient();
    static Ref<KXGradient> unifiedNormalGradient();
    static Ref<KXGradient> unifiedPressedGradient();
    static Ref<KXGradient> unifiedDarkGradient();
    static Ref<KXGradient> sourceListSelectedGradient();
    static Ref<KXGradient> sourceListUnselectedGradient();

private:
    bool createWithColorsAtLocationsColorSpace(const std::vector<plat::Color>& colors, const double* locations,
                                               const Ref<plat::ColorSpace>& colorSpace);

    std::vector<plat::Color> mColors;
    plat::Gradient mCGGradient;
    Ref<plat::ColorSpace> mColorSpace;
    unsigned mNumberOfColorStops = 0;
    std::vector<double> mLocations;
};

}  // namespace kx
