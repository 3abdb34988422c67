/*
 * Draws one data item as a set of views, one for each usable leaf of a layout, and reuses those
 * views as the cell moves between items. Setters only store values and mark the cell; reset() then
 * either rebuilds the views, takes back a set kept aside, or refreshes the values in place.
 * Creating and refreshing both get a leaf's value from leafValue(), so the two agree on data
 * sources, templates and empty markers. Placing the views waits for layoutSubviews(), which does
 * it once after each rebuild.
 */
#include "engine/ui/KXItemCell.h"

#include <typeinfo>

#include "engine/config/KXDisplayDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Label.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXItemCell, KXTableViewCell) {
    c.accessor("layoutLeaves", &KXItemCell::layoutLeaves, &KXItemCell::setLayoutLeaves);
}

namespace {
// An absent text reads as empty, so callers need one test for both cases.
std::string text(const std::optional<std::string>& s) { return s.value_or(std::string()); }
std::string text(const std::optional<KXTemplateText>& s) { return s ? s->shown() : std::string(); }
}  // namespace

KXItemCell::KXItemCell() : KXItemCell(plat::TableViewCellStyle::Default, std::string()) {}

// The style argument is ignored; the base is built with the default style.
KXItemCell::KXItemCell(plat::TableViewCellStyle, std::string reuseIdentifier)
    : KXTableViewCell(plat::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
    setUp();
}

KXItemCell::KXItemCell(const plat::Rect& frame, std::string reuseIdentifier)
    : KXTableViewCell(frame, std::move(reuseIdentifier)) {
    setUp();
}

KXItemCell::~KXItemCell() = default;

void KXItemCell::setUp() {
    setAutoresizingMask(plat::AutoresizingFlexibleWidth);
    // The leaves' views show the item; the cell's own text label stays out of the picture.
    if (textLabel()) textLabel()->setHidden(true);
}

// Clearing the layout does not mark the cell: existing views stay, and refreshing and placing them
// do nothing until a layout is set again.
void KXItemCell::setLayout(const Ref<KXLayout>& layout) {
    if (layout == layout_) return;
    layout_ = layout;
    if (layout_) setNeedsReset(true);
}

// Only the change from no item to an item needs new views. The new values reach existing views at
// the next reset().
void KXItemCell::setItem(const Value& item) {
    if (item_.isAbsent()) setNeedsReset(true);
    item_ = item;
}

void KXItemCell::setLabelStyle(const Ref<KXStyle>& style) {
    if (style == labelStyle_) return;
    labelStyle_ = style;
    setNeedsReset(true);
}

// With styles A, B, A on one layout, the first reset makes A's views, the second makes B's and
// keeps A's aside, and the third takes A's back and keeps B's. Only one set is kept, so a third
// style in between means building again.
void KXItemCell::reset() {
    if (needsReset()) {
        for (auto& [uid, view] : views_) view->removeFromSuperview();
        ViewSet wanted{style(), labelStyle_, layout_, {}};
        ViewSet current{made_.style, made_.labelStyle, made_.layout, std::move(views_)};
        // A moved-from map has no guaranteed content, and createViews() does nothing unless the
        // map is empty.
        views_.clear();
        layoutLeaves_ = true;
        // A kept set without views is passed over, since a match on it would leave the cell blank.
        if (!kept_.views.empty() && kept_.madeFor(wanted)) {
            // Back to the styles of the views kept aside: they show the current item.
            views_ = std::move(kept_.views);
            for (auto& [uid, view] : views_) contentView()->addSubview(view);
            // The views kept aside still show the item they had when they were put away.
            updateViews();
        } else {
            createViews();
        }
        made_ = std::move(wanted);
        // Done after the kept views were taken, as this overwrites them. After a change of layout
        // the old set is dropped, because its views belong to other leaves.
        kept_ = current.layout == layout_ ? std::move(current) : ViewSet{};
        setNeedsDisplay();
        setNeedsLayout();
        KXTableViewCell::reset();
    } else if (!views_.empty()) {
        updateViews();
    }
}

Value KXItemCell::leafObject(const KXDisplayDefinition& definition) const {
    if (text(definition.dataSourceId_).empty()) return item_;
    Value source = KXDataStore::sharedInstance()->getSourceWithShareKey(
        Value(*definition.dataSourceId_),
        definition.dataSourceShareKey_ ? Value(*definition.dataSourceShareKey_) : Value());
    // A source still loading shows as it is now; the screen drawing the row hears when it comes.
    KXMacroManager::valueArrivesLaterFromSource(source);
    return source;
}

