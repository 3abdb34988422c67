/*
 * Turns a table row's settings into subviews, frames and a little drawing. The accessory,
 * selection and background view setters ignore an unchanged value; otherwise they store it and
 * call a refresher: refreshAccessory swaps the view at the right edge, refreshSelection lights or
 * clears the row, refreshGroupedLook puts in or takes out the rounded box. Refreshing the
 * accessory also refreshes the selection, so a new glyph takes on the lit state. Placing is left
 * to layoutSubviews, which fits the content view beside the accessory and lets layoutContent
 * divide it by style. The content view joins the cell late, through attachContent, once a shared
 * pointer owns the cell.
 */
#include "platform/ui/TableViewCell.h"

#include <algorithm>
#include <typeinfo>
#include <cmath>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

namespace plat {

namespace {

// The chevron and the check mark: drawn glyphs that take no touches.
class AccessoryGlyph : public View {
public:
    AccessoryGlyph(TableViewCellAccessoryType type, const Rect& frame) : View(frame), type_(type) {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    void setHighlighted(bool on) {
        // refreshSelection passes the state on each run, changed or not, so an equal value must
        // not cost a redraw.
        if (on == highlighted_) return;
        highlighted_ = on;
        setNeedsDisplay();
    }
    void drawRect(const Rect&) override {
        GraphicsContext* ctx = currentContext();
        if (!ctx) return;
        Rect b = bounds();
        ctx->saveGState();
        ctx->setLineCap(LineCap::Square);
        ctx->setLineJoin(LineJoin::Miter);
        ctx->beginPath();
        if (type_ == TableViewCellAccessoryType::Checkmark) {
            ctx->setStrokeColor(highlighted_ ? Color::whiteColor() : Color::rgba(0.2, 0.31, 0.52));
            ctx->setLineWidth(2.5);
            // In the 15 by 14 box that refreshAccessory gives it, the mark runs from (2, 7.7) down
            // to (6, 12) and up to (13, 2).
            ctx->moveToPoint({b.minX() + 2, b.minY() + b.height() * 0.55});
            ctx->addLineToPoint({b.minX() + b.width() * 0.4, b.maxY() - 2});
            ctx->addLineToPoint({b.maxX() - 2, b.minY() + 2});
        } else {
            ctx->setStrokeColor(highlighted_ ? Color::whiteColor() : Color::white(0.5));
            ctx->setLineWidth(3);
            // In its 10 by 15 box the chevron goes from (2, 2) to the tip at (8, 7.5) and back to
            // (2, 13).
            ctx->moveToPoint({b.minX() + 2, b.minY() + 2});
            ctx->addLineToPoint({b.maxX() - 2, b.midY()});
            ctx->addLineToPoint({b.minX() + 2, b.maxY() - 2});
        }
        ctx->strokePath();
        ctx->restoreGState();
    }

private:
    TableViewCellAccessoryType type_;
    bool highlighted_ = false;
};

const Color kDetailBlue = Color::rgba(0.22, 0.33, 0.53);

kx::Ref<Label> makeLabel(double size, bool bold, const Color& color) {
    auto label = std::make_shared<Label>();
    label->setFont(bold ? Font::boldSystemFontOfSize(size) : Font::systemFontOfSize(size));
    label->setTextColor(color);
    label->setHighlightedTextColor(Color::whiteColor());
    // No background, so the row's colour or the selection behind the label shows between the
    // letters.
    label->setBackgroundColor(std::nullopt);
    label->setOpaque(false);
    return label;
}

// The table the cell is in, found through its superviews.
TableView* enclosingTable(View* view) {
    // Climbs the whole chain, as the table need not be the direct parent; the cast also accepts
    // subclasses of TableView. Null when the cell is in no table.
    for (auto v = view->superview(); v; v = v->superview()) {
        if (auto* table = dynamic_cast<TableView*>(v.get())) return table;
    }
    return nullptr;
}

}  // namespace

// The two enums cross as ints through their Value pairs. Setting by key ends in the same setters
// as a direct call, so the look is refreshed as well.
KX_CLASS_NAMED(TableViewCell, "UITableViewCell", View) {
    c.accessor("accessoryType", &TableViewCell::accessoryTypeValue, &TableViewCell::setAccessoryTypeValue);
    c.accessor("selectionStyle", &TableViewCell::selectionStyleValue, &TableViewCell::setSelectionStyleValue);
    c.accessor("selected", &TableViewCell::isSelected, &TableViewCell::setSelected);
    c.accessor("highlighted", &TableViewCell::isHighlighted, &TableViewCell::setHighlighted);
}

TableViewCell::TableViewCell() : TableViewCell(Rect(0, 0, 320, 44)) {}

TableViewCell::TableViewCell(const Rect& frame) : View(frame) { setUp(); }

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setUp();
}

TableViewCell::~TableViewCell() = default;

// Needs style_ to be set already, since the style decides which labels exist and their fonts.
// layoutContent relies on this: it uses detailTextLabel_ without a null check in the three styles
// that make one here.
void TableViewCell::setUp() {
    // Also records white in rowColor_, which the grouped look later fills its box with. During
    // construction this call reaches the cell's own version, not an override in a subclass.
    setBackgroundColor(Color::whiteColor());
    setAutoresizingMask(AutoresizingFlexibleWidth);
    contentView_ = std::make_shared<View>(bounds());
    // The content view lies over the separator and the background views, so it has to be clear for
    // them to show.
    contentView_->setBackgroundColor(std::nullopt);
    contentView_->setOpaque(false);
    // Subviews join the cell once it is shared (at its first layout or change), as a view
    // cannot be a superview while it is being made.

    imageView_ = std::make_shared<ImageView>();
    // Stays hidden until layoutContent finds a picture in it.
    imageView_->setHidden(true);
    contentView_->addSubview(imageView_);

    switch (style_) {
    case TableViewCellStyle::Value2:
        textLabel_ = makeLabel(12, true, kDetailBlue);
        textLabel_->setTextAlignment(TextAlignment::Right);
        detailTextLabel_ = makeLabel(15, true, Color::blackColor());
        break;
    case TableViewCellStyle::Value1:
        textLabel_ = makeLabel(17, true, Color::blackColor());
        detailTextLabel_ = makeLabel(17, false, kDetailBlue);
        detailTextLabel_->setTextAlignment(TextAlignment::Right);
        break;
    case TableViewCellStyle::Subtitle:
        textLabel_ = makeLabel(17, true, Color::blackColor());
        detailTextLabel_ = makeLabel(14, false, Color::grayColor());
        break;
    case TableViewCellStyle::Default:
        textLabel_ = makeLabel(18, true, Color::blackColor());
        break;
    }
    contentView_->addSubview(textLabel_);
    if (detailTextLabel_) contentView_->addSubview(detailTextLabel_);
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    if (type == accessoryType_) return;
    accessoryType_ = type;
    refreshAccessory();
}

void TableViewCell::setAccessoryView(const kx::Ref<View>& view) {
    if (view == accessoryView_) return;
    accessoryView_ = view;
    refreshAccessory();
}

// Safe to repeat: it adds the content view only while that is not yet in this cell. The methods
// that come through here need a cell already held by a shared pointer, so a constructor must not
// set an accessory or turn the selection on.
void TableViewCell::attachContent() {
    if (contentView_->superview().get() != this) addSubview(contentView_);
}

// Rebuilds the shown accessory from scratch: the old view leaves, then the caller's view or a new
// one for the type takes its place. The type is kept while a caller's view covers it, so setting
// that view back to null brings the type's glyph back.
void TableViewCell::refreshAccessory() {
    attachContent();
    if (shownAccessory_) shownAccessory_->removeFromSuperview();
    shownAccessory_.reset();
    if (accessoryView_) {
        shownAccessory_ = accessoryView_;
    } else {
        switch (accessoryType_) {
        case TableViewCellAccessoryType::None: break;
        case TableViewCellAccessoryType::DisclosureIndicator:
            shownAccessory_ = std::make_shared<AccessoryGlyph>(accessoryType_, Rect(0, 0, 10, 15));
            break;
        case TableViewCellAccessoryType::Checkmark:
            shownAccessory_ = std::make_shared<AccessoryGlyph>(accessoryType_, Rect(0, 0, 15, 14));
            break;
        case TableViewCellAccessoryType::DetailDisclosureButton: {
            auto button = Button::buttonWithType(ButtonType::DetailDisclosure);
            // layoutSubviews takes the accessory's size from its bounds and only moves it, so the
            // button must have its size before it is added.
            button->sizeToFit();
            // Weak: the button lives inside the cell.
            kx::Weak<View> weakSelf = std::static_pointer_cast<View>(shared_from_this());
            button->addAction(
                [weakSelf](Control&, Event*) {
                    if (auto self = weakSelf.lock()) static_cast<TableViewCell*>(self.get())->accessoryButtonTapped();
                },
                ControlEventTouchUpInside);
            shownAccessory_ = button;
            break;
        }
        }
    }
    if (shownAccessory_) addSubview(shownAccessory_);
    // Runs after the new view is in shownAccessory_, so that a chevron put into a selected row
    // starts out white instead of staying grey until the next change.
    refreshSelection();
    setNeedsLayout();
}

void TableViewCell::accessoryButtonTapped() {
    // A tap in a cell that is in no table is dropped.
    if (TableView* table = enclosingTable(this)) table->accessoryButtonTappedForCell(*this);
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
    if (style == selectionStyle_) return;
    selectionStyle_ = style;
    // A made-up selected background follows the style; one of the caller's stays.
    if (selectedBackgroundView_ && selectedBackgroundView_->tag() == -1) {
        selectedBackgroundView_->removeFromSuperview();
        selectedBackgroundView_.reset();
    }
    refreshSelection();
}

void TableViewCell::setBackgroundView(const kx::Ref<View>& view) {
    if (view == backgroundView_) return;
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = view;
    attachContent();
    if (view) {
        view->setFrame(bounds());
        insertSubviewAtIndex(view, 0);
    }
    // A background view rules out the rounded box, so setting one removes the box and setting null
    // brings it back if the row still has a grouped position.
    refreshGroupedLook();
}

namespace {

// The platform's grouped row: the row's colour in a box whose corners are rounded at the ends
// of the section, outlined in grey; the outlines of neighbouring rows make the lines between.
class GroupedRowLook : public View {
public:
    static constexpr double kRadius = 8;
    static constexpr Color kBorder = Color::rgba(0xa8 / 255.0, 0xab / 255.0, 0xad / 255.0);

