/*
 * Draws and lays out a push button whose look depends on its control state. The content setters
 * store values in maps keyed by state and ask for layout and redraw through refreshContent; the
 * overrides for enabled, selected and highlighted do the same once the base has taken the new
 * flag. The next layout pass copies the current title and image into the label and image view,
 * while drawRect paints what has no subview: the background image, the glyph and the touch glow.
 * contentLayout serves both rectangle hooks, so title and image agree on where their row begins.
 */
#include "platform/ui/Button.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace plat {

// The "title" key reads and writes the normal state's title, while "currentTitle" follows the
// state the button is in.
KX_CLASS_NAMED(Button, "UIButton", Control) {
    c.getter("buttonType", &Button::buttonTypeValue);
    c.getter("currentTitle", &Button::currentTitle);
    c.accessor("title", &Button::titleValue, &Button::setTitleValue);
    c.getter("titleLabel", &Button::titleLabel);
    c.getter("imageView", &Button::imageView);
    c.accessor("contentEdgeInsets", &Button::contentEdgeInsetsValue, &Button::setContentEdgeInsetsValue);
    c.accessor("showsTouchWhenHighlighted", &Button::showsTouchWhenHighlighted, &Button::setShowsTouchWhenHighlighted);
}

namespace {
constexpr double kGlyphSize = 22;
constexpr double kTitleFontSize = 15;
}  // namespace

Button::Button() : Button(Rect{}) {}

// Both parts start hidden and outside the view tree; the layout requested at the end adds them and
// shows whichever has content.
Button::Button(const Rect& frame)
    : Control(frame), titleLabel_(std::make_shared<Label>()), imageView_(std::make_shared<ImageView>()) {
    setOpaque(false);
    titleLabel_->setFont(Font::systemFontOfSize(kTitleFontSize));
    titleLabel_->setLineBreakMode(LineBreakMode::TruncateMiddle);
    titleLabel_->setHidden(true);
    imageView_->setHidden(true);
    setNeedsLayout();
}

Button::~Button() = default;

// The type is set after construction, so the glyph check has to follow it. Glyph buttons start at
// 22 by 22; the others keep an empty frame until the caller sizes them.
kx::Ref<Button> Button::buttonWithType(ButtonType type) {
    auto b = std::make_shared<Button>();
    b->type_ = type;
    if (b->isGlyphType()) b->setFrame(Rect{0, 0, kGlyphSize, kGlyphSize});
    return b;
}

bool Button::isGlyphType() const {
    return type_ == ButtonType::DetailDisclosure || type_ == ButtonType::InfoLight || type_ == ButtonType::InfoDark ||
           type_ == ButtonType::ContactAdd;
}

// The state is a set of bits matched as a whole. A button that is both selected and highlighted
// looks for an entry under the combined value; if there is none, the normal entry is used, not the
// one for selected or highlighted alone.
template <class T>
std::optional<T> Button::lookup(const PerState<T>& map, unsigned state) {
    if (auto it = map.find(state); it != map.end()) return it->second;
    if (auto it = map.find(ControlStateNormal); it != map.end()) return it->second;
    return std::nullopt;
}

// No title erases the entry, so the state falls back to the normal title. An empty string is kept
// as an entry and makes the state show no title at all.
void Button::setTitleForState(const std::optional<std::string>& title, unsigned state) {
    if (title) titles_[state] = *title;
    else titles_.erase(state);
    refreshContent();
}

std::optional<std::string> Button::titleForState(unsigned state) const { return lookup(titles_, state); }

void Button::setTitleColorForState(const std::optional<Color>& color, unsigned state) {
    if (color) titleColors_[state] = *color;
    else titleColors_.erase(state);
    refreshContent();
}

// A stored colour wins, and because lookup falls back, one set for the normal state also covers
// disabled and highlighted. The type's defaults apply only without one, and disabled is tested
// first so that it wins when both bits are set.
Color Button::titleColorForState(unsigned state) const {
    if (auto c = lookup(titleColors_, state)) return *c;
    if (type_ == ButtonType::Custom) return Color::whiteColor();
    if (state & ControlStateDisabled) return Color::white(0.56);
    if (state & ControlStateHighlighted) return tintColor().withAlpha(0.2);
    return tintColor();
}

void Button::setTitleShadowColorForState(const std::optional<Color>& color, unsigned state) {
    if (color) titleShadowColors_[state] = *color;
    else titleShadowColors_.erase(state);
    refreshContent();
}

std::optional<Color> Button::titleShadowColorForState(unsigned state) const {
    return lookup(titleShadowColors_, state);
}

void Button::setImageForState(const kx::Ref<Image>& image, unsigned state) {
    if (image) images_[state] = image;
    else images_.erase(state);
    refreshContent();
}

// The setter erases on null and never stores it, so null here means that neither this state nor
// the normal one has an image.
kx::Ref<Image> Button::imageForState(unsigned state) const { return lookup(images_, state).value_or(nullptr); }

void Button::setBackgroundImageForState(const kx::Ref<Image>& image, unsigned state) {
    if (image) backgroundImages_[state] = image;
    else backgroundImages_.erase(state);
    refreshContent();
}

