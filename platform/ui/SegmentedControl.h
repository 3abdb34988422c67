#pragma once
// A row of equally wide segments, each showing a title or an image. Tapping an enabled
// segment selects it and sends value-changed (when the selection changed); a momentary
// control selects the segment only while its actions run. Created by name as
// "UISegmentedControl".
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace plat {

class Image;

class SegmentedControl : public Control {
    KX_DECLARE_CLASS(SegmentedControl)
public:
    static constexpr long kNoSegment = -1;
    static constexpr double kHeight = 29;

    SegmentedControl();
    explicit SegmentedControl(const Rect& frame);
    // initWithItems: strings become titles, images become images; anything else is skipped.
    explicit SegmentedControl(const std::vector<kx::Value>& items);
    ~SegmentedControl() override;

    long numberOfSegments() const { return static_cast<long>(segments_.size()); }
    // An index past the end appends; a negative one inserts first.
    void insertSegmentWithTitleAtIndexAnimated(const std::string& title, long index, bool animated);
    void insertSegmentWithImageAtIndexAnimated(const kx::Ref<Image>& image, long index, bool animated);
    // Out-of-range indexes are ignored. Removing the selected segment clears the selection.
    void removeSegmentAtIndexAnimated(long index, bool animated);
    void removeAllSegments();

    // Setting a title clears the segment's image and the other way round; out-of-range
    // indexes are ignored and read as nothing.
    void setTitleForSegmentAtIndex(const std::string& title, long index);
    std::optional<std::string> titleForSegmentAtIndex(long index) const;
    void setImageForSegmentAtIndex(const kx::Ref<Image>& image, long index);
    kx::Ref<Image> imageForSegmentAtIndex(long index) const;
    void setEnabledForSegmentAtIndex(bool enabled, long index);
    bool isEnabledForSegmentAtIndex(long index) const;

    // kNoSegment or a valid index; anything else clears the selection. Sends nothing.
    long selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(long index);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool on);
    Color tintColor() const;
    void setTintColor(const std::optional<Color>& color);

    // The segment under a point in the control's coordinates, or kNoSegment.
    long segmentAtPoint(Point p) const;
    Rect rectForSegment(long index) const;

    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;
    // The titles joined by "|", the selected one in brackets.
    std::string dumpText() const override;

    bool beginTrackingWithTouchWithEvent(Touch& touch, Event* event) override;
    bool continueTrackingWithTouchWithEvent(Touch& touch, Event* event) override;
    void endTrackingWithTouchWithEvent(Touch* touch, Event* event) override;
    void cancelTrackingWithEvent(Event* event) override;

private:
    struct Segment {
        std::string title;
        kx::Ref<Image> image;
        bool enabled = true;
    };
    void insertSegment(Segment segment, long index);
    bool valid(long index) const { return index >= 0 && index < numberOfSegments(); }

    std::vector<Segment> segments_;
    long selected_ = kNoSegment;
    long pressed_ = kNoSegment;  // the segment under a finger, drawn highlighted
    bool momentary_ = false;
    std::optional<Color> tint_;
};

}  // namespace plat