    explicit GroupedRowLook(const Rect& frame) : View(frame) {
        View::setBackgroundColor(std::nullopt);
        setOpaque(false);
        setUserInteractionEnabled(false);
        // A change of size draws the box anew; stretching the old picture would distort the
        // corners and the outline.
        setContentMode(ContentMode::Redraw);
    }
    TableViewCellGroupedPosition position = TableViewCellGroupedPosition::Single;
    Color fill = Color::whiteColor();

    void drawRect(const Rect&) override {
        GraphicsContext* ctx = currentContext();
        if (!ctx) return;
        const Rect b = bounds();
        const bool top = position == TableViewCellGroupedPosition::Top || position == TableViewCellGroupedPosition::Single;
        const bool bottom =
            position == TableViewCellGroupedPosition::Bottom || position == TableViewCellGroupedPosition::Single;
        // Half a point in, so the one-point outline lies inside the row.
        const Rect r(b.minX() + 0.5, b.minY() + 0.5, std::max(0.0, b.width() - 1), std::max(0.0, b.height() - 1));
        // The radius is at most half the height, so that the arcs of a Single row cannot overlap.
        // A row 44 high gives r a height of 43 and a radius of 8; a row 11 high gives 10 and 5.
        // Ends that do not close the section get 0 and a square corner.
        const double rt = top ? std::min(kRadius, r.height() / 2) : 0;
        const double rb = bottom ? std::min(kRadius, r.height() / 2) : 0;
        Path path;
        // Runs clockwise from the left edge just below the top left corner. Each arc is given the
        // corner itself and the point where the next edge begins; with a radius of 0 the lines
        // meet in the corner and the arc is left out.
        path.moveTo(Point{r.minX(), r.minY() + rt});
        if (rt > 0) path.addArcToPoint(Point{r.minX(), r.minY()}, Point{r.minX() + rt, r.minY()}, rt);
        path.lineTo(Point{r.maxX() - rt, r.minY()});
        if (rt > 0) path.addArcToPoint(Point{r.maxX(), r.minY()}, Point{r.maxX(), r.minY() + rt}, rt);
        path.lineTo(Point{r.maxX(), r.maxY() - rb});
        if (rb > 0) path.addArcToPoint(Point{r.maxX(), r.maxY()}, Point{r.maxX() - rb, r.maxY()}, rb);
        path.lineTo(Point{r.minX() + rb, r.maxY()});
        if (rb > 0) path.addArcToPoint(Point{r.minX(), r.maxY()}, Point{r.minX(), r.maxY() - rb}, rb);
        path.close();
        ctx->setFillColor(fill);
        ctx->fillPath(path);
        ctx->setStrokeColor(kBorder);
        ctx->setLineWidth(1);
        ctx->strokePath(path);
    }
};

}  // namespace

void TableViewCell::setGroupedPosition(TableViewCellGroupedPosition position) {
    if (position == groupedPosition_) return;
    groupedPosition_ = position;
    refreshGroupedLook();
}

void TableViewCell::setBackgroundColor(const std::optional<Color>& color) {
    // Remembered in both looks, so that refreshGroupedLook can carry the colour into a new box or
    // give it back to the cell when the box goes.
    rowColor_ = color;
    if (groupedLook_) {
        static_cast<GroupedRowLook*>(groupedLook_.get())->fill = color.value_or(Color::clearColor());
        groupedLook_->setNeedsDisplay();
        return;
    }
    View::setBackgroundColor(color);
}

void TableViewCell::refreshGroupedLook() {
    // The box is made when first wanted and then kept; a later change of position only updates it.
    const bool wanted = groupedPosition_ != TableViewCellGroupedPosition::None && !backgroundView_;
    if (!wanted) {
        if (!groupedLook_) return;
        groupedLook_->removeFromSuperview();
        groupedLook_.reset();
        // The cell was cleared while the box painted the row, so it takes its colour back.
        View::setBackgroundColor(rowColor_);
        return;
    }
    if (!groupedLook_) {
        groupedLook_ = std::make_shared<GroupedRowLook>(bounds());
        // At index 0 the box lies under the content view, whether that is here already or is added
        // on top later.
        insertSubviewAtIndex(groupedLook_, 0);
        // The box paints the row: the cell itself stays clear around the rounded corners.
        View::setBackgroundColor(std::nullopt);
        setOpaque(false);
    }
    // The member is a plain View reference because the look's class is known only to this source;
    // the cast holds because this method alone fills groupedLook_.
    auto* look = static_cast<GroupedRowLook*>(groupedLook_.get());
    look->position = groupedPosition_;
    look->fill = rowColor_.value_or(Color::clearColor());
    look->setNeedsDisplay();
}

// Null when the style is None and the caller has set no view. Asking makes the view but does not
// show it; refreshSelection puts it into the cell.
kx::Ref<View> TableViewCell::selectedBackgroundView() {
    if (!selectedBackgroundView_ && selectionStyle_ != TableViewCellSelectionStyle::None) {
        selectedBackgroundView_ = std::make_shared<View>(bounds());
        selectedBackgroundView_->setTag(-1);  // marks the one the cell made itself
        selectedBackgroundView_->setBackgroundColor(selectionStyle_ == TableViewCellSelectionStyle::Gray
                                                        ? Color::white(0.85)
                                                        : Color::rgba(0.02, 0.45, 0.9));
    }
    return selectedBackgroundView_;
}

void TableViewCell::setSelectedBackgroundView(const kx::Ref<View>& view) {
    if (view == selectedBackgroundView_) return;
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = view;
    // The new view enters the cell now only if the row is lit. After a null, the next lit refresh
    // makes one from the selection style.
    refreshSelection();
}

// The animated flag is ignored here: the look changes at once. setSelected comes through this
// virtual method, so an override hears of both ways of setting.
void TableViewCell::setSelectedAnimated(bool selected, bool) {
    if (selected == selected_) return;
    selected_ = selected;
    refreshSelection();
}

void TableViewCell::setHighlightedAnimated(bool highlighted, bool) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    refreshSelection();
}

