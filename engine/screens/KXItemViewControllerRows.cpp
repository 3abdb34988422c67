// The item-detail screen's rows: where they come from (configured groups, the default name
// and description pair, or the item's own properties) and the metric record of each row
// (label, badge, value text, type, format, styles).
#include <algorithm>

#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/config/KXSerializeInfo.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSObjectAdditions.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXItemViewController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeSource.h"
#include "engine/ui/KXCellMetric.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

namespace {

// Absent text becomes a nil Value, while text that is present but empty stays an empty string
// Value; use empty() below where the two must count as the same.
Value text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
// Configured fields may be absent or set to "", and both mean not configured. The label, badge and
// style choices further down rely on this to fall through to their next source.
bool empty(const std::optional<std::string>& s) { return !s || s->empty(); }
bool empty(const std::optional<KXTemplateText>& s) { return !s || s->empty(); }

// The size test has to come first: both sizes are unsigned, so a string shorter than the tail
// would wrap the subtraction and make compare throw. A string equal to the tail counts as ending
// with it.
bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the item has something under the key: a dictionary entry, or a property it answers.
bool answers(const Value& item, const char* key) {
    if (Ref<Dictionary> d = item.dictionary()) return !d->objectForKey(key).isNil();
    // Asking respondsTo first keeps this a plain yes or no, with no value read from the object and
    // no exception for an unknown name.
    return item.isObject() && item.object() && item.object()->respondsTo(key);
}

// Reads one entry for an automatic row. A property the item cannot answer raises an exception,
// which becomes a nil Value here, so one bad key gives an empty row and does not end the whole
// build.
Value valueOf(const Value& item, std::string_view key) {
    if (Ref<Dictionary> d = item.dictionary()) return d->objectForKey(key);
    try {
        return valueForKey(item, key);
    } catch (const Exception&) {
        return {};
    }
}

// The item's value for a property name the finders gave (class name and description included).
Value propertyValue(const Value& item, const std::string& name) {
    // The finders return an empty name when nothing matches, so the empty name is answered with
    // nil and never reaches the key lookup.
    if (name.empty()) return {};
    try {
        return NSObjectAdditions::extendedValueForKey(item, name);
    } catch (const Exception&) {
        return {};
    }
}

// Automatic rows are made as ordinary display definitions, so buildLabels and buildValues treat
// them just like configured ones. Whatever is not set here keeps the definition's own defaults
// until the caller fills it in.
Ref<KXDisplayDefinition> rowDefinition(const std::string& keyPath, unsigned type, std::string_view format) {
    auto d = std::make_shared<KXDisplayDefinition>();
    d->dataSourceKeyPath_ = keyPath;
    d->dataType_ = type;
    d->dataTypeFormat_ = std::string(format);
    return d;
}

// Asks a type source one of its optional per-key-path questions; absent when it does not answer.
Value ask(const Value& source, std::string_view selector, const std::string& keyPath) {
    const Ref<Object>& o = source.object();
    // The selector is looked up before it is performed because these questions are optional. A
    // source without the method, or one that throws while answering, gives nil, and callers keep
    // their default since they accept a string answer only.
    if (!o || !o->classInfo().method(selector)) return {};
    try {
        return o->perform(selector, Value(keyPath));
    } catch (const Exception&) {
        return {};
    }
}

bool isTypeSource(const Value& item) { return item.isObject() && item.object() && item.object()->conformsTo(kKXTypeSource); }

// A value of the item given to a row's action: the action resolves the texts it is given (its
// parameters, its approval's question), and the item's text is data there, a value part of its
// own (KXConfiguredText) so that no macro is read in it.
Value asGivenValue(const Value& value) {
    // Numbers, dates and other values go through untouched; only a string could be read as a
    // macro. The true in the part marks the text as a value, the role described above.
    if (!value.isString()) return value;
    return Value(std::make_shared<KXConfiguredText>(std::vector<KXConfiguredText::Part>{{value.str(), true}}));
}

}  // namespace

