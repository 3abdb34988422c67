/*
 * Turns a table's configured style ids and image addresses into the styles and images its rows are
 * built from. Each style is made by laying one style over another through the style manager, so
 * the order of the calls decides which setting wins. synthesizeStyles does the whole pass; the
 * first reloadData starts it if nobody has, and a background image that arrives late runs it
 * again. The background style it leaves behind is what drawRect later reads to paint a gradient.
 */
#include "engine/ui/KXTableView.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/ui/KXBezierPath.h"
#include "engine/ui/KXGradient.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

namespace kx {

KX_CLASS(KXTableView, plat::TableView) {
    c.field("styleId", &KXTableView::styleId);
    c.field("itemStyleId", &KXTableView::itemStyleId);
    c.field("alternatingItemStyleId", &KXTableView::alternatingItemStyleId);
    c.field("labelStyleId", &KXTableView::labelStyleId);
    c.field("alternatingLabelStyleId", &KXTableView::alternatingLabelStyleId);
    c.field("badgeStyleId", &KXTableView::badgeStyleId);
    c.field("headerStyleId", &KXTableView::headerStyleId);
    c.field("footerStyleId", &KXTableView::footerStyleId);
    c.field("backgroundStyleId", &KXTableView::backgroundStyleId);
    c.field("itemBackgroundImageUrl", &KXTableView::itemBackgroundImageUrl);
    c.field("itemBackgroundImageStyleId", &KXTableView::itemBackgroundImageStyleId);
    c.field("alternatingItemBackgroundImageUrl", &KXTableView::alternatingItemBackgroundImageUrl);
    c.field("alternatingItemBackgroundImageStyleId", &KXTableView::alternatingItemBackgroundImageStyleId);
    c.method("synthesizeStyles", &KXTableView::synthesizeStyles);
}

KX_CLASS(KXItemListTapView, plat::View) {}

namespace {

Value idValue(const std::optional<std::string>& id) { return id ? Value(*id) : Value(); }
bool isEmpty(const std::optional<std::string>& s) { return !s || s->empty(); }
bool isEmpty(const std::optional<KXTemplateText>& s) { return !s || s->empty(); }

// The style manager's overlay: the base (null for none) with the style of the id laid over it.
Ref<KXStyle> synth(const Ref<KXStyle>& base, const Value& id, const Value& context) {
    // The result is a new style, so the base passed in stays as it was and can be shared by
    // several chains. An id with no registered style lays an empty one over the base.
    return KXStyleManager::sharedInstance()->styleSynthesizedFromStyleByAddingStyleIdWithContext(base, id, context);
}

Value backColorOf(const Ref<KXStyle>& style) {
    return style && style->backColor() ? Value(*style->backColor()) : Value();
}

bool isTablet() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    return delegate && delegate->iPadIdiom;
}

}  // namespace

KXTableView::KXTableView() : KXTableView(plat::Rect{}, plat::TableViewStyle::Plain) {}

KXTableView::KXTableView(const plat::Rect& frame, plat::TableViewStyle style) : plat::TableView(frame, style) {}

KXTableView::~KXTableView() = default;

// Later layers win: when styleId and the item id both set a text colour, the item id's is used.
// The row defaults are looked up as "KXGroupedTableView.itemStyle" or "KXTableView.itemStyle",
// depending on the table's style.
Ref<KXStyle> KXTableView::synthesizeStyleWithBaseStyleIdAndItemStyleId(const Value& baseId, const Value& itemId) {
    const std::string rows = std::string(grouped() ? "KXGroupedTableView" : "KXTableView") + ".itemStyle";
    Ref<KXStyle> s = synth(nullptr, Value(kKXStyleGlobal), Value());
    if (baseId.isString() && !baseId.str().empty()) s = synth(s, baseId, baseId);
    s = synth(s, Value(rows), Value(rows));
    s = synth(s, idValue(styleId), idValue(styleId));
    return synth(s, itemId, itemId);
}

