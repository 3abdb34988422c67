#pragma once
// The look of a popover bubble: its five images, the margins of the background image around
// the bubble's body, the stretch caps, the arrow's least distance from the background's ends,
// the tint and the space around the content.
#include <string>

#include "platform/graphics/Color.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

// Arrow directions, as bit flags; every bit set means no direction.
enum KXPopoverArrowDirection : unsigned {
    KXPopoverArrowDirectionUp = 1,
    KXPopoverArrowDirectionDown = 2,
    KXPopoverArrowDirectionLeft = 4,
    KXPopoverArrowDirectionRight = 8,
    KXPopoverArrowDirectionAny = 15,
    KXPopoverArrowDirectionUnknown = 0xFFFFFFFFu,
};

class KXPopoverContainerViewProperties : public Object {
    KX_DECLARE_CLASS(KXPopoverContainerViewProperties)
public:
    std::string bgImageName = "Images/popoverBgSimple.png";
    std::string upArrowImageName = "Images/popoverArrowUpSimple.png";
    std::string downArrowImageName = "Images/popoverArrowDownSimple.png";
    std::string leftArrowImageName = "Images/popoverArrowLeftSimple.png";
    std::string rightArrowImageName = "Images/popoverArrowRightSimple.png";
    double leftBgMargin = 6, rightBgMargin = 6, topBgMargin = 6, bottomBgMargin = 6;
    int topBgCapSize = 15, leftBgCapSize = 15;
    double arrowMargin = 1;
    plat::Color tintColor = plat::Color::blackColor();
    double leftContentMargin = 2, rightContentMargin = 2, topContentMargin = 2, bottomContentMargin = 2;
};

}  // namespace kx