kx::Ref<Image> Button::backgroundImageForState(unsigned state) const {
    return lookup(backgroundImages_, state).value_or(nullptr);
}

// Layout alone is enough: the background is placed by the bounds, not by these insets.
void Button::setContentEdgeInsets(const EdgeInsets& insets) {
    contentInsets_ = insets;
    setNeedsLayout();
}

void Button::setTitleEdgeInsets(const EdgeInsets& insets) {
    titleInsets_ = insets;
    setNeedsLayout();
}

void Button::setImageEdgeInsets(const EdgeInsets& insets) {
    imageInsets_ = insets;
    setNeedsLayout();
}

void Button::setShowsTouchWhenHighlighted(bool on) {
    showsTouch_ = on;
    setNeedsDisplay();
}

Color Button::tintColor() const { return tint_.value_or(controls::kSystemTint); }

void Button::setTintColor(const std::optional<Color>& color) {
    tint_ = color;
    refreshContent();
}

void Button::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    refreshContent();
}

void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    refreshContent();
}

void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    refreshContent();
}

void Button::refreshContent() {
    setNeedsLayout();
    setNeedsDisplay();
}

Rect Button::backgroundRectForBounds(const Rect& bounds) const { return bounds; }

Rect Button::contentRectForBounds(const Rect& bounds) const { return insetRect(bounds, contentInsets_); }

// Places image and title as one row, image first. In a content rectangle 100 wide from x 0, an
// image 20 wide and a title 50 wide make 70; centred, the row starts at 15, with the title at 35.
// Either output may be null when the caller needs only the other.
void Button::contentLayout(const Rect& content, Rect* titleRect, Rect* imageRect) const {
    Size imageSize;
    if (auto image = currentImage()) imageSize = image->size();
    Size titleSize;
    std::string title = currentTitle();
    if (!title.empty()) {
        titleSize = controls::lineSize(title, *titleLabel_->font());
        // The image keeps its width and the title gives way: with 100 available and an image of
        // 30, a title 90 wide is cut to 70, and never below 0.
        titleSize.width = std::min(titleSize.width, std::max(0.0, content.size.width - imageSize.width));
    }
    double total = imageSize.width + titleSize.width;
    double x = content.origin.x;
    switch (contentHorizontalAlignment()) {
    case ControlContentHorizontalAlignment::Center: x += (content.size.width - total) / 2; break;
    case ControlContentHorizontalAlignment::Right: x += content.size.width - total; break;
    case ControlContentHorizontalAlignment::Left: break;
    case ControlContentHorizontalAlignment::Fill:
        // Fill widens only the title, which takes what the image leaves; the row then starts at
        // the left edge, as x is not moved.
        titleSize.width = std::max(0.0, content.size.width - imageSize.width);
        break;
    }
    // Works out the top for a part of height h, separately for each part, so a tall image and a
    // short title are each centred on the same line.
    auto placeY = [&](double h) {
        switch (contentVerticalAlignment()) {
        case ControlContentVerticalAlignment::Top: return content.origin.y;
        case ControlContentVerticalAlignment::Bottom: return content.maxY() - h;
        case ControlContentVerticalAlignment::Fill: return content.origin.y;
        case ControlContentVerticalAlignment::Center: break;
        }
        return content.origin.y + (content.size.height - h) / 2;
    };
    bool fillV = contentVerticalAlignment() == ControlContentVerticalAlignment::Fill;
    // The part's own insets are applied last, after the row is placed, so moving the image with
    // them does not shift the title, nor the other way round.
    if (imageRect) {
        double h = fillV ? content.size.height : imageSize.height;
        *imageRect = insetRect(Rect{x, placeY(h), imageSize.width, h}, imageInsets_);
    }
    if (titleRect) {
        double h = fillV ? content.size.height : titleSize.height;
        *titleRect = insetRect(Rect{x + imageSize.width, placeY(h), titleSize.width, h}, titleInsets_);
    }
}

Rect Button::titleRectForContentRect(const Rect& contentRect) const {
    Rect r;
    contentLayout(contentRect, &r, nullptr);
    return r;
}

Rect Button::imageRectForContentRect(const Rect& contentRect) const {
    Rect r;
    contentLayout(contentRect, nullptr, &r);
    return r;
}