void KXItemViewController::setupView() {
    reset();
    Value item = focusItem();
    // Automatic rows need both the switch and an item. With either one absent, the rows come from
    // the configured groups, or from the default pair when no groups are configured.
    if (!autoDisplay_ || item.isNil()) {
        // In layout mode the table reports one section with one row without looking at the
        // sections, so no configured or default rows have to be made.
        if (inLayoutMode()) return;
        if (groups_ && groups_->count() > 0) {
            for (const Value& group : *groups_) {
                Ref<Array> section = createSection();
                // A group that is not an array still gets its section, left empty, so section
                // numbers stay equal to group positions.
                if (Ref<Array> elements = group.array()) {
                    for (const Value& element : *elements) section->addObject(element);
                }
            }
            return;
        }
        Ref<Array> section = createSection();
        const char* heading = nullptr;
        // name wins over title when the item has both. An item with neither, a nil one included,
        // gets the description row alone.
        if (answers(item, "name")) heading = "name";
        else if (answers(item, "title")) heading = "title";
        if (heading) {
            auto row = rowDefinition(heading, kKXDataTypeText, kKXTypeText_MultipleLines);
            // markOnEmpty_ makes buildValues put a descriptive text in place of an empty name, so
            // the heading row is not blank. The description row is not marked that way.
            row->markOnEmpty_ = true;
            row->label_ = localized(std::string_view(heading) == "name" ? "strName" : "strTitle");
            section->addObject(Value(row));
        }
        auto description = rowDefinition("description", kKXDataTypeText, kKXTypeText_MultipleLines);
        description->label_ = localized("strDescription");
        section->addObject(Value(description));
        return;
    }
    // Automatic rows replace the configured groups. From here groups_ is empty, so a later pass
    // that takes the branch above builds the default pair unless groups_ has been filled again.
    groups_ = Array::make();
    setupAutoRows(item);
}