std::pair<Value, std::string> KXItemCell::leafValue(const KXDisplayDefinition& definition) const {
    const Value object = leafObject(definition);
    const std::string keyPath = text(definition.dataSourceKeyPath_);
    const std::string format = text(definition.dataTypeFormat_);
    if (!text(definition.displayTemplate_).empty()) {
        // Declared before the template is resolved and asked afterwards, so that it can tell
        // whether values met in between are still on their way.
        KXMacroManager::StillArriving arriving;
        Value resolved = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(
            *definition.displayTemplate_, object, keyPath.empty() ? Value() : Value(keyPath));
        // A picture or page whose URL reads values still on their way would be asked for with
        // them: none is shown until the row is drawn again, when they come.
        const bool loadsUrl = format == kKXTypeText_Image || format == kKXTypeText_Photo || format == kKXTypeText_Url ||
                              format == kKXTypeText_YouTube;
        if (arriving.any() && loadsUrl) return {Value(), std::string()};
        // The key path is returned empty because the template has already used it; the view gets a
        // finished value.
        return {resolved, std::string()};
    }
    if (definition.markOnEmpty_ && definition.dataType_ == 1 &&
        KXDataTypeHelper::objectIsEmptyAtKeyPath(object, keyPath)) {
        // Read nil-safely along the whole path: an object that has no such key, or a nested
        // dictionary, must not raise or read as missing.
        Value value = object;
        if (!keyPath.empty()) {
            try {
                value = kx::valueForKeyPath(object, keyPath);
            } catch (const Exception&) {
                // A path that raises counts as absent, and so gets the plcNil text below.
                value = Value();
            }
        }
        // Three kinds of empty get different texts: nothing at the path gives plcNil, an explicit
        // null plcNull, and a value that is present but empty, such as an empty string, plcEmpty.
        const char* key = value.isAbsent() ? "plcNil" : value.isNull() ? "plcNull" : "plcEmpty";
        return {Value(plat::Bundle::mainBundle()->localizedString(key, "")), std::string()};
    }
    return {object, keyPath};
}

// Does nothing while views exist, so the caller must clear them first. Leaves come in z order, so
// each later view is added above the earlier ones.
void KXItemCell::createViews() {
    if (!views_.empty() || !layout_) return;
    for (const Ref<KXLayoutLeaf>& leaf : layout_->leavesByZOrder()) {
        const Ref<KXDisplayDefinition>& definition = leaf->displayDefinition_;
        if (!definition || !leaf->uid_) continue;
        Ref<KXStyle> leafStyle = style();
        Ref<KXStyle> own;
        if (!text(definition->styleId_).empty()) {
            Ref<KXStyleManager> manager = KXStyleManager::sharedInstance();
            own = manager->getStyle(Value(*definition->styleId_));
            // The leaf's own style is added to the cell's style; a leaf that names none uses the
            // cell's style as it is.
            leafStyle = manager->styleSynthesizedFromStyleByAddingStyle(style(), own);
        }
        leafStyle =
            KXStyle::keepingPictureShape(leafStyle, own, definition->dataType_, text(definition->dataTypeFormat_));
        auto [value, keyPath] = leafValue(*definition);
        Ref<plat::View> view = KXDataTypeHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(
            value, keyPath, text(definition->dataTypeFormat_), leafStyle);
        // A leaf without a view gets no map entry, and refreshing and placing then pass it by.
        if (!view) continue;
        views_[*leaf->uid_] = view;
        contentView()->addSubview(view);
    }
}

// Goes through the existing views and looks up their leaves by uid, so it adds and removes no
// views.
void KXItemCell::updateViews() {
    if (views_.empty() || !layout_) return;
    const Ref<Dictionary>& leaves = layout_->leaves();
    for (auto& [uid, view] : views_) {
        Ref<KXLayoutLeaf> leaf = leaves ? leaves->objectForKey(Value(uid)).as<KXLayoutLeaf>() : nullptr;
        if (!leaf || !leaf->displayDefinition_) continue;
        auto [value, keyPath] = leafValue(*leaf->displayDefinition_);
        KXDataTypeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(view, value, keyPath,
                                                                         text(leaf->displayDefinition_->dataTypeFormat_));
    }
}

// Compares the exact class: a subclass answers false unless it overrides this, even if it draws
// nothing more.
bool KXItemCell::drawsOnlyTheRow() const { return typeid(*this) == typeid(KXItemCell); }

void KXItemCell::layoutSubviews() {
    KXTableViewCell::layoutSubviews();
    // The flag keeps later layout passes from reading leaf rectangles that the shared layout may
    // by then hold for another row.
    if (!layoutLeaves_ || !layout_) return;
    for (const Ref<KXLayoutLeaf>& leaf : layout_->leavesByZOrder()) {
        if (!leaf->uid_) continue;
        auto it = views_.find(*leaf->uid_);
        if (it == views_.end()) continue;
        it->second->setFrame(leaf->bounds);
        // Raising each view in z order leaves the last leaf on top, whatever order the subviews
        // had before.
        contentView()->bringSubviewToFront(it->second);
    }
    layoutLeaves_ = false;
}

}  // namespace kx
