/*
 * Shows the array in the screen's data source as a table with one section, each row filling its
 * texts, picture, accessory and badge from one item through a template or a key path. Source
 * updates, property changes and the view's appearance all lead to reload(), which settles key
 * paths, style ids, text styles and one row height, then has the table ask for its cells again.
 * The cell method relies on what reload() left in the style fields, so it must run after it. Taps
 * run configured actions, and pushActionIndex_ carries the tapped row from the tap to the screen's
 * next appearance, where it is shown again and then forgotten.
 */
#include "engine/screens/KXTableViewController.h"

#include <algorithm>

#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Label.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/RefreshControl.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::isEmpty;

// These names are the ones properties arrive under. applyProperties() tests many of them again as
// plain strings, so a field renamed or added here may need the same change in its two key lists.
KX_CLASS(KXTableViewController, KXLayeredImageViewController) {
    c.field("textKeyPath", &KXTableViewController::textKeyPath_);
    c.field("textTemplate", &KXTableViewController::textTemplate_);
    c.field("detailKeyPath", &KXTableViewController::detailKeyPath_);
    c.field("detailTemplate", &KXTableViewController::detailTemplate_);
    c.field("imageKeyPath", &KXTableViewController::imageKeyPath_);
    c.field("imageTemplate", &KXTableViewController::imageTemplate_);
    c.field("accessoryKeyPath", &KXTableViewController::accessoryKeyPath_);
    c.field("accessoryTemplate", &KXTableViewController::accessoryTemplate_);
    c.field("accessoryFormat", &KXTableViewController::accessoryFormat_);
    c.field("badgeKeyPath", &KXTableViewController::badgeKeyPath_);
    c.field("badgeTemplate", &KXTableViewController::badgeTemplate_);
    c.field("badgeFormat", &KXTableViewController::badgeFormat_);
    c.field("autoDisplay", &KXTableViewController::autoDisplay_);
    c.field("grouped", &KXTableViewController::grouped_);
    c.field("cellStyle", &KXTableViewController::cellStyle_);
    c.field("tappedItemAction", &KXTableViewController::tappedItemAction_);
    c.field("disclosureButtonAction", &KXTableViewController::disclosureButtonAction_);
    c.field("allowSelection", &KXTableViewController::allowSelection_);
    c.field("styleId", &KXTableViewController::styleId_);
    c.field("itemStyleId", &KXTableViewController::itemStyleId_);
    c.field("alternatingItemStyleId", &KXTableViewController::alternatingItemStyleId_);
    c.field("headerStyleId", &KXTableViewController::headerStyleId_);
    c.field("footerStyleId", &KXTableViewController::footerStyleId_);
    c.field("backgroundStyleId", &KXTableViewController::backgroundStyleId_);
    c.field("badgeStyleId", &KXTableViewController::badgeStyleId_);
    c.field("textStyleId", &KXTableViewController::textStyleId_);
    c.field("detailStyleId", &KXTableViewController::detailStyleId_);
    c.field("accessoryStyleId", &KXTableViewController::accessoryStyleId_);
    c.field("itemBackgroundImageUrl", &KXTableViewController::itemBackgroundImageUrl_);
    c.field("itemBackgroundImageStyleId", &KXTableViewController::itemBackgroundImageStyleId_);
    c.field("alternatingItemBackgroundImageUrl", &KXTableViewController::alternatingItemBackgroundImageUrl_);
    c.field("alternatingItemBackgroundImageStyleId", &KXTableViewController::alternatingItemBackgroundImageStyleId_);
    c.field("pullToRefresh", &KXTableViewController::pullToRefresh_);
    c.getter("items", &KXTableViewController::items);
    c.getter("itemCount", &KXTableViewController::itemCount);
    c.getter("lastIndex", &KXTableViewController::lastIndex);
    c.getter("selectedIndex", &KXTableViewController::selectedIndex);
    c.getter("itemContext", &KXTableViewController::itemContext);
    c.method("reload", &KXTableViewController::reload);
    c.method("reloadIfNeeded", &KXTableViewController::reloadIfNeeded);
    c.method("refreshDataSource", &KXTableViewController::refreshDataSource);
    methodTaking(c, "applyProperties:", &KXTableViewController::applyProperties, {{"properties", ArgumentKind::Dictionary}});
}