// The alternating layers go over the finished row chain. A colour in the table's alternating
// defaults therefore beats the same colour from the item id, and only the alternating id can
// override it.
Ref<KXStyle> KXTableView::synthesizeStyleWithBaseStyleIdAndItemStyleIdAndAlternatingItemStyleId(
    const Value& baseId, const Value& itemId, const Value& alternatingId) {
    const std::string rows = std::string(grouped() ? "KXGroupedTableView" : "KXTableView") + ".alternatingItemStyle";
    Ref<KXStyle> s = synthesizeStyleWithBaseStyleIdAndItemStyleId(baseId, itemId);
    s = synth(s, Value(rows), Value(rows));
    return synth(s, alternatingId, alternatingId);
}

void KXTableView::synthesizeStyles() {
    Ref<KXStyleManager> manager = KXStyleManager::sharedInstance();
    // 1. Background.
    Ref<KXStyle> background =
        grouped() ? synth(nullptr, Value("KXGroupedTableView.backgroundStyle"), Value())
                  : synth(synth(nullptr, Value(kKXStyleGlobal), Value()), Value("KXTableView.backgroundStyle"), Value());
    // A grouped table starts without "global", so a back colour set there does not reach it and
    // step 3 can fall back to the platform's grouped colour. A plain table has "global" at the
    // bottom.
    backgroundStyle = synth(background, idValue(backgroundStyleId), Value("backgroundStyleId"));
    // 2. Rows.
    itemStyle = synthesizeStyleWithBaseStyleIdAndItemStyleId(Value(), idValue(itemStyleId));
    alternatingItemStyle = synthesizeStyleWithBaseStyleIdAndItemStyleIdAndAlternatingItemStyleId(
        Value(), idValue(itemStyleId), idValue(alternatingItemStyleId));
    // 3. The table's background colour.
    const Value back = backColorOf(backgroundStyle);
    if (back.isString() && !back.str().empty()) {
        // A grouped table with a gradient gets a clear background colour and leaves the painting
        // to drawRect. A plain table without any back colour keeps the background it had.
        if (grouped() && KXStyle::isColorStringGradient(back)) setBackgroundColor(plat::Color::clearColor());
        else setBackgroundColor(backgroundStyle->backUIColor());
    } else if (grouped()) {
        setBackgroundColor(groupedBackgroundColor());
    }
    // 4. Labels.
    labelStyle = synth(manager->getStyle(Value(kKXStyleLabel)), idValue(labelStyleId), Value("labelStyleId"));
    // This starts from the finished labelStyle, so alternating labels differ only in what their
    // own id sets.
    alternatingLabelStyle = synth(labelStyle, idValue(alternatingLabelStyleId), Value("alternatingLabelStyleId"));
    // 5. Separators.
    if (!itemStyle->colorText(KXStyle::kBorder).empty()) setSeparatorColor(itemStyle->borderUIColor());
    // A border size of -1 means no separators, and the clear colour then replaces a border colour
    // set just above. Every other size gives the single line.
    if (itemStyle->borderSize_ == -1) {
        setSeparatorStyle(plat::TableViewCellSeparatorStyle::None);
        setSeparatorColor(plat::Color::clearColor());
    } else {
        setSeparatorStyle(plat::TableViewCellSeparatorStyle::SingleLine);
    }
    // 6. Badges, 7. headers.
    badgeStyle = synth(synth(nullptr, Value(kKXStyleBadge), Value()), idValue(badgeStyleId), Value("badgeStyleId"));
    // Without a configured id headerStyle is null, not the built-in header style, so readers must
    // test it.
    headerStyle = isEmpty(headerStyleId) ? nullptr
                                         : synth(synth(nullptr, Value(kKXStyleTableHeaderFooter), Value()),
                                                 idValue(headerStyleId), Value("headerStyleId"));
    // 8. The row background image. One on its way is put in the rows when it comes.
    Weak<KXTableView> weak = std::static_pointer_cast<KXTableView>(self());
    // The weak reference keeps a pending image from holding the table alive. An arrival without an
    // image is ignored; otherwise the styles are resolved before the reload, so the rows are built
    // with the new picture.
    auto againWhenItComes = [weak](const Ref<plat::Image>& arrived) {
        if (auto table = weak.lock(); table && arrived) {
            table->synthesizeStyles();
            table->reloadData();
        }
    };
    if (!isEmpty(itemBackgroundImageUrl)) {
        if (Ref<plat::Image> image =
                UIImageAdditions::imageWithResourceIdOrUrl(itemBackgroundImageUrl->configured(), againWhenItComes)) {
            itemBackgroundImage = image;
            // The default is written into the configured id itself, so later passes find it there,
            // and step 9 can take it over for alternating rows.
            if (isEmpty(itemBackgroundImageStyleId)) itemBackgroundImageStyleId = kKXStyleBackImage;
        }
    } else {
        itemBackgroundImage = nullptr;
    }
    // 9. The alternating one, falling back to the ordinary image.
    if (isEmpty(itemBackgroundImageUrl) && isEmpty(alternatingItemBackgroundImageUrl)) {
        alternatingItemBackgroundImage = nullptr;
        return;
    }
    // One of the two addresses is filled in here, since the case with both empty has returned
    // above, so url holds a value when it is read below.
    const std::optional<KXTemplateText>& url =
        isEmpty(alternatingItemBackgroundImageUrl) ? itemBackgroundImageUrl : alternatingItemBackgroundImageUrl;
    Ref<plat::Image> image = UIImageAdditions::imageWithResourceIdOrUrl(url->configured(), againWhenItComes);
    // An image that no longer loads is not left behind from an earlier synthesis.
    alternatingItemBackgroundImage = image;
    if (!image) return;
    if (isEmpty(alternatingItemBackgroundImageStyleId)) {
        alternatingItemBackgroundImageStyleId =
            isEmpty(itemBackgroundImageStyleId) ? std::string(kKXStyleBackImage) : *itemBackgroundImageStyleId;
    }
}

