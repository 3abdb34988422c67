#pragma once
// The base of every row the engine draws in a KXTableView: it applies a row style to itself and
// to its text and detail labels, paints a gradient or a plain back colour with a one-point
// bottom line, draws an optional background image placed by a style, shows a badge placed by
// the badge style, and in grouped tables puts a rounded background of its own behind the row.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/TableViewCell.h"

namespace plat {
class Image;
}

namespace kx {

class KXBadgeView;
class KXGradient;
class KXStyle;
class KXTableView;

// A grouped row's background: rounded corners by the row's place in its section, a border and
// a fill or gradient.
class CustomCellBackgroundView : public plat::View {
    KX_DECLARE_CLASS(CustomCellBackgroundView)

public:
    // Places of a row in its section.
    enum Position { kTop = 0, kMiddle = 1, kBottom = 2, kSingle = 3 };

    CustomCellBackgroundView();
    explicit CustomCellBackgroundView(const plat::Rect& frame);
    ~CustomCellBackgroundView() override;

    int borderSize = 1;
    std::optional<plat::Color> borderColor;
    std::optional<plat::Color> fillColor;
    Ref<KXGradient> gradient;
    double gradientAngle = 90.0;
    int position = kSingle;

    void drawRect(const plat::Rect& rect) override;
};

class KXTableViewCell : public plat::TableViewCell {
    KX_DECLARE_CLASS(KXTableViewCell)

public:
    KXTableViewCell();
    KXTableViewCell(plat::TableViewCellStyle style, std::string reuseIdentifier);  // initWithStyle:reuseIdentifier:
    KXTableViewCell(const plat::Rect& frame, std::string reuseIdentifier);          // initWithFrame:reuseIdentifier:
    explicit KXTableViewCell(const plat::Rect& frame) : KXTableViewCell(frame, std::string()) {}
    ~KXTableViewCell() override;

    // ---- styles; each change sets needsReset
    const Ref<KXStyle>& style() const { return style_; }
    void setStyle(const Ref<KXStyle>& style);
    // Null: the row style.
    const Ref<KXStyle>& textStyle() const { return textStyle_; }
    void setTextStyle(const Ref<KXStyle>& style);
    const Ref<KXStyle>& detailStyle() const { return detailStyle_; }
    void setDetailStyle(const Ref<KXStyle>& style);
    const Ref<KXStyle>& badgeStyle() const { return badgeStyle_; }
    // A badge shown takes the new style and is resized for its text.
    void setBadgeStyle(const Ref<KXStyle>& style);
    // Null: a plain colour.
    const Ref<KXGradient>& gradient() const { return gradient_; }
    void setGradient(const Ref<KXGradient>& gradient);
    double gradientAngle() const { return gradientAngle_; }
    void setGradientAngle(double angle) { gradientAngle_ = angle; }
    bool needsReset() const { return needsReset_; }
    void setNeedsReset(bool on) { needsReset_ = on; }

    // ---- place in the table
    std::uint32_t section() const { return section_; }
    void setSection(std::uint32_t section) { section_ = section; }
    std::uint32_t row() const { return row_; }
    void setRow(std::uint32_t row) { row_ = row; }
    // Not retained.
    Ref<KXTableView> hostTableView() const { return hostTableView_.lock(); }
    void setHostTableView(const Ref<KXTableView>& table) { hostTableView_ = table; }

    // ---- badge: an empty or absent text removes it
    const std::optional<std::string>& badgeText() const { return badgeText_; }
    void setBadgeText(const std::optional<std::string>& text);
    const Ref<KXBadgeView>& badgeView() const { return badgeView_; }

    // ---- background image, placed by its style
    const Ref<plat::Image>& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(const Ref<plat::Image>& image) { backgroundImage_ = image; }
    const Ref<KXStyle>& backgroundImageStyle() const { return backgroundImageStyle_; }
    void setBackgroundImageStyle(const Ref<KXStyle>& style) { backgroundImageStyle_ = style; }

    // Clears needsReset; subclasses clear their content for reuse as well.
    virtual void reset();
    // Applies the styles; call after the styles, the host table, section and row are set.
    virtual void applyStyles();

    void layoutSubviews() override;
    void drawRect(const plat::Rect& rect) override;
    bool drawsStraight() const override;
    bool paintsBoundsOpaquely() const override;

protected:
    double contentBottomInset() const override;
    // Whether drawRect draws the row alone (its colour or gradient and its bottom line): this
    // class does; a subclass that draws nothing more says so again.
    virtual bool drawsOnlyTheRow() const;

private:
    void setUp();

    Ref<KXStyle> style_, textStyle_, detailStyle_, badgeStyle_;
    Ref<KXGradient> gradient_;
    double gradientAngle_ = 90.0;
    bool needsReset_ = false;
    std::uint32_t section_ = 0;
    std::uint32_t row_ = 0;
    std::optional<std::string> badgeText_;
    Ref<KXBadgeView> badgeView_;
    Ref<plat::Image> backgroundImage_;
    Ref<KXStyle> backgroundImageStyle_;
    Weak<KXTableView> hostTableView_;
    // What the cell's picture was last asked for with.
    Ref<KXStyle> drawnStyle_;
    Ref<plat::Image> drawnImage_;
    Ref<KXStyle> drawnImageStyle_;
};

}  // namespace kx