namespace {

constexpr const char* kSingleLine = "t[A9@]";

// Set but empty counts as not set. An empty template therefore falls through to the key path, and
// an empty style id is replaced by the default one.
bool filled(const std::optional<std::string>& s) { return s && !s->empty(); }
bool filled(const std::optional<KXTemplateText>& s) { return s && !s->empty(); }

// A candidate key counts when the element answers to it: a dictionary by holding a value, any
// other object by having the property.
bool answers(const Value& element, const std::string& key) {
    if (Ref<Dictionary> d = element.dictionary()) return !d->objectForKey(Value(key)).isNil();
    if (const Ref<Object>& o = element.object()) return o->respondsTo(key);
    return false;
}

// The order of the candidates is their priority. An item that answers to both "Name" and "title"
// gives "Name" when the list is name, Name, title, Title.
std::optional<std::string> firstAnswering(const Value& element, std::initializer_list<const char*> candidates) {
    for (const char* key : candidates) {
        if (answers(element, key)) return std::string(key);
    }
    return std::nullopt;
}

// Tolerates an action without a definition and a definition without a type; both count as not
// pushing. Only the push type qualifies, whereas a tap on a row asks navigates() instead.
bool pushes(const KXConfiguredAction& action) {
    Ref<KXAction> definition = action.action();
    return definition && definition->type_ && *definition->type_ == kKXActionTypePushController;
}

// An unset id turns into a nil Value, which the style manager receives in place of a text.
Value styleIdValue(const std::optional<std::string>& id) { return id ? Value(*id) : Value(); }

}  // namespace

KXTableViewController::KXTableViewController() = default;

KXTableViewController::~KXTableViewController() = default;

// ---- read-only values

Value KXTableViewController::items() {
    // Anything but an array, such as a single dictionary, is treated as no list at all, so
    // itemCount() is 0 and itemAt() gives nil.
    Value focus = focusDataSource();
    return focus.array() ? focus : Value();
}

long KXTableViewController::itemCount() {
    Ref<Array> list = items().array();
    return list ? long(list->count()) : 0;
}

// Callers may pass stale rows, for example a tapped or selected one after the list has shrunk.
// With 3 items, rows 0 to 2 give an item while -1 and 3 give nil. The sign is tested before the
// cast, since a negative row would wrap to a huge unsigned number.
Value KXTableViewController::itemAt(long row) {
    Ref<Array> list = items().array();
    if (!list || row < 0 || std::size_t(row) >= list->count()) return {};
    return list->objectAtIndex(std::size_t(row));
}

// The selected index survives an ordinary reload, so the item is looked up afresh at each call: it
// is whatever now stands at that row, or nil if the row is gone.
Value KXTableViewController::itemContext() {
    if (!allowSelection_ || selectedIndex_ < 0) return {};
    return itemAt(selectedIndex_);
}

// ---- the reload pipeline

void KXTableViewController::chooseKeyPathsFrom(const Value& item) {
    // The first item decides for the whole list, and earlier values of the three key paths are
    // overwritten at every reload with autoDisplay_ on. Text and detail have a last resort,
    // "className" and "description"; the image has none and stays unset, which also tells the
    // cells to keep no place for a picture.
    textKeyPath_ = firstAnswering(item, {"name", "Name", "title", "Title"}).value_or("className");
    detailKeyPath_ =
        firstAnswering(item, {"message", "Message", "Description", "summary", "Summary"}).value_or("description");
    imageKeyPath_ = firstAnswering(item, {"iconUrl", "pictureUrl", "imageUrl", "icon", "picture", "image"});
    // Only a text names an image; a number or a picture under the key does not.
    if (imageKeyPath_ && !KXValueForKeyPath(item, *imageKeyPath_).isString()) imageKeyPath_.reset();
}