void KXTableView::reloadData() {
    // A set itemStyle marks the styles as resolved. Ids changed after that take effect only when
    // synthesizeStyles is called again.
    if (!itemStyle) synthesizeStyles();
    plat::TableView::reloadData();
}

// The grouping comes from the caller, not from a table. A grouped table 320 wide with accessory 1
// gives 320 - 20 - 20 = 280 off the tablet; a plain one with an index 30 wide, while editing,
// gives 320 - 40 - 25 = 255. A grouped table counts the index only on a tablet. The result is not
// held above zero, so a very narrow frame can give a negative width.
double KXTableView::estimateContentWidthWithFrameGroupedWithAccessoryWithIndexWidthWithEditing(
    const plat::Rect& frame, bool grouped, int accessoryType, double indexWidth, bool editing) {
    const bool tablet = isTablet();
    double w = frame.width();
    if (grouped) w -= tablet ? 90 : 20;
    switch (accessoryType) {
        case 1: w -= 20; break;
        case 2: w -= 35; break;
        case 3: w -= 20; break;
        default: break;
    }
    if (!grouped) w -= indexWidth + 10;
    else if (tablet) w -= indexWidth;
    if (editing) w -= 25;
    return w;
}

void KXTableView::drawRect(const plat::Rect& rect) {
    const Value back = backColorOf(backgroundStyle);
    // A gradient replaces the platform's drawing altogether. If the colour text counts as a
    // gradient but yields none, nothing is painted here.
    if (KXStyle::isColorStringGradient(back)) {
        if (Ref<KXGradient> gradient = KXStyle::gradientFromColorString(back)) {
            gradient->drawInBezierPathAngle(*KXBezierPath::bezierPathWithRect(rect),
                                            KXStyle::gradientAngleFromColorString(back));
        }
        return;
    }
    plat::TableView::drawRect(rect);
}

bool KXTableView::pointInsideWithEvent(plat::Point point, plat::Event* event) {
    const bool inside = plat::TableView::pointInsideWithEvent(point, event);
    // Converting to a null view gives window coordinates. A point outside the table leaves the
    // last one in place.
    if (inside) lastTapPoint = convertPointToView(point, nullptr);
    return inside;
}

KXItemListTapView::KXItemListTapView() = default;
KXItemListTapView::KXItemListTapView(const plat::Rect& frame) : plat::View(frame) {}
KXItemListTapView::~KXItemListTapView() = default;

}  // namespace kx
