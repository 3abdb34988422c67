#pragma once
// The engine's table: it carries the style ids a screen's configuration gives for rows, labels,
// badges, headers and the background, resolves them into styles through the style manager's
// synthesis, paints a gradient background when the background style has one, and remembers
// where the last touch landed. Lists, editors and the popover menu make one, copy their style
// ids into it and read the resolved styles when they build cells.
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "platform/ui/TableView.h"

namespace plat {
class Image;
}

namespace kx {

class KXStyle;

class KXTableView : public plat::TableView {
    KX_DECLARE_CLASS(KXTableView)

public:
    KXTableView();
    KXTableView(const plat::Rect& frame, plat::TableViewStyle style);  // initWithFrame:style:
    ~KXTableView() override;

    // ---- resolved styles (synthesizeStyles fills them; footerStyle is left to the caller)
    Ref<KXStyle> itemStyle, alternatingItemStyle, labelStyle, alternatingLabelStyle, badgeStyle, headerStyle,
        footerStyle, backgroundStyle;
    // ---- configured ids
    std::optional<std::string> styleId, itemStyleId, alternatingItemStyleId, labelStyleId, alternatingLabelStyleId,
        badgeStyleId, headerStyleId, footerStyleId, backgroundStyleId;
    // ---- row background images
    // Read for macros where the picture is loaded: the values a context put in stay apart.
    std::optional<KXTemplateText> itemBackgroundImageUrl, alternatingItemBackgroundImageUrl;
    std::optional<std::string> itemBackgroundImageStyleId, alternatingItemBackgroundImageStyleId;
    Ref<plat::Image> itemBackgroundImage, alternatingItemBackgroundImage;
    // The last touch inside the table, in window coordinates.
    plat::Point lastTapPoint;

    // Resolves every style from the ids; screens call it after setting them.
    void synthesizeStyles();
    // "global", the base id, the table's own row defaults, styleId, then the item id.
    Ref<KXStyle> synthesizeStyleWithBaseStyleIdAndItemStyleId(const Value& baseId, const Value& itemId);
    // The row chain, then the table's alternating defaults and the alternating id.
    Ref<KXStyle> synthesizeStyleWithBaseStyleIdAndItemStyleIdAndAlternatingItemStyleId(const Value& baseId,
                                                                                       const Value& itemId,
                                                                                       const Value& alternatingId);
    // Resolves the styles first when that has not happened yet.
    void reloadData() override;

    // The width a row's content gets in a table of that frame.
    static double estimateContentWidthWithFrameGroupedWithAccessoryWithIndexWidthWithEditing(
        const plat::Rect& frame, bool grouped, int accessoryType, double indexWidth, bool editing);

    void drawRect(const plat::Rect& rect) override;
    bool pointInsideWithEvent(plat::Point point, plat::Event* event) override;

private:
    bool grouped() const { return style() == plat::TableViewStyle::Grouped; }
};

// A plain view the item-list screen lays over its list: it swallows the touches that land on it.
class KXItemListTapView : public plat::View {
    KX_DECLARE_CLASS(KXItemListTapView)

public:
    KXItemListTapView();
    explicit KXItemListTapView(const plat::Rect& frame);
    ~KXItemListTapView() override;

    // The item-list screen; not retained.
    Ref<Object> parentController() const { return parentController_.lock(); }
    void setParentController(const Ref<Object>& controller) { parentController_ = controller; }

    void touchesBeganWithEvent(const plat::TouchSet&, plat::Event*) override {}
    void touchesMovedWithEvent(const plat::TouchSet&, plat::Event*) override {}
    void touchesEndedWithEvent(const plat::TouchSet&, plat::Event*) override {}
    void touchesCancelledWithEvent(const plat::TouchSet&, plat::Event*) override {}

private:
    Weak<Object> parentController_;
};

}  // namespace kx
