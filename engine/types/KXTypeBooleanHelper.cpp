/*
 * Converts booleans to localized words and back, measures them, and supplies the views and editors
 * that show or change them. The format picks the pair of words, and that same choice feeds display
 * text, measured sizes and the two captions of the switch. Methods that take an object and key
 * path first fetch the value as a boolean, then hand over to the ones that work on a value or
 * view. An absent value is kept apart from false when text is made or parsed, but a value read
 * from an edit view is a plain true or false.
 */
#include "engine/types/KXTypeBooleanHelper.h"

#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeSizing.h"
#include "engine/types/KXTypeViews.h"
#include "platform/ui/Switch.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/foundation/Text.h"

namespace kx {

Value KXTypeBooleanHelper::getDefaultValueForFormat(std::string_view) { return Value(false); }

Value KXTypeBooleanHelper::getSampleValueForFormat(std::string_view) { return Value(true); }

std::string KXTypeBooleanHelper::displayWordForFormat(bool value, std::string_view format) {
    if (format == kKXTypeBoolean_YesNo) return localized(value ? "strYes" : "strNo");
    if (format == kKXTypeBoolean_TrueFalse) return localized(value ? "strTrue" : "strFalse");
    if (format == kKXTypeBoolean_OnOff) return localized(value ? "strOn" : "strOff");
    // An unknown format falls back to digits, which objectFromString also accepts.
    return value ? "1" : "0";
}

std::string KXTypeBooleanHelper::getDisplayStringForObjectWithFormat(const Value& value, std::string_view format) {
    // Absent gives empty text, so it can't be taken for the word for false.
    if (value.isAbsent()) return {};
    return displayWordForFormat(value.boolValue(), format);
}

// Takes no format, so the words of all three pairs are accepted for any field. Both sides are
// lowercased and compared whole, without trimming: where strTrue is "True", "TRUE" matches but "
// true" does not. If two words coincide in some language, the earlier table entry decides.
Value KXTypeBooleanHelper::objectFromString(std::string_view text) {
    const std::string lower = plat::lowercaseString(text);
    static constexpr std::pair<const char*, bool> kWords[] = {{"strYes", true},  {"strNo", false},
                                                              {"strTrue", true}, {"strFalse", false},
                                                              {"strOn", true},   {"strOff", false}};
    for (const auto& [key, truth] : kWords) {
        if (lower == plat::lowercaseString(localized(key))) return Value(truth);
    }
    // These short forms are fixed and work in every language, unlike the words above.
    if (lower == "y" || lower == "1") return Value(true);
    if (lower == "n" || lower == "0") return Value(false);
    _KXLogVerbose(kKXLogWarning, "Unable to interpret string as a boolean: %@", text);
    // Absent rather than false, so the caller can tell unreadable text from a real "no".
    return {};
}

}  // namespace kx

// ---- Sizes

namespace kx {

// Measures the word that would be shown for the current value, so the size can change when the
// value flips, for instance from "No" to "Yes".
plat::Size KXTypeBooleanHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
    const Value& object, std::string_view keyPath, std::string_view format, const Ref<KXStyle>& style, double width) {
    Value value = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeBoolean, format, object, keyPath);
    return KXTypeSizing::oneLineSize(getDisplayStringForObjectWithFormat(value, format), style, width);
}

plat::Size KXTypeBooleanHelper::getDefaultCGSizeForFormatAndStyleDontExceedWidth(std::string_view,
                                                                              const Ref<KXStyle>& style, double width) {
    // Takes the full width offered and one line of the style, since no value is known here to
    // measure.
    return {width, KXTypeSizing::lineHeight(style)};
}

plat::Size KXTypeBooleanHelper::getPreferredCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    return KXTypeSizing::preferredSize<KXTypeBooleanHelper>(format, style, false);
}

plat::Size KXTypeBooleanHelper::getMinimumCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    // Differs from the preferred size only in the last argument, which is true for the minimum.
    return KXTypeSizing::preferredSize<KXTypeBooleanHelper>(format, style, true);
}

}  // namespace kx

