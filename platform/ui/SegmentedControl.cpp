/*
 * Draws, measures and hit-tests a row of equal segments held in one vector, with two indexes into
 * it: the selected segment and the one under a finger. Bounds divided by the segment count give
 * both the drawn rectangles and the hit test, so the two stay in step. While a touch is tracked
 * just the pressed index moves; the selection changes, and value-changed goes out, when the touch
 * ends. The selection setter sends nothing, so code can move it without triggering actions.
 * Out-of-range indexes are turned into "no segment" or ignored by one shared range check.
 */
#include "platform/ui/SegmentedControl.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/Touch.h"

namespace plat {

// These names reach the properties at run time; the segment count has no setter because it follows
// from the vector.
KX_CLASS_NAMED(SegmentedControl, "UISegmentedControl", Control) {
    c.accessor("selectedSegmentIndex", &SegmentedControl::selectedSegmentIndex,
               &SegmentedControl::setSelectedSegmentIndex);
    c.accessor("momentary", &SegmentedControl::isMomentary, &SegmentedControl::setMomentary);
    c.getter("numberOfSegments", &SegmentedControl::numberOfSegments);
}

namespace {
constexpr double kSegmentPadding = 10;
const kx::Ref<Font>& segmentFont() {
    // Never destroyed: views drawn on other threads may still use it while static objects are torn
    // down at exit.
    static const auto& font = *new kx::Ref<Font>(Font::systemFontOfSize(13));
    return font;
}
}  // namespace

SegmentedControl::SegmentedControl() : SegmentedControl(Rect{}) {}

SegmentedControl::SegmentedControl(const Rect& frame) : Control(frame) { setOpaque(false); }

SegmentedControl::SegmentedControl(const std::vector<kx::Value>& items) : SegmentedControl(Rect{}) {
    for (const auto& item : items) {
        if (item.isString()) insertSegment({item.str(), nullptr, true}, numberOfSegments());
        else if (auto image = item.as<Image>()) insertSegment({{}, image, true}, numberOfSegments());
    }
    // Sizing waits until the items are in, because the width depends on the widest of them.
    // Segments inserted later do not resize the frame.
    setFrame(Rect{Point{}, sizeThatFits(Size{})});
}

SegmentedControl::~SegmentedControl() = default;

void SegmentedControl::insertSegment(Segment segment, long index) {
    index = std::clamp(index, 0L, numberOfSegments());
    segments_.insert(segments_.begin() + index, std::move(segment));
    // Keeps the same segment selected when one goes in at or before it: with 1 selected, inserting
    // at 1 moves the selection to 2, while inserting at 2 leaves it alone.
    if (selected_ != kNoSegment && selected_ >= index) ++selected_;
    setNeedsDisplay();
}

void SegmentedControl::insertSegmentWithTitleAtIndexAnimated(const std::string& title, long index, bool) {
    insertSegment({title, nullptr, true}, index);
}

void SegmentedControl::insertSegmentWithImageAtIndexAnimated(const kx::Ref<Image>& image, long index, bool) {
    insertSegment({{}, image, true}, index);
}

void SegmentedControl::removeSegmentAtIndexAnimated(long index, bool) {
    if (!valid(index)) return;
    segments_.erase(segments_.begin() + index);
    // With 2 selected, removing 0 makes the selection 1, which is the same segment in its new
    // place.
    if (selected_ == index) selected_ = kNoSegment;
    else if (selected_ > index) --selected_;
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::setTitleForSegmentAtIndex(const std::string& title, long index) {
    if (!valid(index)) return;
    // The whole segment is replaced, which drops the image, so the enabled flag has to be carried
    // over by hand.
    segments_[static_cast<std::size_t>(index)] = {title, nullptr, segments_[static_cast<std::size_t>(index)].enabled};
    setNeedsDisplay();
}

std::optional<std::string> SegmentedControl::titleForSegmentAtIndex(long index) const {
    // An image segment reads as no title at all, whereas a text segment with an empty title gives
    // an empty string.
    if (!valid(index) || segments_[static_cast<std::size_t>(index)].image) return std::nullopt;
    return segments_[static_cast<std::size_t>(index)].title;
}

void SegmentedControl::setImageForSegmentAtIndex(const kx::Ref<Image>& image, long index) {
    if (!valid(index)) return;
    auto& s = segments_[static_cast<std::size_t>(index)];
    s.image = image;
    // A null image just removes the image; the title is left as it was.
    if (image) s.title.clear();
    setNeedsDisplay();
}

kx::Ref<Image> SegmentedControl::imageForSegmentAtIndex(long index) const {
    return valid(index) ? segments_[static_cast<std::size_t>(index)].image : nullptr;
}

void SegmentedControl::setEnabledForSegmentAtIndex(bool enabled, long index) {
    if (!valid(index)) return;
    segments_[static_cast<std::size_t>(index)].enabled = enabled;
    setNeedsDisplay();
}

bool SegmentedControl::isEnabledForSegmentAtIndex(long index) const {
    return valid(index) && segments_[static_cast<std::size_t>(index)].enabled;
}

void SegmentedControl::setSelectedSegmentIndex(long index) {
    // Any index outside the row becomes kNoSegment before the comparison, so clearing an already
    // empty selection does not redraw.
    if (!valid(index)) index = kNoSegment;
    if (index == selected_) return;
    selected_ = index;
    setNeedsDisplay();
}

void SegmentedControl::setMomentary(bool on) {
    momentary_ = on;
    // Turning momentary off leaves the selection as it stands.
    if (on) setSelectedSegmentIndex(kNoSegment);
}

Color SegmentedControl::tintColor() const { return tint_.value_or(controls::kSystemTint); }

void SegmentedControl::setTintColor(const std::optional<Color>& color) {
    tint_ = color;
    setNeedsDisplay();
}

// With bounds 300 wide and three segments, index 2 starts 200 from the left edge and is 100 wide.
// The range check comes first, so an empty row never reaches the division.
Rect SegmentedControl::rectForSegment(long index) const {
    Rect b = bounds();
    if (!valid(index)) return Rect::null();
    double w = b.size.width / static_cast<double>(segments_.size());
    return {b.origin.x + w * static_cast<double>(index), b.origin.y, w, b.size.height};
}

long SegmentedControl::segmentAtPoint(Point p) const {
    Rect b = bounds();
    if (segments_.empty() || !b.contains(p)) return kNoSegment;
    double w = b.size.width / static_cast<double>(segments_.size());
    long i = kx::checkedInteger<long>((p.x - b.origin.x) / w);
    // The clamp keeps the result a valid index even if rounding makes the quotient equal the
    // segment count.
    return std::clamp(i, 0L, numberOfSegments() - 1);
}

// The offered size is ignored. The widest content sets the width of each segment: if it is 60
// wide, padding makes 80, and three segments ask for 240. With no segments the width is 0 and the
// height stays kHeight.
Size SegmentedControl::sizeThatFits(Size) const {
    double widest = 0;
    for (const auto& s : segments_) {
        double w = s.image ? s.image->size().width : controls::lineSize(s.title, *segmentFont()).width;
        widest = std::max(widest, w + 2 * kSegmentPadding);
    }
    return {widest * static_cast<double>(segments_.size()), kHeight};
}

bool SegmentedControl::beginTrackingWithTouchWithEvent(Touch& touch, Event*) {
    long i = segmentAtPoint(touch.locationInView(this));
    // A point outside the row yields kNoSegment, which counts as not enabled, so one test covers
    // both a miss and a disabled segment.
    pressed_ = isEnabledForSegmentAtIndex(i) ? i : kNoSegment;
    setNeedsDisplay();
    return pressed_ != kNoSegment;
}

bool SegmentedControl::continueTrackingWithTouchWithEvent(Touch& touch, Event*) {
    long i = segmentAtPoint(touch.locationInView(this));
    long now = isEnabledForSegmentAtIndex(i) ? i : kNoSegment;
    if (now != pressed_) {
        pressed_ = now;
        setNeedsDisplay();
    }
    // Tracking goes on even when the finger is off the segments, so sliding back highlights one
    // again.
    return true;
}

void SegmentedControl::endTrackingWithTouchWithEvent(Touch* touch, Event*) {
    // The segment under the finger at the end decides, not the one where the touch began.
    long i = touch ? segmentAtPoint(touch->locationInView(this)) : kNoSegment;
    pressed_ = kNoSegment;
    setNeedsDisplay();
    // Ends here without an action for a missing touch, a lift outside the control or a disabled
    // segment.
    if (!isEnabledForSegmentAtIndex(i)) return;
    if (momentary_) {
        // The actions read the tapped segment; the control then shows none selected again.
        selected_ = i;
        sendActions(ControlEventValueChanged, nullptr);
        // This overwrites any selection an action made while it ran.
        selected_ = kNoSegment;
        return;
    }
    if (i == selected_) return;
    // The selection moves before the actions run, so they read the new index.
    setSelectedSegmentIndex(i);
    sendActions(ControlEventValueChanged, nullptr);
}

void SegmentedControl::cancelTrackingWithEvent(Event*) {
    pressed_ = kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx || segments_.empty()) return;
    Color tint = tintColor();
    // A stroke of width 1 reaches half a unit to each side of its path, so this inset keeps the
    // border inside the bounds.
    Rect outline = bounds().insetBy(0.5, 0.5);
    Path border;
    border.addRoundedRect(outline, 4, 4);
    ctx->saveGState();
    if (!isEnabled()) ctx->setAlpha(0.5);
    // Clipping makes the fills of the end segments follow the rounded corners.
    ctx->clipToPath(border);
    for (long i = 0; i < numberOfSegments(); ++i) {
        const Segment& s = segments_[static_cast<std::size_t>(i)];
        Rect r = rectForSegment(i);
        bool selected = i == selected_;
        // Selection wins over the press: a segment that is both gets the full tint, not the pale
        // highlight.
        if (selected || i == pressed_) {
            ctx->setFillColor(selected ? tint : tint.withAlpha(0.2));
            ctx->fillRect(r);
        }
        Color content = selected ? Color::whiteColor() : tint;
        if (!s.enabled) content = content.withAlpha(0.4);
        if (s.image) {
            Size is = s.image->size();
            s.image->drawInRect(Rect{r.midX() - is.width / 2, r.midY() - is.height / 2, is.width, is.height});
        } else if (!s.title.empty()) {
            Size ts = controls::lineSize(s.title, *segmentFont());
            Rect tr{r.origin.x + 4, r.midY() - ts.height / 2, r.size.width - 8, ts.height};
            controls::drawLine(s.title, *segmentFont(), content, tr, TextAlignment::Center);
        }
        // Each segment after the first draws the divider on its left edge, so three segments get
        // two. It comes after the fills on both sides, which would otherwise cover part of it.
        if (i > 0) {
            ctx->setStrokeColor(tint);
            ctx->setLineWidth(1);
            ctx->strokeLineSegments({{r.origin.x, r.origin.y}, {r.origin.x, r.maxY()}});
        }
    }
    ctx->restoreGState();
    // The clip has to be gone before the border is stroked, or the outer half of the line would be
    // cut off. Restoring the state also drops the alpha, hence the second check for a disabled
    // control.
    ctx->saveGState();
    if (!isEnabled()) ctx->setAlpha(0.5);
    ctx->setStrokeColor(tint);
    ctx->setLineWidth(1);
    ctx->strokePath(border);
    ctx->restoreGState();
}

// A row of two titles and an image, with the second selected, reads "One|[Two]|<image>".
std::string SegmentedControl::dumpText() const {
    std::string out;
    for (long i = 0; i < numberOfSegments(); ++i) {
        if (i > 0) out += "|";
        const Segment& s = segments_[static_cast<std::size_t>(i)];
        std::string t = s.image ? std::string("<image>") : s.title;
        out += i == selected_ ? "[" + t + "]" : t;
    }
    return out;
}

}  // namespace plat