// Builds one section in three steps: collect the keys to show, move the promoted ones to the
// front, then turn each key into a display definition with a type, a format, a label and perhaps a
// tap action. With promotion on, the order is image, title, description, then the remaining keys
// in the order they were collected.
void KXItemViewController::setupAutoRows(const Value& item) {
    Ref<Array> section = createSection();
    const bool fuzzy = autoFuzzyMatching_;
    // Keeps a found name only if its value is a string, and otherwise gives an empty name. A title
    // property holding a number, say, is then not promoted but still appears as a normal row from
    // keys.
    auto stringProperty = [&](std::string name) {
        return propertyValue(item, name).isString() ? name : std::string();
    };
    std::vector<std::string> keys;
    std::string titleKey, descriptionKey, imageKey;
    auto* serializable = item.isObject() ? dynamic_cast<KXSerializeInfo*>(item.object().get()) : nullptr;
    // A dictionary is tested before KXSerializeInfo, so its own keys win. Any other object has no
    // list of keys to offer and is reduced to the image, title, description and type properties
    // found below.
    if (Ref<Dictionary> d = item.dictionary(); d || serializable) {
        if (d) {
            // A dictionary keeps its insertion order, so rows follow the document's order.
            for (const Value& key : d->allKeys()) {
                // Rows address their value by a string path, so an entry under a key of another
                // type cannot have a row and is left out.
                if (key.isString()) keys.push_back(key.str());
            }
        } else {
            keys = serializable->serializableProperties();
        }
        titleKey = stringProperty(KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(item, fuzzy));
        descriptionKey = stringProperty(KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch(item, fuzzy));
        imageKey = stringProperty(KXDataTypeHelper::findImagePropertyInObjectFuzzyMatch(item, fuzzy));
    } else {
        imageKey = stringProperty(KXDataTypeHelper::findImagePropertyInObjectFuzzyMatch(item, fuzzy));
        titleKey = KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(item, fuzzy);
        descriptionKey = KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch(item, fuzzy);
        std::string typeKey = KXDataTypeHelper::findTypePropertyInObjectFuzzyMatch(item, fuzzy);
        for (const std::string* k : {&imageKey, &titleKey, &descriptionKey, &typeKey}) {
            if (k->empty()) break;
            keys.push_back(*k);
        }
    }
    auto readable = [&](std::string label) {
        // autoTitleCase_ has an effect only while autoPrettify_ is on; without it the raw key is
        // the label.
        if (!autoPrettify_) return label;
        return autoTitleCase_ ? NSStringAdditions::prettifyTitleCase(label) : NSStringAdditions::prettify(label);
    };
    // Moves a key that is already listed and adds nothing: an empty or unlisted key leaves the
    // order as it was. The argument must not be a reference to an element of keys, because erase
    // would change it before the insert reads it. The callers pass separate strings.
    auto moveToFront = [&](const std::string& key) {
        auto at = std::find(keys.begin(), keys.end(), key);
        if (key.empty() || at == keys.end()) return;
        keys.erase(at);
        keys.insert(keys.begin(), key);
    };
    if (autoPromote_) {
        if (!imageKey.empty()) {
            auto image = rowDefinition(imageKey, kKXDataTypeText, kKXTypeText_Image);
            // Preferred and minimum sizes are both 50, so the row has a fixed size from the start.
            // adjustValueMetricsForIndexPathAndWidth takes a preferred size that is not zero in
            // place of the measured one.
            image->preferredWidth_ = image->preferredHeight_ = image->minimumWidth_ = image->minimumHeight_ = 50;
            image->label_ = readable(imageKey);
            section->addObject(Value(image));
            // The image row has just been added by hand, so its key must leave the list or the
            // loop below would show the image a second time.
            keys.erase(std::remove(keys.begin(), keys.end(), imageKey), keys.end());
        }
        // The description goes first so that the title ends up ahead of it. With keys a, title,
        // description the first move gives description, a, title and the second gives title,
        // description, a.
        moveToFront(descriptionKey);
        moveToFront(titleKey);
    }
    // The title is read again without the string filter that titleKey may have gone through. The
    // mail and event actions below need to tell a title that is not text from an item that has no
    // title property.
    Value itemTitle = propertyValue(item, KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(item, fuzzy));
    const bool hasTitleProperty = !KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(item, fuzzy).empty();
    for (const std::string& key : keys) {
        // A key ending in _hidden gets no row, though it may still have been chosen above, for
        // example as the promoted image.
        if (endsWith(key, "_hidden")) continue;
        Value value = valueOf(item, key);
        // These defaults stand when the item has no value under the key: a single-line text row,
        // which is still listed and marked as empty.
        unsigned type = kKXDataTypeText;
        std::string rowFormat(kKXTypeText_SingleLine);
        std::optional<KXTemplateText> displayTemplate;
        if (value.isPresent()) {
            type = KXDataTypeHelper::getDataTypeForObject(value);
            // Plain text becomes multi-line, or HTML when autoHtml_ is on and the key looks like
            // an HTML property. The decision rests on the key's name; the text itself is not
            // examined.
            if (type == kKXDataTypeText) {
                rowFormat = autoHtml_ && KXDataTypeHelper::isHtmlPropertyFuzzyMatch(key, fuzzy)
                             ? std::string(kKXTypeText_Html)
                             : std::string(kKXTypeText_MultipleLines);
            } else if (type == kKXDataTypeUnknown) {
                // A value of unknown type has no format to draw it with, so a display template
                // takes over; buildValues resolves it into the row's value text. The tests run
                // from dictionary to array to null, with the class name as the last resort.
                rowFormat.clear();
                // The engine's own words; a class's name is shown as it is.
                if (value.isDictionary()) displayTemplate = KXTemplateText::ownText(localized("strTypeDictionary"));
                else if (value.isArray()) displayTemplate = KXTemplateText::ownText(localized("strTypeArray"));
                else if (value.isNull()) displayTemplate = KXTemplateText::ownText(localized("plcNull"));
                else if (value.isObject() && value.object()) displayTemplate = KXTemplateText(value.object()->classNameText());
            } else {
                rowFormat = KXDataTypeHelper::getDefaultFormatForType(type);
            }
        }
        const bool isTemplateKey = endsWith(key, "_display_template");
        // An item's own template is the item's: data, shown as it is, whatever it holds.
        if (isTemplateKey && value.isString()) displayTemplate = KXTemplateText::fromValue(value);
        auto row = rowDefinition(key, type, rowFormat);
        row->displayTemplate_ = displayTemplate;
        row->markOnEmpty_ = true;
        // A string under an image-like key is shown as a picture, overriding the text format
        // chosen above. Without promotion the image key reaches this point too and gets the same
        // 50-point box that the promoted row has.
        if (autoImage_ && KXDataTypeHelper::isImagePropertyFuzzyMatch(key, fuzzy) && value.isString()) {
            row->dataType_ = kKXDataTypeText;
            row->dataTypeFormat_ = std::string(kKXTypeText_Image);
            row->preferredWidth_ = row->preferredHeight_ = row->minimumWidth_ = row->minimumHeight_ = 50;
        }
        // The suffix is cut from the label alone: price_display_template is labelled from price,
        // while the row keeps reading its value under the full key.
        std::string label = isTemplateKey ? key.substr(0, key.size() - std::string_view("_display_template").size()) : key;
        row->label_ = readable(label);
        if (auto image = value.as<plat::Image>()) {
            row->styleId_ = "clear_image";
            plat::Size size = image->size();
            // One side over 200 points is enough to make the box 200 by 200: an image of 300 by
            // 100 gets 200 by 200, and one of 120 by 80 keeps its own size.
            if (size.width > 200 || size.height > 200) size = plat::Size{200, 200};
            row->preferredWidth_ = row->minimumWidth_ = float(size.width);
            row->preferredHeight_ = row->minimumHeight_ = float(size.height);
        }
        const bool nonEmptyText = value.isString() && !value.str().empty();
        // The three kinds of action exclude one another and the order decides: a key that matches
        // both the phone and the email test becomes a phone row. Phone and mail also need a text
        // that is not empty, since there would be nothing to dial or address.
        if (autoPhone_ && KXDataTypeHelper::isPhonePropertyFuzzyMatch(key, fuzzy) && nonEmptyText) {
            auto action = std::make_shared<KXConfiguredAction>();
            action->actionId_ = kKXActionTypeDialPhone;
            action->approveActionTitleOverride_ = localized("strApproveAction");
            // The number is put into the approval question as a value part, for the same reason as
            // in asGivenValue: the question is resolved as a text later, and the item's characters
            // must not be read as macros.
            action->approveActionOverride_ =
                KXTemplateText::fromValue(KXConfiguredText::formatWithValue(localized("fmtApproveCall"), value));
            action->propertyOverrides_->setObjectForKey(asGivenValue(value), Value("number"));
            row->setTapAction(action);
        } else if (autoEmail_ && KXDataTypeHelper::isEmailPropertyFuzzyMatch(key, fuzzy) && nonEmptyText) {
            auto action = std::make_shared<KXConfiguredAction>();
            action->actionId_ = kKXActionTypeSendMail;
            action->propertyOverrides_->setObjectForKey(asGivenValue(value), Value("toAddress"));
            // The subject is set only from a title that is text; otherwise the action gets no
            // subject override.
            if (itemTitle.isString()) action->propertyOverrides_->setObjectForKey(asGivenValue(itemTitle), Value("subject"));
            row->setTapAction(action);
        } else if (autoEvent_ && KXDataTypeHelper::isDatetimePropertyFuzzyMatch(key, fuzzy)) {
            auto action = std::make_shared<KXConfiguredAction>();
            action->actionId_ = kKXActionTypeCreateEditEvent;
            if (value.isPresent()) action->propertyOverrides_->setObjectForKey(asGivenValue(value), Value("start"));
            if (itemTitle.isString()) {
                action->propertyOverrides_->setObjectForKey(asGivenValue(itemTitle), Value("title"));
            } else if (!hasTitleProperty) {
                action->propertyOverrides_->setObjectForKey(Value(localized("plcUndefined")), Value("title"));
            }
            row->setTapAction(action);
        }
        section->addObject(Value(row));
    }
}