void Button::layoutSubviews() {
    // The parts join the tree here: a view cannot take subviews while it is being made.
    if (titleLabel_->superview().get() != this) insertSubviewAtIndex(titleLabel_, 0);
    // Going in at index 0 after the label puts the image view beneath it, so the title stays
    // visible where the two overlap.
    if (imageView_->superview().get() != this) insertSubviewAtIndex(imageView_, 0);
    Control::layoutSubviews();
    // The rectangles come from the virtual hooks, so a subclass that overrides one moves the label
    // or image view without replacing this method.
    Rect content = contentRectForBounds(bounds());
    std::string title = currentTitle();
    titleLabel_->setText(title);
    titleLabel_->setTextColor(currentTitleColor());
    titleLabel_->setShadowColor(titleShadowColorForState(state()));
    titleLabel_->setHighlighted(isHighlighted());
    titleLabel_->setHidden(title.empty());
    titleLabel_->setFrame(titleRectForContentRect(content));
    auto image = currentImage();
    imageView_->setImage(image);
    imageView_->setHidden(!image);
    // A disabled button shows its image faded, unless it was given an image for that state.
    const bool ownDisabledImage = images_.contains(ControlStateDisabled);
    double imageAlpha = isHighlighted() && adjustsImageWhenHighlighted_ && image ? 0.6 : 1.0;
    // Comes after the highlight's 0.6 and replaces it, so a button both highlighted and disabled
    // shows its image at 0.4 unless it has its own disabled image.
    if (!isEnabled() && image && !ownDisabledImage) imageAlpha = 0.4;
    imageView_->setAlpha(imageAlpha);
    imageView_->setFrame(imageRectForContentRect(content));
}

void Button::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    if (auto background = currentBackgroundImage()) background->drawInRect(backgroundRectForBounds(bounds()));
    if (isGlyphType()) {
        Rect b = bounds();
        // Two less than the smallest of width, height and 22, so the outline stays inside: at 22
        // by 22 the circle is 20 across from 1 to 21, and half of the 1.5 line reaches only to
        // 0.25 and 21.75.
        double d = std::min({b.size.width, b.size.height, kGlyphSize}) - 2;
        Rect circle{b.midX() - d / 2, b.midY() - d / 2, d, d};
        Color color = type_ == ButtonType::InfoDark ? Color::darkGrayColor() : tintColor();
        if (isHighlighted()) color = color.withAlpha(0.3);
        ctx->saveGState();
        ctx->setStrokeColor(color);
        ctx->setFillColor(color);
        ctx->setLineWidth(1.5);
        ctx->strokeEllipseInRect(circle);
        double cx = circle.midX(), cy = circle.midY(), arm = d * 0.28;
        if (type_ == ButtonType::ContactAdd) {
            ctx->strokeLineSegments({{cx - arm, cy}, {cx + arm, cy}, {cx, cy - arm}, {cx, cy + arm}});
        } else {
            // The letter i: a dot and a stem.
            ctx->fillEllipseInRect(Rect{cx - 1.2, cy - arm - 1.2, 2.4, 2.4});
            // The stem starts 0.3 of an arm above the centre and is 1.3 arms long, so it ends one
            // arm below. With d at 20 the arm is 5.6, and the stem runs from 1.68 above to 5.6
            // below.
            ctx->fillRect(Rect{cx - 0.9, cy - arm * 0.3, 1.8, arm * 1.3});
        }
        ctx->restoreGState();
    }
    // The glow is a fixed circle 20 across at the centre, whatever the button's size, and is
    // painted over the background and glyph.
    if (showsTouch_ && isHighlighted()) {
        Rect b = bounds();
        ctx->saveGState();
        ctx->setFillColor(Color::white(1, 0.55));
        ctx->fillEllipseInRect(Rect{b.midX() - 10, b.midY() - 10, 20, 20});
        ctx->restoreGState();
    }
}

// The proposed size is ignored. A 20 by 20 image beside a 50 by 18 title with insets of 5 on every
// side gives 80 by 30. The title is measured unshortened, and the title's and image's own insets
// are not counted.
Size Button::sizeThatFits(Size) const {
    if (isGlyphType()) return {kGlyphSize, kGlyphSize};
    Size imageSize;
    if (auto image = currentImage()) imageSize = image->size();
    Size titleSize;
    std::string title = currentTitle();
    if (!title.empty()) titleSize = controls::lineSize(title, *titleLabel_->font());
    Size s{imageSize.width + titleSize.width + contentInsets_.left + contentInsets_.right,
           std::max(imageSize.height, titleSize.height) + contentInsets_.top + contentInsets_.bottom};
    // The background image sets a minimum in each direction, so a button sized to fit never
    // squeezes it below its natural size.
    if (auto background = currentBackgroundImage()) {
        s.width = std::max(s.width, background->size().width);
        s.height = std::max(s.height, background->size().height);
    }
    // The system button keeps the platform's minimum touchable height.
    if (type_ == ButtonType::RoundedRect) s.height = std::max(s.height, 30.0);
    return s;
}

std::string Button::dumpText() const { return currentTitle(); }

kx::Value Button::titleValue() const {
    auto t = titleForState(ControlStateNormal);
    return t ? kx::Value(*t) : kx::Value();
}

// A value that is not a string removes the normal title, which matches titleValue returning an
// empty value when there is none.
void Button::setTitleValue(kx::Value v) {
    setTitleForState(v.isString() ? std::optional<std::string>(v.str()) : std::nullopt, ControlStateNormal);
}

kx::Value Button::contentEdgeInsetsValue() const { return controls::boxInsets(contentInsets_); }
void Button::setContentEdgeInsetsValue(kx::Value v) {
    setContentEdgeInsets(edgeInsetsFromString(controls::text(v)));
}

}  // namespace plat