// Works with or without a table view. Before loadView() it still settles key paths and default
// style ids, and viewWillAppear() calls it again once there is a table to fill. It leaves
// needsReload_ alone, so a pass already queued by applyProperties() will still reload.
void KXTableViewController::reload() {
    rowHeight_ = 0;
    Value list = items();
    if (Ref<Array> array = list.array()) {
        // The count is tested first because an empty array has no item 0 to choose from; the key
        // paths then stay as they were.
        if (autoDisplay_ && array->count() > 0) chooseKeyPathsFrom(array->objectAtIndex(0));
        // Default style ids are written into the keys once and stay, whatever cellStyle says later.
        if (!filled(textStyleId_) || !filled(detailStyleId_)) {
            // The plain style has no default for the detail, so that id stays unset and this block
            // is entered again next time. Reloading with cellStyle_ 0 and later with 3 leaves the
            // text at "list_default" but gives the detail "list_subtitle_detail".
            std::pair<const char*, const char*> pair{"list_default", nullptr};
            if (cellStyle_ == 1) pair = {"list_value1_text", "list_value1_detail"};
            else if (cellStyle_ == 2) pair = {"list_value2_text", "list_value2_detail"};
            else if (cellStyle_ == 3) pair = {"list_subtitle_text", "list_subtitle_detail"};
            if (!filled(textStyleId_)) textStyleId_ = pair.first;
            if (!filled(detailStyleId_) && pair.second) detailStyleId_ = pair.second;
        }
        if (!filled(accessoryStyleId_)) accessoryStyleId_ = "list_accessory";
        if (tableView_) {
            // All ids are handed over before synthesizeStyles(), because the item styles read back
            // from the table just below are the bases for the text, detail and accessory styles.
            tableView_->styleId = styleId_;
            tableView_->itemStyleId = itemStyleId_;
            tableView_->alternatingItemStyleId = alternatingItemStyleId_;
            tableView_->headerStyleId = headerStyleId_;
            tableView_->footerStyleId = footerStyleId_;
            tableView_->backgroundStyleId = backgroundStyleId_;
            tableView_->badgeStyleId = badgeStyleId_;
            tableView_->itemBackgroundImageUrl = itemBackgroundImageUrl_;
            tableView_->itemBackgroundImageStyleId = itemBackgroundImageStyleId_;
            tableView_->alternatingItemBackgroundImageUrl = alternatingItemBackgroundImageUrl_;
            tableView_->alternatingItemBackgroundImageStyleId = alternatingItemBackgroundImageStyleId_;
            tableView_->synthesizeStyles();
            auto styles = KXStyleManager::sharedInstance();
            auto add = [&](const Ref<KXStyle>& base, const std::optional<std::string>& id) {
                return styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(base, styleIdValue(id),
                                                                                   styleIdValue(id));
            };
            // Each text gets a pair of styles, one on the item style and one on the alternating
            // style, so that a cell only has to pick by the parity of its row.
            textStyle_ = add(tableView_->itemStyle, textStyleId_);
            alternatingTextStyle_ = add(tableView_->alternatingItemStyle, textStyleId_);
            detailStyle_ = add(tableView_->itemStyle, detailStyleId_);
            alternatingDetailStyle_ = add(tableView_->alternatingItemStyle, detailStyleId_);
            accessoryStyle_ = add(tableView_->itemStyle, accessoryStyleId_);
            alternatingAccessoryStyle_ = add(tableView_->alternatingItemStyle, accessoryStyleId_);
            // Measures a fixed sample, not the items' own texts: the height depends on the style
            // alone, and a long list costs no more than a short one.
            auto height = [](const Ref<KXStyle>& style) {
                return KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
                           Value("Yy"), "", kSingleLine, style, 100)
                    .height;
            };
            // The table has a single row height, so the taller of the normal and the alternating
            // style decides.
            const double text = std::max(height(textStyle_), height(alternatingTextStyle_));
            const double detail = std::max(height(detailStyle_), height(alternatingDetailStyle_));
            // Style 3 adds the two heights, styles 1 and 2 take the larger, and the rest count the
            // text only. With text 21 and detail 18, style 3 gives 39 and style 1 gives 21; after
            // the margin and minimum below they become 44 and 30.
            if (cellStyle_ == 3) rowHeight_ = text + detail;
            else if (cellStyle_ == 1 || cellStyle_ == 2) rowHeight_ = std::max(text, detail);
            else rowHeight_ = text;
        }
    }
    // Runs without a list too: rowHeight_ was reset to 0 at the start, so the result is then the
    // minimum of 30.
    rowHeight_ = std::max(30.0, rowHeight_ + 5);
    if (!tableView_) return;
    tableView_->setRowHeight(rowHeight_);
    tableView_->reloadData();
    if (pullToRefresh_) endRefreshingUnlessSourceLoads(refreshControl_);
    if (isViewLoaded()) resolveControls(true);
}