// The order matters: buildLabels creates one record per row and buildValues fills in those same
// records by index. The awaited web views are dropped because their index paths belong to the old
// records.
void KXItemViewController::buildRowMetrics() {
    metricArrays_.clear();
    webViewsAwaiting_.clear();
    Value item = focusItem();
    buildLabels(item);
    buildValues(item);
}

// Makes the records, decides label, label style and badge, and measures each label. The elements
// come in three kinds: a display definition, a plain key path with an item, and a plain element
// without an item.
void KXItemViewController::buildLabels(const Value& item) {
    // Values its texts read from sources still loading bring this screen a notice when they come.
    KXMacroManager::DrawnBy drawn(self());
    auto styles = KXStyleManager::sharedInstance();
    auto macros = KXMacroManager::sharedInstance();
    for (const Ref<Array>& section : sections_) {
        std::vector<Ref<KXCellMetric>> metrics;
        std::size_t row = 0;
        for (const Value& element : *section) {
            auto metric = std::make_shared<KXCellMetric>();
            // Rows are counted from 0 within each section, so every section starts with the normal
            // style and the second, fourth and later even-placed rows take the alternating one.
            // The table applies the same parity to its cells.
            metric->alternatingRow = row % 2 == 1;
            std::optional<std::string> labelStyleId;
            if (auto definition = element.as<KXDisplayDefinition>()) {
                labelStyleId = definition->labelStyleId_;
                Value keyPath = text(definition->dataSourceKeyPath_);
                // A fixed label wins over a label template. If both are empty the label text stays
                // unset and is measured as an empty string.
                if (!empty(definition->label_)) {
                    metric->labelText = definition->label_;
                } else if (!empty(definition->labelTemplate_)) {
                    Value label = macros->resolveMacroWithItemAndKey(*definition->labelTemplate_, item, keyPath);
                    metric->labelText = definition->markOnEmpty_ ? descriptiveString(label) : label.str();
                }
                // The template is tried first and the key path only if there is no template; with
                // neither, the row has no badge text.
                if (!empty(definition->badgeTemplate_)) {
                    metric->badgeText = macros->resolveMacroWithItemAndKey(*definition->badgeTemplate_, item,
                                                                           keyPath)
                                            .str();
                } else if (!empty(definition->badgeKeyPath_)) {
                    metric->badgeText = KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(
                        item, *definition->badgeKeyPath_, definition->badgeFormat_.value_or(""));
                }
                // The table's badge style is the base and the definition's style id is added on
                // top of it. Without a table view the base is null.
                metric->badgeStyle = propsView_ ? propsView_->badgeStyle : nullptr;
                if (!empty(definition->badgeStyleId_)) {
                    metric->badgeStyle = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
                        metric->badgeStyle, Value(*definition->badgeStyleId_), Value("badgeStyleId"));
                }
            } else if (item.isNil()) {
                // Without an item the element itself becomes the value text in buildValues, so the
                // label stays empty.
                metric->labelText = std::string();
            } else {
                metric->keyPath = element.isString() ? element.str() : std::string();
                metric->labelText = std::string();
                // Only type sources can name a label and a label style for a key path. For other
                // items the label stays an empty string and the base style applies.
                if (isTypeSource(item)) {
                    Value label = ask(item, "labelForKeyPath:", *metric->keyPath);
                    if (label.isString()) metric->labelText = label.str();
                    Value styleId = ask(item, "labelStyleIdForKeyPath:", *metric->keyPath);
                    if (styleId.isString()) labelStyleId = styleId.str();
                }
            }
            Ref<KXStyle> base = propsView_ ? (metric->alternatingRow ? propsView_->alternatingLabelStyle
                                                                     : propsView_->labelStyle)
                                           : nullptr;
            metric->labelStyle = empty(labelStyleId) ? base
                                                     : styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
                                                           base, Value(*labelStyleId), Value("lsid"));
            // Position 6 is the one the table code names kLabelNone: no label is drawn. The zero
            // size keeps such a row from widening the label column shared by all rows.
            if (metric->labelStyle && metric->labelStyle->elementPosition_ == 6) {
                metric->labelCGSize = plat::Size{0, 0};
            } else {
                Ref<plat::Font> font = KXUserInterface::getFontFromStyle(metric->labelStyle);
                if (!font) font = plat::Font::systemFontOfSize(17);
                // Long labels wrap at maxLabelWidth_; the height of 100000 is there so that it
                // does not limit the number of lines.
                plat::Size size = plat::StringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
                    metric->labelText.value_or(""), *font, plat::Size{double(maxLabelWidth_), 100000.0},
                    plat::LineBreakMode::WordWrap);
                // The two points also reach the shared column through findLargestLabelWidth: if
                // the widest text measures 80, the column is 82 wide, unless the minimum is
                // larger.
                size.width += 2.0;
                metric->labelCGSize = size;
            }
            metrics.push_back(metric);
            ++row;
        }
        metricArrays_.push_back(std::move(metrics));
    }
}