void TableViewCell::refreshSelection() {
    attachContent();
    // With the style None the row still records being selected or highlighted but shows nothing of
    // it, not even a selected background the caller has set.
    bool lit = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    if (lit) {
        auto bg = selectedBackgroundView();
        if (bg && bg->superview().get() != this) {
            bg->setFrame(bounds());
            // Going in at index 0 would put the selection under the caller's background view.
            if (backgroundView_) insertSubviewAboveSubview(bg, backgroundView_);
            else insertSubviewAtIndex(bg, 0);
        }
    } else if (selectedBackgroundView_) {
        // Taken out of the cell but kept in the member, to be used again the next time the row
        // lights up.
        selectedBackgroundView_->removeFromSuperview();
    }
    // The labels' text turns to the highlighted colour, meant for the selection behind it: their
    // own backgrounds would hide it.
    textLabel_->setHighlighted(lit);
    textLabel_->setShowsBackground(!lit);
    if (detailTextLabel_) {
        detailTextLabel_->setHighlighted(lit);
        detailTextLabel_->setShowsBackground(!lit);
    }
    imageView_->setHighlighted(lit);
    if (auto* glyph = dynamic_cast<AccessoryGlyph*>(shownAccessory_.get())) glyph->setHighlighted(lit);
}

void TableViewCell::setDrawsSeparator(bool on) {
    if (on == drawsSeparator_) return;
    drawsSeparator_ = on;
    setNeedsDisplay();
}