// Of several calls queued in one pass, the first does the work and clears the flag, and the others
// return here. The jump to the top needs the row test because an empty table has no row 0 to
// scroll to.
void KXTableViewController::reloadIfNeeded() {
    if (!needsReload_) return;
    reload();
    if (tableView_ && tableView_->numberOfSections() > 0 && tableView_->numberOfRowsInSection(0) > 0) {
        tableView_->scrollToRowAtIndexPathAtScrollPositionAnimated(plat::IndexPath::forRowInSection(0, 0),
                                                                   plat::TableViewScrollPosition::Top, false);
    }
    needsReload_ = false;
}

// Does nothing for a source that is not a KXDataSource, such as a plain array. Otherwise the
// screen registers under the source's id and share key, and the indicator is shown for a source
// that is still loading.
void KXTableViewController::observeSource() {
    Value source = resolvedDataSource();
    // The raw pointer is borrowed from source, which must stay in scope for as long as live is
    // used.
    auto* live = source.isObject() ? dynamic_cast<KXDataSource*>(source.object().get()) : nullptr;
    if (!live) return;
    auto store = KXDataStore::sharedInstance();
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(self(), store->getSourceIdForSource(source),
                                                            store->getShareKeyForSource(source));
    if (live->isLoading()) showActivityIndicator();
}

void KXTableViewController::refreshDataSource() {
    // The base class goes first so that observeSource() registers for the source as it is after
    // the refresh. The selection is dropped because its index belonged to the rows shown before.
    KXViewController::refreshDataSource();
    observeSource();
    selectedIndex_ = -1;
    reload();
}

void KXTableViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    // Unlike refreshDataSource(), this keeps selectedIndex_, so after new data the selection means
    // the same row number, not necessarily the same item.
    KXViewController::onDataSourceUpdatedWithShareKey(sourceId, shareKey);
    reload();
    if (isViewLoaded()) resolveErrorView();
}

void KXTableViewController::applyProperties(const Ref<Dictionary>& properties) {
    KXLayeredImageViewController::applyProperties(properties);
    // The base class has been given the null already; with no keys to look at, no reload is asked
    // for or queued.
    if (!properties) return;
    // Keys about looks only: the source stays as it is, and marking the reload is enough, since
    // reload() builds styles and row height anew.
    if (holdsAnyKey(*properties,
                    {"styleId", "itemStyleId", "alternatingItemStyleId", "textStyleId", "detailStyleId", "badgeStyleId",
                     "headerStyleId", "footerStyleId", "backgroundStyleId", "itemBackgroundImageUrl",
                     "itemBackgroundImageStyleId", "alternatingItemBackgroundImageUrl",
                     "alternatingItemBackgroundImageStyleId", "grouped", "cellStyle"})) {
        needsReload_ = true;
    }
    // Keys that change the source or what rows read from it. The source is refreshed and observed
    // at once, while the table waits for the queued reload.
    if (holdsAnyKey(*properties,
                    {"dataSource", "dataSourceId", "dataSourceKeyPath", "textKeyPath", "textTemplate", "detailKeyPath",
                     "detailTemplate", "imageKeyPath", "imageTemplate", "accessoryKeyPath", "accessoryTemplate",
                     "accessoryFormat", "badgeKeyPath", "badgeTemplate", "badgeFormat"})) {
        // Named with its class on purpose of effect: the override here would reload at once and
        // clear the selection, and the queued reload would then be a second one.
        KXViewController::refreshDataSource();
        observeSource();
        needsReload_ = true;
    }
    // Several changes in one pass of the run loop cost one reload.
    Weak<Object> weak = self();
    // Queued whatever keys came; without the flag reloadIfNeeded() returns at once. The block
    // holds the screen weakly, so a screen that goes away before the run loop gets to it is
    // neither kept alive nor called.
    plat::RunLoop::main()->perform([weak] {
        if (auto me = std::dynamic_pointer_cast<KXTableViewController>(weak.lock())) me->reloadIfNeeded();
    });
}

