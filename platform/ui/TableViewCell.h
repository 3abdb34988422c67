#pragma once
// One row of a table view: a content view holding an image view, a text label and (in the
// styles that have one) a detail label, laid out by the cell's style; an accessory at the right
// edge (a disclosure chevron, a check mark, a detail button or a view of the caller's); and a
// selection look (a blue or gray background behind the content, labels in their highlighted
// colour). Cells carry a reuse identifier so that a table can hand scrolled-off cells back to
// its data source. Created by name as "UITableViewCell".
#include <string>

#include "platform/ui/View.h"

namespace plat {

class ImageView;
class Label;

// Values as the platform's.
enum class TableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class TableViewCellAccessoryType { None = 0, DisclosureIndicator = 1, DetailDisclosureButton = 2, Checkmark = 3 };
enum class TableViewCellSelectionStyle { None = 0, Blue = 1, Gray = 2 };
// A row's place in its section of a grouped table, which shapes its rounded look; None in a
// plain table.
enum class TableViewCellGroupedPosition { None = 0, Top, Middle, Bottom, Single };

class TableViewCell : public View {
    KX_DECLARE_CLASS(TableViewCell)
public:
    // Inset of the content from the cell's edges and between its pieces.
    static constexpr double kMargin = 10;

    TableViewCell();
    explicit TableViewCell(const Rect& frame);
    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);
    ~TableViewCell() override;

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    // Subviews made with the cell; the detail label is null in the default style.
    const kx::Ref<View>& contentView() const { return contentView_; }
    const kx::Ref<Label>& textLabel() const { return textLabel_; }
    const kx::Ref<Label>& detailTextLabel() const { return detailTextLabel_; }
    const kx::Ref<ImageView>& imageView() const { return imageView_; }
    // The picture sits in a square as high as the row at the left: one larger than the square
    // is scaled down to fit it keeping its shape, a smaller one keeps its size. A row that keeps
    // the place leaves the square empty while it has no picture (one on its way, or one that
    // failed), so that its text starts where the text of its neighbours with pictures does.
    bool keepsImagePlace() const { return keepsImagePlace_; }
    void setKeepsImagePlace(bool on);

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType type);
    // A view of the caller's takes the place of the type's glyph.
    const kx::Ref<View>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(const kx::Ref<View>& view);
    // What shows the accessory now (the caller's view or the type's glyph), null for none.
    const kx::Ref<View>& shownAccessoryView() const { return shownAccessory_; }

    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style);
    // Behind everything; none unless set.
    const kx::Ref<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(const kx::Ref<View>& view);
    // Shown behind the content while selected or highlighted; made on first use from the
    // selection style unless set.
    kx::Ref<View> selectedBackgroundView();
    void setSelectedBackgroundView(const kx::Ref<View>& view);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { setSelectedAnimated(selected, false); }
    virtual void setSelectedAnimated(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { setHighlightedAnimated(highlighted, false); }
    virtual void setHighlightedAnimated(bool highlighted, bool animated);

    // Whether a line is drawn along the bottom edge, and its colour (set by the table).
    bool drawsSeparator() const { return drawsSeparator_; }
    void setDrawsSeparator(bool on);
    Color separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const Color& color);

    // Set by a grouped table for each row it shows. A grouped row without a background view of
    // its own is drawn as the platform's grouped row: the cell's colour in a box with rounded
    // corners at the ends of its section and a thin grey border.
    TableViewCellGroupedPosition groupedPosition() const { return groupedPosition_; }
    void setGroupedPosition(TableViewCellGroupedPosition position);
    // The colour the row shows; in the grouped look it fills the rounded box, not the cell.
    void setBackgroundColor(const std::optional<Color>& color) override;

    // Called by the table before a cell is handed out again: clears selection and highlight.
    virtual void prepareForReuse();

    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    // Whether the cell may draw straight into the picture it is shown in rather than into a
    // backing store of its own that is then composited (as a label may): all it draws lies on
    // whole pixels and covers each pixel once. A plain cell's separator line does; a subclass
    // draws into a store unless it says so again.
    virtual bool drawsStraight() const;
    // Whether drawRect, drawn straight at whole pixels, paints every pixel of the bounds with an
    // opaque colour, so that nothing drawn before the cell shows through it (a background under
    // it need not be painted). A plain cell draws its separator only.
    virtual bool paintsBoundsOpaquely() const { return false; }

protected:
    // Points at the bottom edge the content view leaves free (for a line the cell draws there).
    virtual double contentBottomInset() const { return 0; }

public:

    // ---- values by key
    int accessoryTypeValue() const { return static_cast<int>(accessoryType_); }
    void setAccessoryTypeValue(int v) { setAccessoryType(static_cast<TableViewCellAccessoryType>(v)); }
    int selectionStyleValue() const { return static_cast<int>(selectionStyle_); }
    void setSelectionStyleValue(int v) { setSelectionStyle(static_cast<TableViewCellSelectionStyle>(v)); }

private:
    void setUp();
    void attachContent();
    void refreshAccessory();
    void refreshSelection();
    void layoutContent(const Rect& content);
    void accessoryButtonTapped();

    TableViewCellStyle style_ = TableViewCellStyle::Default;
    std::string reuseIdentifier_;
    kx::Ref<View> contentView_;
    kx::Ref<Label> textLabel_;
    kx::Ref<Label> detailTextLabel_;
    kx::Ref<ImageView> imageView_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    kx::Ref<View> accessoryView_;
    kx::Ref<View> shownAccessory_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Blue;
    kx::Ref<View> backgroundView_;
    kx::Ref<View> selectedBackgroundView_;
    TableViewCellGroupedPosition groupedPosition_ = TableViewCellGroupedPosition::None;
    kx::Ref<View> groupedLook_;
    std::optional<Color> rowColor_;
    void refreshGroupedLook();
    bool selected_ = false;
    bool highlighted_ = false;
    bool drawsSeparator_ = false;
    bool keepsImagePlace_ = false;
    Color separatorColor_ = Color::white(0.88);
};

}  // namespace plat