namespace kx {

plat::Size KXTypeBooleanHelper::getEditCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                              const Ref<KXStyle>& style, double) {
    // Builds a switch just to measure it, because its size depends on the format's captions. The
    // width limit is not applied, so the result may be wider than the caller asked for.
    Ref<plat::View> view = createEditViewWithFormatAndStyle(format, style);
    return view ? view->sizeThatFits({}) : plat::Size{};
}

}  // namespace kx

// ---- Views and editors

namespace kx {

namespace {

Value fetchBoolean(const Value& object, std::string_view keyPath, std::string_view format) {
    return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeBoolean, format, object,
                                                                            keyPath);
}

}  // namespace

Ref<plat::View> KXTypeBooleanHelper::createDisplayViewWithFormatAndStyle(std::string_view, const Ref<KXStyle>& style) {
    return KXTypeViews::makeLabel(style);
}

Ref<plat::View> KXTypeBooleanHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                          std::string_view keyPath,
                                                                                          std::string_view format,
                                                                                          const Ref<KXStyle>& style) {
    Ref<plat::View> view = createDisplayViewWithFormatAndStyle(format, style);
    updateDisplayViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
    return view;
}

// Fetches the value afresh on each call, so it also serves to refresh a view in use; an absent
// value sets empty text, which replaces what stood there.
void KXTypeBooleanHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view,
                                                                         const Value& object, std::string_view keyPath,
                                                                         std::string_view format) {
    KXTypeViews::setText(view, getDisplayStringForObjectWithFormat(fetchBoolean(object, keyPath, format), format));
}

Ref<plat::View> KXTypeBooleanHelper::createEditViewWithFormatAndStyle(std::string_view format, const Ref<KXStyle>&) {
    // Both captions are passed at creation, so a change of format needs a new view; the style has
    // no effect on the switch.
    return KXTypeViews::makeSwitch(displayWordForFormat(true, format), displayWordForFormat(false, format));
}

Ref<plat::View> KXTypeBooleanHelper::createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                       std::string_view keyPath,
                                                                                       std::string_view format,
                                                                                       const Ref<KXStyle>& style) {
    Ref<plat::View> view = createEditViewWithFormatAndStyle(format, style);
    updateEditViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
    return view;
}

void KXTypeBooleanHelper::updateEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                                      std::string_view keyPath,
                                                                      std::string_view format) {
    Value value = fetchBoolean(object, keyPath, format);
    // A value that is not a number leaves the switch as it stands, so a view used again for
    // another object keeps its earlier position in that case.
    if (!value.isNumber()) return;
    // A real switch is set directly and without animation; another kind of view is reached through
    // its "on" key. getValueFromEditViewAndFormat makes the same distinction when reading, so the
    // two must change together.
    if (auto* toggle = dynamic_cast<plat::Switch*>(view.get())) toggle->setOnAnimated(value.boolValue(), false);
    else KXTypeViews::setIfAnswered(view, "on", Value(value.boolValue()));
}

// The counterpart of the update above. The result is a boolean in both branches, so an untouched
// switch whose object had no value still reads as true or false, not as absent. A null view fails
// the cast and takes the second branch.
Value KXTypeBooleanHelper::getValueFromEditViewAndFormat(const Ref<plat::View>& view, std::string_view) {
    if (auto* toggle = dynamic_cast<plat::Switch*>(view.get())) return Value(toggle->isOn());
    return Value(KXTypeViews::getIfAnswered(view, "on").boolValue());
}

Ref<Object> KXTypeBooleanHelper::createEditViewControllerWithFormat(std::string_view format) {
    // The editor class is given as a string, so renaming the class causes no compile error here;
    // this string and the one below must be changed with it. This variant passes an empty object
    // and key path, leaving the editor unbound.
    return KXTypeViews::makeEditor("KXTypeBooleanEditViewController", format, {}, {}, false);
}

Ref<Object> KXTypeBooleanHelper::createEditViewControllerForObjectAtKeyPathWithFormat(const Value& object,
                                                                                     std::string_view keyPath,
                                                                                     std::string_view format) {
    // The bound variant passes the object and key path along, with true as the last argument.
    return KXTypeViews::makeEditor("KXTypeBooleanEditViewController", format, object, keyPath, true);
}

}  // namespace kx