// ---- rows

Ref<KXConfiguredAction> KXTableViewController::enabledTappedItemActionForIndexPath(
    const std::optional<plat::IndexPath>& indexPath) {
    // The item takes part in the choice, so two rows of one table can end up with different
    // actions or with none. Without an index path the choice is made for a nil item.
    return KXConfiguredAction::firstEnabledForItem(tappedItemAction_, indexPath ? itemAt(indexPath->row) : Value());
}

// The number is cast straight to the platform's accessory type by the cell method, so the values
// must match that enum. A disclosure button action outranks the row's own action and gives 2 on
// each row; otherwise only a row whose enabled action pushes a screen gets 1.
int KXTableViewController::accessoryTypeForRowWithIndexPath(const std::optional<plat::IndexPath>& indexPath) {
    if (disclosureButtonAction_) return 2;
    if (auto action = enabledTappedItemActionForIndexPath(indexPath); action && pushes(*action)) return 1;
    return 0;
}

// Returns the value as it is, without turning it into a display text, which lets imageFor()
// receive an actual picture as well as a name. A template that resolves to nil is not final: the
// key path is tried next.
Value KXTableViewController::valueFor(const std::optional<std::string>& templ,
                                      const std::optional<std::string>& keyPath, const Value& item) {
    if (filled(templ)) {
        KXMacroManager::DrawnBy drawn(self());
        Value resolved = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(Value(*templ), item, {});
        if (!resolved.isNil()) return resolved;
    }
    if (filled(keyPath)) return KXValueForKeyPath(item, *keyPath);
    return {};
}

Value KXTableViewController::imageFor(const Value& item) {
    if (filled(imageTemplate_)) {
        // A resource's name or a URL, as the configured template says; never as a value says.
        KXMacroManager::DrawnBy drawn(self());
        Value resolved = KXMacroManager::sharedInstance()->resolveResourceIdOrUrlWithItem(Value(*imageTemplate_), item);
        if (!resolved.isNil()) return resolved;
    }
    // The template was dealt with above, so none is passed and only the key path is read. The
    // result may be a text, a picture or nil, and the cell method tells them apart.
    return valueFor(std::nullopt, imageKeyPath_, item);
}

// With a single section, a row number is also the index into items(); itemAt(), selectedIndex_ and
// the index paths built with section 0 all depend on that.
long KXTableViewController::numberOfSectionsInTableView(plat::TableView&) { return 1; }

// Counts the list as it is now, not as it was at the last reload, so a changed list has to be
// followed by reloadData() to keep the table's rows in step.
long KXTableViewController::tableViewNumberOfRowsInSection(plat::TableView&, long) { return itemCount(); }