void TableViewCell::setSeparatorColor(const Color& color) {
    if (color == separatorColor_) return;
    separatorColor_ = color;
    setNeedsDisplay();
}

// Text, picture, accessory and colours stay as the last row left them, so whoever takes the cell
// back must set each of these anew. An override should call this one, or the old selection stays
// lit.
void TableViewCell::prepareForReuse() {
    setSelected(false);
    setHighlighted(false);
}

void TableViewCell::layoutSubviews() {
    attachContent();
    Rect b = bounds();
    if (backgroundView_) backgroundView_->setFrame(b);
    if (groupedLook_) groupedLook_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);
    double contentWidth = b.width();
    if (shownAccessory_) {
        Size a = shownAccessory_->bounds().size;
        // For a chevron 10 wide in a cell of 320 by 44, x is 300 and y is 14, and the content view
        // ends at 295, half a margin before it.
        double x = b.width() - kMargin - a.width;
        shownAccessory_->setFrame(Rect(x, std::floor((b.height() - a.height) / 2), a.width, a.height));
        contentWidth = std::max(0.0, x - kMargin / 2);
    }
    contentView_->setFrame(Rect(0, 0, contentWidth, std::max(0.0, b.height() - contentBottomInset())));
    layoutContent(contentView_->bounds());
}

