#pragma once
// The table cell that draws one data item through a layout: one display view per layout leaf,
// made by the data types from the leaf's display definition, placed at the leaf's rectangle of
// the last layout pass and refreshed in place when the cell is reused for another item.
//
// The cell does not lay the layout out: the owner lays it out for the row's rectangle right
// before the cell lays out (one layout object serves every row).
#include <map>
#include <string>

#include "engine/ui/KXTableViewCell.h"

namespace kx {

class KXDisplayDefinition;
class KXLayout;
class KXLayoutLeaf;

class KXItemCell : public KXTableViewCell {
    KX_DECLARE_CLASS(KXItemCell)

public:
    KXItemCell();
    KXItemCell(plat::TableViewCellStyle style, std::string reuseIdentifier);  // initWithStyle:reuseIdentifier:
    KXItemCell(const plat::Rect& frame, std::string reuseIdentifier);          // initWithFrame:reuseIdentifier:
    explicit KXItemCell(const plat::Rect& frame) : KXItemCell(frame, std::string()) {}
    ~KXItemCell() override;

    const Value& item() const { return item_; }
    // The first item marks the cell for reset; a later one is refreshed in place.
    void setItem(const Value& item);
    const Ref<KXLayout>& layout() const { return layout_; }
    // A different layout marks the cell for reset.
    void setLayout(const Ref<KXLayout>& layout);
    const Ref<KXStyle>& labelStyle() const { return labelStyle_; }
    void setLabelStyle(const Ref<KXStyle>& style);
    bool layoutLeaves() const { return layoutLeaves_; }
    void setLayoutLeaves(bool on) { layoutLeaves_ = on; }
    // Leaf uid -> display view.
    const std::map<std::string, Ref<plat::View>>& views() const { return views_; }

    // Rebuilds the views when marked; otherwise refreshes their values.
    void reset() override;
    void createViews();
    void updateViews();

    void layoutSubviews() override;

protected:
    bool drawsOnlyTheRow() const override;

private:
    void setUp();
    // The object a leaf shows: the item, or the data source the definition names.
    Value leafObject(const KXDisplayDefinition& definition) const;
    // The value and key path a leaf's view is given (the key path empty for plain values).
    std::pair<Value, std::string> leafValue(const KXDisplayDefinition& definition) const;

    // Display views with what they were made for.
    struct ViewSet {
        Ref<KXStyle> style;
        Ref<KXStyle> labelStyle;
        Ref<KXLayout> layout;
        std::map<std::string, Ref<plat::View>> views;
        bool madeFor(const ViewSet& other) const {
            return style == other.style && labelStyle == other.labelStyle && layout == other.layout;
        }
    };

    Value item_;
    Ref<KXLayout> layout_;
    std::map<std::string, Ref<plat::View>> views_;
    ViewSet made_;  // what views_ were made for (its own views unused)
    // The views of the styles the cell showed before the current ones, kept aside: a reused
    // cell of a list whose rows alternate styles switches back and forth, and making its
    // views anew on each switch costs most of a frame.
    ViewSet kept_;
    bool layoutLeaves_ = true;
    Ref<KXStyle> labelStyle_;
};

}  // namespace kx