Ref<plat::TableViewCell> KXTableViewController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                             const plat::IndexPath& indexPath) {
    // Values its texts read from sources still loading bring this screen a notice when they come.
    KXMacroManager::DrawnBy drawn(self());
    // A macro of a row that does not resolve is named with the screen it is in.
    const std::string screenName = uid().isString() ? uid().str() : std::string("(no uid)");
    // Both stay in force until the method returns. screenName is declared before the holder and so
    // is destroyed after it, which the holder's view of the text needs.
    KXMacroManager::Holder inScreen("screen", screenName);  // it keeps a view of the name
    const bool odd = indexPath.row % 2 == 1;
    // The style is part of the identifier because a cell's platform style is fixed when it is
    // made, and a cell from before a change of cellStyle_ must not come back. Row 5 with style 3
    // asks for "3_r1", row 4 for "3_r0".
    std::string identifier = std::to_string(cellStyle_) + (odd ? "_r1" : "_r0");
    auto cell = std::dynamic_pointer_cast<KXTableViewCell>(table.dequeueReusableCellWithIdentifier(identifier));
    if (!cell) {
        // Only 0 to 3 are cast to the platform's enum; any other number falls back to 0, though
        // the identifier keeps the number as configured.
        const int style = cellStyle_ >= 0 && cellStyle_ <= 3 ? cellStyle_ : 0;
        cell = std::make_shared<KXTableViewCell>(static_cast<plat::TableViewCellStyle>(style), identifier);
    }
    // Valid only because loadView() makes the table a KXTableView; this method must not serve any
    // other kind of table.
    auto& kxTable = static_cast<KXTableView&>(table);
    auto styles = KXStyleManager::sharedInstance();
    // A dequeued cell still carries the values of its former row, so both branches set the same
    // properties, null included, and the steps further down also clear what the new row does not
    // have.
    if (odd) {
        cell->setStyle(kxTable.alternatingItemStyle);
        cell->setBackgroundImage(kxTable.alternatingItemBackgroundImage);
        cell->setBackgroundImageStyle(kxTable.alternatingItemBackgroundImageStyleId
                                          ? styles->getStyle(Value(*kxTable.alternatingItemBackgroundImageStyleId))
                                          : nullptr);
        cell->setTextStyle(alternatingTextStyle_);
        cell->setDetailStyle(alternatingDetailStyle_);
    } else {
        cell->setStyle(kxTable.itemStyle);
        cell->setBackgroundImage(kxTable.itemBackgroundImage);
        cell->setBackgroundImageStyle(kxTable.itemBackgroundImageStyleId
                                          ? styles->getStyle(Value(*kxTable.itemBackgroundImageStyleId))
                                          : nullptr);
        cell->setTextStyle(textStyle_);
        cell->setDetailStyle(detailStyle_);
    }
    cell->setBadgeStyle(kxTable.badgeStyle);
    // A first choice only: a row with an accessory value of its own sets this back to None below.
    cell->setAccessoryType(static_cast<plat::TableViewCellAccessoryType>(accessoryTypeForRowWithIndexPath(indexPath)));
    cell->setHostTableView(std::static_pointer_cast<KXTableView>(table.shared_from_this()));
    cell->setSection(std::uint32_t(indexPath.section));
    // The picture callback compares this number with the row that asked, so it has to be set on
    // each use of a cell, before any picture is requested.
    cell->setRow(std::uint32_t(indexPath.row));
    cell->applyStyles();

    const Value item = itemAt(indexPath.row);
    // Like valueFor(), but a key path's value comes back as a display text made with the format,
    // while a template's result is returned without it. Nil is kept as nil, so that accessory and
    // badge can tell a missing value from a text.
    auto display = [&](const std::optional<KXTemplateText>& templ, const std::optional<std::string>& keyPath,
                       const std::optional<std::string>& format) -> Value {
        if (filled(templ)) {
            Value resolved = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(Value(*templ), item, {});
            if (!resolved.isNil()) return resolved;
        }
        if (!filled(keyPath)) return {};
        Value value = KXValueForKeyPath(item, *keyPath);
        if (value.isNil()) return {};
        return Value(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(value, format.value_or("")));
    };
    Value text = display(textTemplate_, textKeyPath_, std::nullopt);
    // A template may resolve to something other than a text; the label is then emptied and does
    // not keep its former row's words.
    cell->textLabel()->setText(text.isString() ? text.str() : std::string());
    if (cellStyle_ != 0) {
        Value detail = display(detailTemplate_, detailKeyPath_, std::nullopt);
        // The label is tested because not every cell has one; a cellStyle_ outside 0 to 3 gets
        // here with a cell of style 0.
        if (auto label = cell->detailTextLabel()) label->setText(detail.isString() ? detail.str() : std::string());
    }

    Value image = imageFor(item);
    Ref<plat::Image> picture;
    if (image.isString()) {
        // An image on its way is put in the cell when it comes, if the cell still shows the
        // row that asked for it and the row still names it.
        Weak<KXTableViewController> weakSelf = std::static_pointer_cast<KXTableViewController>(self());
        Weak<KXTableViewCell> weakCell = cell;
        const long row = indexPath.row;
        // Weak references keep a slow load from holding the screen or the cell. If a cell asked
        // for row 2 and was reused for row 14 meanwhile, shown->row() is 14 and the picture is
        // dropped. The second test looks the item up again, since a reload may have put another
        // item at the same row.
        auto arrived = [weakSelf, weakCell, row, image](const Ref<plat::Image>& came) {
            auto me = weakSelf.lock();
            auto shown = weakCell.lock();
            if (!came || !me || !shown || static_cast<long>(shown->row()) != row) return;
            if (me->imageFor(me->itemAt(row)) != image) return;
            shown->imageView()->setImage(came);
            shown->setNeedsLayout();
        };
        // Resolved for the row already (or an item's value): what a value put in is not read again.
        KXResourceManager::ResolvedText resolved;
        picture = UIImageAdditions::imageWithResourceIdOrUrl(image, arrived);
    } else {
        picture = image.as<plat::Image>();
    }
    // Null is set too when there is no picture yet, which removes the one left by the cell's
    // former row.
    cell->imageView()->setImage(picture);
    // Rows of a screen that shows pictures keep a picture's place, filled or not, so that their
    // texts start at one x whether a row's picture came, is on its way or failed.
    cell->setKeepsImagePlace(filled(imageTemplate_) || filled(imageKeyPath_));

    Value accessory = display(accessoryTemplate_, accessoryKeyPath_, accessoryFormat_);
    if (!accessory.isNil()) {
        // The row's own accessory takes the place of the standard one, so the type chosen earlier
        // is withdrawn even if no view can be made for the value.
        cell->setAccessoryType(plat::TableViewCellAccessoryType::None);
        const Ref<KXStyle>& style = odd ? alternatingAccessoryStyle_ : accessoryStyle_;
        const std::string format = accessoryFormat_.value_or("");
        Ref<plat::View> view =
            KXDataTypeHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(accessory, "", format, style);
        if (view) {
            // The view is measured with the same value, format and style it was made with, under a
            // width limit of 100, and the result becomes its frame.
            plat::Size size = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
                accessory, "", format, style, 100);
            view->setFrame(plat::Rect(0, 0, size.width, size.height));
        }
        cell->setAccessoryView(view);
    } else {
        // Removes a view left from the cell's former row; the standard accessory type chosen
        // earlier then stands.
        cell->setAccessoryView(nullptr);
    }

    Value badge = display(badgeTemplate_, badgeKeyPath_, badgeFormat_);
    // An empty text counts as no badge, as does a value that is not a text.
    cell->setBadgeText(badge.isString() && !badge.str().empty() ? std::optional<std::string>(badge.str())
                                                                 : std::nullopt);
    return cell;
}