void TableViewCell::setKeepsImagePlace(bool on) {
    if (on == keepsImagePlace_) return;
    keepsImagePlace_ = on;
    setNeedsLayout();
}

// Places the picture first, then gives the labels what remains between x and the right margin.
// Works in the content view's coordinates, so the accessory's room is already taken off.
void TableViewCell::layoutContent(const Rect& content) {
    double x = kMargin;
    const Image* image = imageView_->image().get();
    imageView_->setHidden(!image);
    // The square a picture is fitted into: a photo larger than the row neither pushes the text
    // off the row nor loses its shape.
    const double side = content.height();
    // The place is the width kept for the picture, which may be more than the picture's own.
    // Without a picture it is 0, or the full square when the row keeps it.
    double place = keepsImagePlace_ ? side : 0;
    if (image) {
        Size s = image->size();
        double scale = 1;
        // The smaller of the two scales wins, so both sides fit. A picture of 100 by 50 in a row
        // 44 high gets 0.44, not 0.88, and is shown at 44 by 22.
        if (s.width > side && s.width > 0) scale = std::min(scale, side / s.width);
        if (s.height > side && s.height > 0) scale = std::min(scale, side / s.height);
        double w = s.width * scale, h = s.height * scale;
        // A picture scaled down fills the square's one side; the square is its place.
        if (scale < 1) place = side;
        place = std::max(place, w);
        // Centred in its place both ways: a picture of 50 by 100 in a row 44 high becomes 22 by 44
        // and stands at x 21.
        imageView_->setFrame(Rect(x + std::floor((place - w) / 2), std::floor((content.height() - h) / 2), w, h));
    }
    // In a row 44 high the text starts at 64 after a full square, at 40 after a picture 20 wide,
    // and at 10 with no place kept.
    if (place > 0) x += place + kMargin;
    double right = content.width() - kMargin;
    double width = std::max(0.0, right - x);
    auto lineHeight = [](const Label& l) { return std::ceil(l.font()->lineHeight()); };
    switch (style_) {
    case TableViewCellStyle::Default:
        textLabel_->setFrame(Rect(x, 0, width, content.height()));
        break;
    case TableViewCellStyle::Subtitle: {
        double th = lineHeight(*textLabel_);
        // An empty detail takes no height, so the title alone is centred in the row.
        double dh = detailTextLabel_->text().empty() ? 0 : lineHeight(*detailTextLabel_);
        double top = std::floor((content.height() - th - dh) / 2);
        textLabel_->setFrame(Rect(x, top, width, th));
        detailTextLabel_->setFrame(Rect(x, top + th, width, dh));
        break;
    }
    case TableViewCellStyle::Value1: {
        // The detail keeps its whole width where it can; the title takes what is left.
        double dw = std::min(width, std::ceil(detailTextLabel_->sizeThatFits(Size{}).width));
        // With dw at 0 the title also gets back the margin that parts the two labels.
        if (detailTextLabel_->text().empty()) dw = 0;
        detailTextLabel_->setFrame(Rect(right - dw, 0, dw, content.height()));
        // In a content width of 320 without a picture, a detail 80 wide stands at 230 to 310 and
        // the title gets 210, from 10 to 220. A detail as wide as the row leaves the title no
        // width.
        textLabel_->setFrame(Rect(x, 0, std::max(0.0, width - dw - (dw > 0 ? kMargin : 0)), content.height()));
        break;
    }
    case TableViewCellStyle::Value2: {
        // The title's column is the same in each row, and its text is right-aligned against the
        // gap of 6. At a content width of 320 it spans 10 to 77 and the detail 83 to 310.
        double tw = std::min(67.0, width);
        textLabel_->setFrame(Rect(x, 0, tw, content.height()));
        double dx = x + tw + 6;
        detailTextLabel_->setFrame(Rect(dx, 0, std::max(0.0, right - dx), content.height()));
        break;
    }
    }
}

// Compares the exact type, as a subclass may draw something else in drawRect; a dynamic_cast would
// let subclasses through.
bool TableViewCell::drawsStraight() const { return typeid(*this) == typeid(TableViewCell); }

void TableViewCell::drawRect(const Rect&) {
    // A grouped row's outline already parts it from the next one.
    if (!drawsSeparator_ || groupedLook_) return;
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    ctx->setFillColor(separatorColor_);
    // The last point of the height: in a row 44 high the line covers 43 to 44.
    ctx->fillRect(Rect(b.minX(), b.maxY() - 1, b.width(), 1));
}

}  // namespace plat
