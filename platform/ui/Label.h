#pragma once
// A read-only text view: one font and colour, alignment, line-break mode, a line limit
// (0 for any number), optional shrinking of one line down to a minimum font size, and a
// drop shadow. The text sits in the middle of the bounds vertically. Created by name as
// "UILabel".
#include <optional>
#include <string>

#include "platform/graphics/StringDrawing.h"
#include "platform/ui/View.h"

namespace plat {

class Font;

class Label : public View {
    KX_DECLARE_CLASS(Label)
public:
    Label();
    explicit Label(const Rect& frame);
    ~Label() override;

    const std::string& text() const { return text_; }
    void setText(std::string text);
    // The system font of 17 points unless set; setting null restores it.
    const kx::Ref<Font>& font() const { return font_; }
    void setFont(kx::Ref<Font> font);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    const std::optional<Color>& highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(const std::optional<Color>& color);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    // A lit table row shows through its labels, whose text turns to the highlighted colour for
    // the selection behind it: while this is off the label paints no background (over an opaque
    // one of its own, white text would vanish in a white box). The colour set meanwhile is the
    // one shown once it is on again. On unless set.
    bool showsBackground() const { return showsBackground_; }
    void setShowsBackground(bool on);
    void setBackgroundColor(const std::optional<Color>& color) override;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    // TruncateTail unless set.
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode);
    // 1 unless set; 0 means as many lines as the bounds hold.
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool on);
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double size);
    // No shadow unless a colour is set; the offset is (0, -1) by default.
    const std::optional<Color>& shadowColor() const { return shadowColor_; }
    void setShadowColor(const std::optional<Color>& color);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset);

    // Where the text goes inside `bounds` with at most `numberOfLines` lines: the bounds' x and
    // width (so alignment works across the whole width), the bounds' y and the text's height.
    virtual Rect textRectForBoundsLimitedToNumberOfLines(const Rect& bounds, int numberOfLines) const;
    // Draws the text centred vertically in `rect`.
    virtual void drawTextInRect(const Rect& rect);

    void drawRect(const Rect& rect) override;
    // One line (numberOfLines 1): the whole line, whatever the width given. Otherwise the text
    // wrapped at the given width (none when it is 0 or less), within the line limit.
    Size sizeThatFits(Size size) const override;
    std::string dumpText() const override;

    // Whether the label may draw its text straight into the picture it is shown in rather than
    // into a backing store of its own that is then composited: it draws its text alone, in one
    // pass (no shadow).
    bool drawsStraight() const;

    // ---- values by key (geometry as its text form, colours as colour objects)
    kx::Value textColorValue() const;
    void setTextColorValue(kx::Value v);
    kx::Value shadowColorValue() const;
    void setShadowColorValue(kx::Value v);
    kx::Value shadowOffsetValue() const;
    void setShadowOffsetValue(kx::Value v);
    int alignmentValue() const { return static_cast<int>(alignment_); }
    void setAlignmentValue(int v) { setTextAlignment(static_cast<TextAlignment>(v)); }
    int lineBreakModeValue() const { return static_cast<int>(lineBreakMode_); }
    void setLineBreakModeValue(int v) { setLineBreakMode(static_cast<LineBreakMode>(v)); }

protected:
    // Whether drawRect draws the text and nothing else: a plain label does; a subclass that
    // draws nothing more (it may place the text otherwise) says so again.
    virtual bool drawsTextOnly() const;

private:
    TextLayoutOptions layoutOptions(Size limit, int lines) const;
    // The font one line is drawn in when shrinking is on.
    kx::Ref<Font> fittingFont(double width) const;

    std::string text_;
    kx::Ref<Font> font_;
    Color textColor_ = Color::blackColor();
    std::optional<Color> highlightedTextColor_;
    bool highlighted_ = false;
    bool showsBackground_ = true;
    // The background set while none is shown.
    std::optional<Color> hiddenBackground_;
    bool enabled_ = true;
    TextAlignment alignment_ = TextAlignment::Left;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncateTail;
    int numberOfLines_ = 1;
    bool adjustsFontSize_ = false;
    double minimumFontSize_ = 0;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
};

}  // namespace plat