void KXTableViewController::tableViewDidSelectRowAtIndexPath(plat::TableView& table,
                                                              const plat::IndexPath& indexPath) {
    // The new index is stored before the action runs, so an action that reads itemContext gets the
    // row just tapped and not the one before.
    if (allowSelection_) {
        if (selectedIndex_ >= 0) {
            table.deselectRowAtIndexPathAnimated(plat::IndexPath::forRowInSection(selectedIndex_, 0), true);
        }
        selectedIndex_ = indexPath.row;
    }
    auto action = enabledTappedItemActionForIndexPath(indexPath);
    if (!action) {
        // With nothing to run, a table without selection lets the highlight fade, and one with
        // selection keeps it and has the controls resolved for the new itemContext.
        if (!allowSelection_) table.deselectRowAtIndexPathAnimated(indexPath, true);
        else resolveControls(true);
        return;
    }
    // Stored before the action is invoked, since the view's appearance methods use it when this
    // screen is shown again. An action that does not navigate leaves no row to come back to.
    if (action->navigates()) pushActionIndex_ = indexPath;
    Ref<plat::TableViewCell> cell = table.cellForRowAtIndexPath(indexPath);
    action->invokeWithItemAndKeyPathAndIdKeyPathFromSender(itemAt(indexPath.row), {}, itemIdKeyPath(), Value(cell));
}

