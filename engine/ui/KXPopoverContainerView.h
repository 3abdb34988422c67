#pragma once
// The popover's bubble: a tinted stretchable background and one tinted arrow image, placed by
// trying the permitted arrow directions in turn (up, down, left, right) and keeping the one
// that shows the most of the bubble inside the display area. Touches on the bubble's content
// never reach the views behind it.
#include "engine/ui/KXPopoverContainerViewProperties.h"
#include "platform/runtime/Class.h"
#include "platform/ui/View.h"

namespace plat {
class Image;
}

namespace kx {

class KXPopoverContainerView : public plat::View {
    KX_DECLARE_CLASS(KXPopoverContainerView)
public:
    // Geometry in the coordinates of the view the anchor and the display area belong to.
    KXPopoverContainerView(plat::Size contentSize, const plat::Rect& anchorRect, const plat::Rect& displayArea,
                           unsigned permittedArrowDirections, const Ref<KXPopoverContainerViewProperties>& properties);
    KXPopoverContainerView();

    void updatePositionWithAnchorRectDisplayAreaPermittedArrowDirections(const plat::Rect& anchorRect,
                                                                         const plat::Rect& displayArea,
                                                                         unsigned permittedArrowDirections);
    unsigned arrowDirection() const { return arrowDirection_; }
    const plat::Rect& arrowRect() const { return arrowRect_; }
    const plat::Rect& bgRect() const { return bgRect_; }
    plat::Point offset() const { return offset_; }
    plat::Point arrowOffset() const { return arrowOffset_; }
    plat::Size correctedSize() const { return correctedSize_; }
    const Ref<KXPopoverContainerViewProperties>& properties() const { return properties_; }
    const Ref<plat::Image>& arrowImage() const { return arrowImage_; }

    plat::Rect contentRect() const;
    plat::Size contentSize() const { return contentRect().size; }
    const Ref<plat::View>& contentView() const { return contentView_; }
    void setContentView(const Ref<plat::View>& view);

    void drawRect(const plat::Rect& rect) override;
    bool pointInsideWithEvent(plat::Point point, plat::Event* event) override;
    bool canBecomeFirstResponder() const override { return true; }
    void touchesBeganWithEvent(const plat::TouchSet&, plat::Event*) override {}
    void touchesMovedWithEvent(const plat::TouchSet&, plat::Event*) override {}
    void touchesEndedWithEvent(const plat::TouchSet&, plat::Event*) override {}
    void touchesCancelledWithEvent(const plat::TouchSet&, plat::Event*) override {}

private:
    void determineGeometry(plat::Size size, const plat::Rect& anchor, const plat::Rect& area, unsigned permitted);
    void initFrame();

    Ref<KXPopoverContainerViewProperties> properties_;
    Ref<plat::Image> bgImage_;
    Ref<plat::Image> arrowImage_;
    unsigned arrowDirection_ = KXPopoverArrowDirectionUnknown;
    plat::Rect arrowRect_;
    plat::Rect bgRect_;
    plat::Point offset_;
    plat::Point arrowOffset_;
    plat::Size correctedSize_;
    Ref<plat::View> contentView_;
};

}  // namespace kx