// Fills the records made by buildLabels with value, type, format and value style. A row ends up
// either with a ready valueText or with a type source and key path from which the display view
// reads the value itself.
void KXItemViewController::buildValues(const Value& item) {
    // Values its texts read from sources still loading bring this screen a notice when they come.
    KXMacroManager::DrawnBy drawn(self());
    auto styles = KXStyleManager::sharedInstance();
    auto macros = KXMacroManager::sharedInstance();
    // Limits the log to one message per pass, however many rows lack an item.
    bool reportedNoItem = false;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Ref<Array>& section = sections_[s];
        for (std::size_t r = 0; r < section->count(); ++r) {
            const Value& element = section->objectAtIndex(r);
            // The index is not checked, so sections_ must not change between buildLabels and this
            // loop.
            KXCellMetric& metric = *metricArrays_[s][r];
            std::optional<std::string> valueStyleId = valueStyleId_;
            if (auto definition = element.as<KXDisplayDefinition>()) {
                valueStyleId = definition->styleId_;
                if (item.isNil()) {
                    if (!reportedNoItem) {
                        _KXLogVerbose(1, "Attempt to display field values for undefined item.");
                        reportedNoItem = true;
                    }
                    metric.typeSource.reset();
                    metric.keyPath.reset();
                    metric.type = kKXDataTypeText;
                    metric.format = std::string(kKXTypeText_SingleLine);
                    metric.valueText = std::string();
                    metric.pathObject = Value();
                } else {
                    const std::string keyPath = definition->dataSourceKeyPath_.value_or("");
                    const std::string format = definition->dataTypeFormat_.value_or("");
                    // Only a template sets the text here. Without one, valueText stays unset and
                    // the cell reads the value through typeSource and keyPath, so the format
                    // applies to the real value.
                    if (!empty(definition->displayTemplate_)) {
                        Value shown = macros->resolveMacroWithItemAndKey(*definition->displayTemplate_, item,
                                                                         Value(keyPath));
                        metric.valueText = definition->markOnEmpty_ ? descriptiveString(shown) : shown.str();
                    }
                    metric.pathObject = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(
                        definition->dataType_, format, item, keyPath);
                    // The record holds its source weakly, as the table code shows by locking it
                    // before use, so a record does not keep the item alive.
                    metric.typeSource = item.isObject() ? item.object() : nullptr;
                    metric.keyPath = definition->dataSourceKeyPath_;
                    metric.type = definition->dataType_;
                    metric.format = definition->dataTypeFormat_;
                    // Covers the marked text row whose value exists but is an empty string: it
                    // gets a descriptive text instead of a blank. An absent value is not a string
                    // and is left alone.
                    if (definition->markOnEmpty_ && metric.type == kKXDataTypeText && empty(metric.valueText) &&
                        metric.pathObject.isString() && metric.pathObject.str().empty()) {
                        metric.valueText = descriptiveString(metric.pathObject);
                    }
                }
            } else if (item.isNil()) {
                // With no item to look a key path up in, the element is shown literally: a string
                // as it is, another value by its description, and an absent one as the unknown
                // placeholder.
                metric.valueText = element.isString() ? element.str()
                                   : element.isPresent() ? element.description()
                                                         : localized("plcUnknown");
                metric.keyPath.reset();
                metric.valueWrap = true;
                metric.type = kKXDataTypeText;
                metric.format = std::string(kKXTypeText_MultipleLines);
                metric.pathObject = element;
            } else {
                const std::string keyPath = element.isString() ? element.str() : std::string();
                // Reading a key path can throw. Catching inside the loop limits the damage to this
                // row, which shows an error text while the others are still built.
                try {
                    if (!isTypeSource(item)) {
                        Value value = kx::valueForKeyPath(item, keyPath);
                        metric.typeSource = item.isObject() ? item.object() : nullptr;
                        metric.keyPath = keyPath;
                        metric.type = KXDataTypeHelper::getDataTypeForObject(value);
                        // A value of unknown type is shown as plain text, so type and format must
                        // both be switched to text; the display view is later created from that
                        // pair.
                        if (metric.type == kKXDataTypeUnknown) {
                            metric.valueText = value.isPresent() ? value.description() : localized("plcUnknown");
                            metric.type = kKXDataTypeText;
                            metric.format = KXDataTypeHelper::getDefaultFormatForType(kKXDataTypeText);
                        } else {
                            metric.format = KXDataTypeHelper::getDefaultFormatForType(metric.type);
                            // The value has already been fetched, so the key path passed on is
                            // empty: the value itself is what gets formatted.
                            metric.valueText =
                                KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(value, "", *metric.format);
                        }
                        metric.pathObject = value;
                    } else {
                        auto* described = dynamic_cast<KXTypeSource*>(item.object().get());
                        // A type source may name another object as the one that holds the values.
                        // Values are read from that object, while the questions about format and
                        // style still go to the item.
                        Value source = described ? described->typeSource() : item;
                        metric.typeSource = source.isObject() ? source.object() : nullptr;
                        metric.keyPath = keyPath;
                        Value value = kx::valueForKeyPath(source, keyPath);
                        metric.type = described ? described->dataTypeForKeyPath(keyPath) : 0;
                        Value format = ask(item, "formatForKeyPath:", keyPath);
                        // The source's own format wins; without one the default for its declared
                        // type is used. valueText is not set in this branch, so the cell reads
                        // from the source.
                        metric.format = format.isString() ? format.str()
                                                          : KXDataTypeHelper::getDefaultFormatForType(metric.type);
                        Value styleId = ask(item, "valueStyleIdForKeyPath:", keyPath);
                        if (styleId.isString()) valueStyleId = styleId.str();
                        metric.pathObject = value;
                    }
                } catch (const Exception& e) {
                    metric.valueText = localized("plcError");
                    _KXLogVerbose(1, "[ItemViewController buildRowMetrics]: Caught %@: %@", Value(e.name()),
                                  Value(e.reason()));
                    // A style the source may have named before the failure is dropped, so the
                    // error text takes the screen's own value style.
                    valueStyleId = valueStyleId_;
                }
            }
            // A definition without a style id has overwritten the screen's default with nothing,
            // and this puts the default back.
            if (empty(valueStyleId)) valueStyleId = valueStyleId_;
            Ref<KXStyle> base = propsView_ ? (metric.alternatingRow ? propsView_->alternatingItemStyle
                                                                    : propsView_->itemStyle)
                                           : nullptr;
            metric.valueStyle = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
                base, text(valueStyleId), Value("valueStyleId"));
            // This is the style of the id alone, without the table's base mixed in, so that
            // keepingPictureShape can compare the row's own style with the combined one.
            Ref<KXStyle> own = styles->getStyle(Value(text(valueStyleId)));
            metric.valueStyle =
                KXStyle::keepingPictureShape(metric.valueStyle, own, metric.type, metric.format.value_or(""));
        }
    }
}

}  // namespace kx