// Separate from a tap on the row: selectedIndex_ is not changed. The sender is the accessory view
// if the cell is there and has one, otherwise nil.
void KXTableViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(plat::TableView& table,
                                                                             const plat::IndexPath& indexPath) {
    if (!disclosureButtonAction_) return;
    if (pushes(*disclosureButtonAction_)) pushActionIndex_ = indexPath;
    Ref<plat::TableViewCell> cell = table.cellForRowAtIndexPath(indexPath);
    Value sender = cell && cell->accessoryView() ? Value(cell->accessoryView()) : Value();
    disclosureButtonAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSender(itemAt(indexPath.row), {},
                                                                            itemIdKeyPath(), sender);
}

// ---- view life

void KXTableViewController::loadView() {
    willLoadView();
    auto content = std::static_pointer_cast<KXContentView>(standardContentView());
    plat::Rect bounds = content->bounds();
    tableView_ = std::make_shared<KXTableView>(plat::Rect(0, 0, bounds.width(), bounds.height()),
                                               grouped_ ? plat::TableViewStyle::Grouped : plat::TableViewStyle::Plain);
    auto me = std::static_pointer_cast<KXTableViewController>(self());
    // From here on the table asks this object for its row count and cells and reports taps to it.
    tableView_->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(me));
    tableView_->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(me));
    tableView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    content->setMainView(tableView_);
    content->setScrollView(tableView_);
    if (pullToRefresh_) refreshControl_ = addPullToRefresh(*tableView_);
    content->setNeedsLayout();
}

void KXTableViewController::viewWillAppear(bool animated) {
    if (title().empty()) setTitle(localized("strItems"));
    observeSource();
    reload();
    // Runs after reload() so that the row is checked against the current list. A remembered row is
    // selected again and brought to the middle; if it was row 9 and only 5 rows are left, the
    // table is left where it is. The index is not cleared yet, because viewDidAppear() needs it
    // too.
    if (pushActionIndex_) {
        const plat::IndexPath path = *pushActionIndex_;
        if (path.section < tableView_->numberOfSections() && path.row < tableView_->numberOfRowsInSection(path.section)) {
            tableView_->selectRowAtIndexPathAnimatedScrollPosition(path, false, plat::TableViewScrollPosition::Middle);
            tableView_->scrollToRowAtIndexPathAtScrollPositionAnimated(path, plat::TableViewScrollPosition::Middle,
                                                                       false);
        }
    } else if (itemCount() > 0) {
        tableView_->scrollToRowAtIndexPathAtScrollPositionAnimated(plat::IndexPath::forRowInSection(0, 0),
                                                                   plat::TableViewScrollPosition::Top, false);
    }
    KXLayeredImageViewController::viewWillAppear(animated);
}

void KXTableViewController::viewDidAppear(bool animated) {
    // With selection allowed the row stays selected and only the controls are resolved. Otherwise
    // the mark set in viewWillAppear() is taken away with an animation. The row is checked once
    // more, as the list may have changed between the two calls.
    if (pushActionIndex_) {
        if (allowSelection_) {
            resolveControls(true);
        } else {
            const plat::IndexPath path = *pushActionIndex_;
            if (path.section < tableView_->numberOfSections() &&
                path.row < tableView_->numberOfRowsInSection(path.section)) {
                // The row that opened another screen flashes.
                tableView_->selectRowAtIndexPathAnimatedScrollPosition(path, false, plat::TableViewScrollPosition::None);
                tableView_->deselectRowAtIndexPathAnimated(path, true);
            }
        }
    }
    // Cleared only after both appearance methods have used it; left in place, it would bring the
    // table back to this row at later appearances as well.
    pushActionIndex_.reset();
    if (tableView_) tableView_->flashScrollIndicators();
    KXLayeredImageViewController::viewDidAppear(animated);
}

}  // namespace kx
