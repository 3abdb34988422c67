#pragma once
// An image that turns touches into taps for its delegate: single taps (held back 0.35 s while
// a double tap is still possible), double taps, two-finger taps, and taps inside tap areas.
// A tap area is a polygon in the image's own pixel coordinates, or a single point that grows
// into a box sized by its label; an area can show a name label, a small image and a badge,
// and the areas can be outlined. Touches it does not track go to the next responder unless
// it swallows them.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ui/KXImageView.h"
#include "platform/graphics/Path.h"

namespace plat {
class Timer;
}

namespace kx {

class Array;
class KXImageHolder;
class KXLabel;
class KXTapImageView;

// Every operation optional.
class KXTapImageViewDelegate {
public:
    virtual ~KXTapImageViewDelegate() = default;
    virtual void didTapImageView(KXTapImageView&) {}
    // Whether the delegate takes area taps at all (the platform's "responds to").
    virtual bool takesAreaTaps() const { return false; }
    virtual void didTapImageViewInPathIndex(KXTapImageView&, long /*index*/) {}
    virtual void didSingleTapImageViewAtPoint(KXTapImageView&, plat::Point) {}
    virtual void didDoubleTapImageViewAtPoint(KXTapImageView&, plat::Point) {}
    virtual void didTwoFingerTapImageViewAtPoint(KXTapImageView&, plat::Point) {}
};

class KXTapImageView : public KXImageView {
    KX_DECLARE_CLASS(KXTapImageView)
public:
    static constexpr long kBadgeTagBase = 84063;
    static constexpr long kOutlineTag = 139;
    static constexpr double kDoubleTapDelay = 0.35;

    KXTapImageView();
    explicit KXTapImageView(const plat::Rect& frame);
    ~KXTapImageView() override;

    plat::Point tapPoint() const { return tapPoint_; }
    // Not retained.
    void setDelegate(const std::shared_ptr<KXTapImageViewDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<KXTapImageViewDelegate> delegate() const { return delegate_.lock(); }

    // One array of KXPoint per area (image pixels); names and image references per area.
    // Each setter keeps its own copy.
    const Ref<Array>& tapPathArrays() const { return tapPathArrays_; }
    void setTapPathArrays(const Ref<Array>& arrays);
    const Ref<Array>& tapNames() const { return tapNames_; }
    void setTapNames(const Ref<Array>& names);
    const Ref<Array>& tapImages() const { return tapImages_; }
    void setTapImages(const Ref<Array>& images);

    bool reportSingleTaps = false, reportDoubleTaps = false, reportTwoFingerTaps = false;
    bool suppressBackTaps = false;
    std::optional<std::string> tapStyleId, tapImageStyleId, tapBadgeStyleId;
    bool showTapNames = false, showTapImages = false, showTapPaths = false;
    bool showTaps = false;
    bool scaleTapLabels = true;
    plat::Size tapImageSize{32, 32};

    // Built by layout: the area paths (image coordinates) and their boxes in the view.
    const std::vector<plat::Path>& tapPaths() const { return tapPaths_; }
    const std::vector<plat::Rect>& tapBounds() const { return tapBounds_; }
    const std::vector<Ref<KXLabel>>& tapLabelViews() const { return tapLabelViews_; }
    const std::vector<Ref<KXImageHolder>>& tapImageViews() const { return tapImageViews_; }

    // Lays the areas out now.
    void reload() { layoutSubviews(); }
    void layoutSubviews() override;
    // The first area holding the point (view coordinates), or -1.
    long pointInPath(plat::Point point) const;

    // Badge texts are kept by area index, also before the first layout; "" removes one.
    void setTapBadgeToValue(long index, const std::string& text);
    void clearTapBadge(long index);
    void clearTapBadges();
    const std::map<long, std::string>& tapBadges() const { return tapBadges_; }

    // Places an image rectangle and a label rectangle in the destination by the style's
    // element position.
    static void arrangeFirstRectWithStyleAndSecondRectInDestinationRect(plat::Rect& image, const KXStyle* style,
                                                                        plat::Rect& label, const plat::Rect& destination);

    void touchesBeganWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesMovedWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesEndedWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesCancelledWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void handleSingleTap();
    void handleDoubleTap();
    void handleTwoFingerTap();
    // Where passed-on touches go.
    plat::Responder* findNextResponder() const;

private:
    void placeBadge(long index, const std::string& text);
    void cancelPendingSingleTap();

    plat::Point tapPoint_;
    std::weak_ptr<KXTapImageViewDelegate> delegate_;
    Ref<Array> tapPathArrays_, tapNames_, tapImages_;
    std::map<long, std::string> tapBadges_;
    // Where single points at (0, 0) were put, by area index: the caller's points stay as given.
    std::map<long, plat::Point> automaticPoints_;
    std::vector<plat::Path> tapPaths_;
    std::vector<plat::Rect> tapBounds_;
    std::vector<Ref<KXLabel>> tapLabelViews_;
    std::vector<Ref<KXImageHolder>> tapImageViews_;
    bool trackingTouch_ = false, multipleTouches_ = false, twoFingerTapIsPossible_ = true;
    Ref<plat::Timer> pendingSingleTap_;
};

}  // namespace kx
