// Display, edit and modal views and editor screens by type.
#include <optional>

#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeBooleanHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/types/KXTypeNumberHelper.h"
#include "engine/types/KXTypeTextHelper.h"
#include "engine/types/KXTypeViews.h"
#include "engine/ui/KXStyle.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace kx {

namespace {

// With an empty key path the object stands for the value itself, which is how
// createDisplayViewForObjectAtKeyPathWithFormatAndStyle hands on a value it has already read.
Value fetch(unsigned type, std::string_view format, const Value& object, std::string_view keyPath) {
    return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(type, format, object, keyPath);
}

// The value's type, else the format's.
unsigned typeOf(const Value& value, std::string_view format) {
    // A field with no value still gets a view of the right kind this way, since its format alone
    // can name the type. A value that is present decides for itself, whatever the format says.
    return value.isAbsent() ? KXDataTypeHelper::getDataTypeForFormat(format) : KXDataTypeHelper::getDataTypeForObject(value);
}

// Gives text for values whose type has no helper. The placeholder belongs to display views; the
// edit views show an absent value as empty text instead.
std::string describedOrUnknown(const Value& value) {
    return value.isAbsent() ? localized("plcUnknown") : value.description();
}

// Asks a type source by selector; absent when the object does not answer.
Value askTypeSource(const Value& object, std::string_view selector, std::string_view keyPath) {
    const Ref<Object>& o = object.object();
    // An object that lacks the method counts as having nothing to say, so callers can chain
    // .array() or .boolValue() on the result without testing for the method first.
    if (!o || !o->classInfo().method(selector)) return {};
    try {
        // A source that raises is treated like one that does not answer: the failure is logged and
        // the field falls back to its plain handling instead of breaking the whole screen.
        return o->perform(selector, Value(keyPath));
    } catch (const Exception& e) {
        _KXLogVerbose(kKXLogCritical, "Type source failed to answer %@: %@", selector, e.reason());
        return {};
    }
}

// The display value that a type source pairs with the value at the key path among its legal
// values, shown as every place shows a field's value; nothing when the object is no type source
// or gives the value no display value of its own.
std::optional<std::string> legalDisplayValueOf(const Value& object, std::string_view keyPath, const Value& value,
                                               std::string_view format) {
    // The order of these tests matters: isObject() must hold before object.object() is
    // dereferenced for the protocol check.
    if (value.isAbsent() || !object.isObject() || !object.object()->conformsTo("KXTypeSource")) return std::nullopt;
    Ref<Array> legal = askTypeSource(object, "legalValuesForKeyPath:", keyPath).array();
    // Display values mean something only beside the legal values they pair with, so they are not
    // asked for when the legal values are missing.
    Ref<Array> display = legal ? askTypeSource(object, "legalDisplayValuesForKeyPath:", keyPath).array() : nullptr;
    if (!display) return std::nullopt;
    const bool actual = askTypeSource(object, "displayActualValuesFlagForKeyPath:", keyPath).boolValue();
    std::string shown =
        KXDataTypeHelper::getDisplayStringForValueAmongLegalValuesWithFormat(value, legal, display, format, actual);
    // The same value is formatted again without the lists. If both strings agree, the lists added
    // nothing and the caller goes on with its normal path for the type. For example, with legal
    // values 1 and 2 shown as "One" and "Two", the value 2 gives "Two" against a plain "2", so
    // "Two" is returned; were its display value also "2", the result would be nothing.
    if (shown == KXDataTypeHelper::getDisplayStringForValueAmongLegalValuesWithFormat(value, nullptr, nullptr, format)) {
        return std::nullopt;
    }
    return shown;
}

void inputStyle(const Ref<Object>& editor, const Ref<KXStyle>& style) {
    // A missing editor or style makes this a no-op, so creators can call it without checks and an
    // editor without a given style keeps its own.
    if (editor && style) KXTypeViews::setIfAnswered(editor, "inputStyle", Value(style));
}

}  // namespace

// The result can be null: references have no display view, and callers must test for that. Types
// without a case of their own get a plain label that can take any text.
Ref<plat::View> KXDataTypeHelper::createDisplayViewForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                             const Ref<KXStyle>& style) {
    switch (type) {
        case kKXDataTypeText: return KXTypeTextHelper::createDisplayViewWithFormatAndStyle(format, style);
        case kKXDataTypeNumber: return KXTypeNumberHelper::createDisplayViewWithFormatAndStyle(format, style);
        case kKXDataTypeDateTime: return KXTypeDateTimeHelper::createDisplayViewWithFormatAndStyle(format, style);
        case kKXDataTypeBoolean: return KXTypeBooleanHelper::createDisplayViewWithFormatAndStyle(format, style);
        case kKXDataTypeImage: return KXTypeImageHelper::createDisplayViewWithFormatAndStyle(format, style);
        case kKXDataTypeReference: return nullptr;
        default: return KXTypeViews::makeLabel(style);
    }
}

Ref<plat::View> KXDataTypeHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                        std::string_view keyPath,
                                                                                        std::string_view format,
                                                                                        const Ref<KXStyle>& style) {
    // Read as Unknown so that no type is forced on the value before typeOf has looked at it.
    Value value = fetch(kKXDataTypeUnknown, format, object, keyPath);
    const unsigned type = typeOf(value, format);
    Ref<plat::View> view = createDisplayViewForTypeWithFormatAndStyle(type, format, style);
    if (!view) return nullptr;
    // An unknown type has no helper to fill the view, so its description goes straight into the
    // label.
    if (type == kKXDataTypeUnknown) {
        KXTypeViews::setText(view, describedOrUnknown(value));
    } else {
        // The value is already read, so it is passed as the object with an empty key path. That
        // also skips the legal value lookup in the update method, which needs the owning object
        // and its path.
        updateDisplayViewWithObjectAtKeyPathWithFormat(view, value, {}, format);
    }
    return view;
}

void KXDataTypeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                                      std::string_view keyPath,
                                                                      std::string_view format) {
    // Legal display values are strings, so this route is for labels. Other views, such as those
    // for images, go on to the helper for their type.
    if (!keyPath.empty() && dynamic_cast<plat::Label*>(view.get())) {
        // A legal value is shown by its display value, as its editor shows it.
        Value value = fetch(kKXDataTypeUnknown, format, object, keyPath);
        if (std::optional<std::string> shown = legalDisplayValueOf(object, keyPath, value, format)) {
            KXTypeViews::setText(view, *shown);
            return;
        }
    }
    // A format settles the type without reading the value. Without one the value must be read
    // first and its own type picks the helper, so a number with an empty format goes to the number
    // helper.
    unsigned type = getDataTypeForFormat(format);
    Value value;
    if (format.empty()) {
        value = fetch(kKXDataTypeUnknown, format, object, keyPath);
        type = getDataTypeForObject(value);
    }
    switch (type) {
        case kKXDataTypeText:
            return KXTypeTextHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        case kKXDataTypeNumber:
            return KXTypeNumberHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        case kKXDataTypeDateTime:
            return KXTypeDateTimeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        case kKXDataTypeBoolean:
            return KXTypeBooleanHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        case kKXDataTypeImage:
            return KXTypeImageHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        // Nothing to fill, since no display view is made for a reference.
        case kKXDataTypeReference: return;
        default:
            // With a format given, value is still unset here because the fetch above runs for an
            // empty format alone. Without this line the label would show the unknown placeholder
            // even when the object has a value.
            if (!format.empty()) value = fetch(kKXDataTypeUnknown, format, object, keyPath);
            KXTypeViews::setText(view, describedOrUnknown(value));
    }
}

// Images and references have no inline editor and fall to the default, so they get a label here,
// whereas a display view for a reference is null.
Ref<plat::View> KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                          const Ref<KXStyle>& style) {
    switch (type) {
        case kKXDataTypeText: return KXTypeTextHelper::createEditViewWithFormatAndStyle(format, style);
        case kKXDataTypeNumber: return KXTypeNumberHelper::createEditViewWithFormatAndStyle(format, style);
        case kKXDataTypeDateTime: return KXTypeDateTimeHelper::createEditViewWithFormatAndStyle(format, style);
        case kKXDataTypeBoolean: return KXTypeBooleanHelper::createEditViewWithFormatAndStyle(format, style);
        default: return KXTypeViews::makeLabel(style);
    }
}

Ref<plat::View> KXDataTypeHelper::createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                     std::string_view keyPath,
                                                                                     std::string_view format,
                                                                                     const Ref<KXStyle>& style) {
    // The value is read just to find the type. Unlike its display counterpart, this method does
    // not fill the view; updateEditViewWithObjectAtKeyPathWithFormat has to be called for that.
    return createEditViewForTypeWithFormatAndStyle(typeOf(fetch(kKXDataTypeUnknown, format, object, keyPath), format),
                                                   format, style);
}

void KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                                   std::string_view keyPath, std::string_view format) {
    // The type comes from the format alone and the value is not consulted, so the format passed
    // here has to match the kind of view that was created.
    switch (getDataTypeForFormat(format)) {
        case kKXDataTypeText:
            return KXTypeTextHelper::updateEditViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        case kKXDataTypeNumber:
            return KXTypeNumberHelper::updateEditViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        case kKXDataTypeDateTime:
            return KXTypeDateTimeHelper::updateEditViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        case kKXDataTypeBoolean:
            return KXTypeBooleanHelper::updateEditViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
        default:
            if (dynamic_cast<plat::Label*>(view.get())) {
                Value value = fetch(kKXDataTypeUnknown, format, object, keyPath);
                // An absent value becomes empty text and not the unknown placeholder, because
                // getValueFromEditViewForTypeAndFormat reads a label's text back as the value and
                // would return the placeholder as if it had been entered.
                KXTypeViews::setText(view, value.isAbsent() ? std::string() : value.description());
            }
    }
}

// Type and format are ignored: a modal editor is a button for whatever type, and the value reaches
// it later through the update method as a title and a user value.
Ref<plat::View> KXDataTypeHelper::createModalEditViewForTypeWithFormatAndStyle(unsigned, std::string_view,
                                                                               const Ref<KXStyle>& style) {
    return KXTypeViews::makeButton(style);
}

void KXDataTypeHelper::updateModalEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view,
                                                                        const Value& object, std::string_view keyPath,
                                                                        std::string_view format) {
    auto* button = dynamic_cast<plat::Button*>(view.get());
    if (!button) {
        _KXLogVerbose(kKXLogCritical, "Attempt to update modal edit view with a non-modal editor");
        return;
    }
    Value value = fetch(getDataTypeForFormat(format), format, object, keyPath);
    // An absent value leaves the button's title and user value as they were.
    if (value.isAbsent()) return;
    // A legal value is shown by its display value, as its editor shows it.
    std::optional<std::string> shown = legalDisplayValueOf(object, keyPath, value, format);
    button->setTitleForState(shown ? *shown : getDisplayStringForPathObjectWithFormat(value, format), 0);
    // The title is for reading only; the raw value travels beside it and is what
    // getValueFromEditViewForTypeAndFormat returns. A button titled "Two" for the legal value 2
    // thus gives back 2, not the text.
    KXTypeViews::setUserValue(view, value);
}

Value KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(const Ref<plat::View>& view, unsigned type,
                                                             std::string_view format) {
    // Checked before the type, because a button may stand for a value of whatever type and carries
    // it as its user value; the type helpers below read their own inline views.
    if (dynamic_cast<plat::Button*>(view.get())) return KXTypeViews::userValue(view);
    switch (type) {
        case kKXDataTypeText: return KXTypeTextHelper::getValueFromEditViewAndFormat(view, format);
        case kKXDataTypeNumber: return KXTypeNumberHelper::getValueFromEditViewAndFormat(view, format);
        case kKXDataTypeDateTime: return KXTypeDateTimeHelper::getValueFromEditViewAndFormat(view, format);
        case kKXDataTypeBoolean: return KXTypeBooleanHelper::getValueFromEditViewAndFormat(view, format);
        default:
            // A label's text comes back as a text value whatever type was asked for, and a view
            // that is neither button nor label gives an absent value.
            if (auto* label = dynamic_cast<plat::Label*>(view.get())) return Value(label->text());
            return {};
    }
}

// Builds the editor screen from the type alone, without knowing what is edited. The result is null
// for references, for types without an editor and when a helper makes none, so callers must check
// it.
Ref<Object> KXDataTypeHelper::createEditViewControllerForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                                const Ref<KXStyle>& style) {
    Ref<Object> editor;
    switch (type) {
        case kKXDataTypeText: editor = KXTypeTextHelper::createEditViewControllerWithFormat(format); break;
        case kKXDataTypeNumber: editor = KXTypeNumberHelper::createEditViewControllerWithFormat(format); break;
        case kKXDataTypeDateTime: editor = KXTypeDateTimeHelper::createEditViewControllerWithFormat(format); break;
        case kKXDataTypeBoolean: editor = KXTypeBooleanHelper::createEditViewControllerWithFormat(format); break;
        case kKXDataTypeImage: editor = KXTypeImageHelper::createEditViewControllerWithFormat(format); break;
        // Returns quietly, unlike the default case, which logs that the type can't be edited.
        case kKXDataTypeReference: return nullptr;
        default:
            // A type without an editor is the caller's mistake; it is reported, not raised.
            _KXLogVerbose(kKXLogCritical, "%@: %@", localized("excCantEditException"), localized("rsnCantEditException"));
            return nullptr;
    }
    inputStyle(editor, style);
    return editor;
}

// Chooses between two editors. An object that is a type source and answers with an array of legal
// values gets a pick list; everything else gets the editor for its type. Suggested values and the
// style are then added in the same way to whichever was made.
Ref<Object> KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                           std::string_view keyPath,
                                                                                           std::string_view format,
                                                                                           const Ref<KXStyle>& style) {
    const unsigned type = typeOf(fetch(kKXDataTypeUnknown, format, object, keyPath), format);
    // format is a view and may be pointed at this string below, so the string is declared outside
    // the if block; inside it, format would dangle for the rest of the method.
    std::string defaultFormat;
    if (format.empty()) {
        // The default format depends on the type, so the type has to be settled before this step.
        defaultFormat = getDefaultFormatForType(type);
        format = defaultFormat;
    }
    const bool typeSource = object.isObject() && object.object()->conformsTo("KXTypeSource");
    Ref<Object> editor;
    Value legal = typeSource ? askTypeSource(object, "legalValuesForKeyPath:", keyPath) : Value();
    // This tests for an array, not for entries: a source that answers with an empty array still
    // takes the pick list path, and the check below decides whether that list is of use.
    if (Ref<Array> legalValues = legal.array()) {
        const bool newAllowed = askTypeSource(object, "newValuesAllowedForKeyPath:", keyPath).boolValue();
        // Values on their way fill the editor when they come.
        Value arriving = askTypeSource(object, "legalValuesArrivingForKeyPath:", keyPath);
        // An empty list is refused only if nothing could ever fill it. With 0 legal values, the
        // editor is still made when new values are allowed or when a dictionary says that values
        // are arriving.
        if (legalValues->count() == 0 && !newAllowed && !arriving.dictionary()) {
            _KXLogVerbose(kKXLogCritical,
                          "Unable to pick a value for %@: it has no legal values and new values are not allowed",
                          Value(keyPath));
            return nullptr;
        }
        // The pick list receives its object and key path here, while the editor of the other
        // branch is given them as properties after it is made.
        editor = KXTypeViews::makeEditor("KXTypePickViewController", format, object, keyPath, true);
        if (!editor) return nullptr;
        KXTypeViews::setIfAnswered(editor, "pickerMode", Value(0));
        KXTypeViews::setIfAnswered(editor, "includeCurrentValue", Value(true));
        KXTypeViews::setIfAnswered(editor, "legalValues", legal);
        KXTypeViews::setIfAnswered(editor, "newValuesAllowed", Value(newAllowed));
        Value display = askTypeSource(object, "legalDisplayValuesForKeyPath:", keyPath);
        // Display values are optional and are set only when the source has them.
        if (display.isPresent()) KXTypeViews::setIfAnswered(editor, "legalDisplayValues", display);
        if (arriving.dictionary()) KXTypeViews::setIfAnswered(editor, "legalValuesArriving", arriving);
    } else {
        // No style is passed because the common step at the end sets it for both branches.
        editor = createEditViewControllerForTypeWithFormatAndStyle(type, format, nullptr);
        if (!editor) return nullptr;
        KXTypeViews::setIfAnswered(editor, "editedObject", object);
        KXTypeViews::setIfAnswered(editor, "editedKeyPath", Value(keyPath));
    }
    // Runs after either branch, so a pick list can carry suggestions beside its legal values.
    if (typeSource) {
        Value suggested = askTypeSource(object, "suggestedValuesForKeyPath:", keyPath);
        // Display and arriving suggestions are asked for only if this answer is present, so a
        // source whose suggestions are still on their way must answer here as well.
        if (suggested.isPresent()) {
            KXTypeViews::setIfAnswered(editor, "suggestedValues", suggested);
            Value display = askTypeSource(object, "suggestedDisplayValuesForKeyPath:", keyPath);
            if (display.isPresent()) KXTypeViews::setIfAnswered(editor, "suggestedDisplayValues", display);
            // Values on their way offer themselves when they come, as legal values do.
            Value arriving = askTypeSource(object, "suggestedValuesArrivingForKeyPath:", keyPath);
            if (arriving.dictionary()) KXTypeViews::setIfAnswered(editor, "suggestedValuesArriving", arriving);
        }
    }
    inputStyle(editor, style);
    return editor;
}

Ref<Object> KXDataTypeHelper::createPickViewControllerForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                                const Ref<KXStyle>& style) {
    Ref<Object> editor = KXTypeViews::makeEditor("KXTypePickViewController", format, {}, {}, false);
    // There is no object from which a type could be found, so the type is handed over as a
    // property. The variant for an object passes the object and key path instead.
    KXTypeViews::setIfAnswered(editor, "type", Value(type));
    inputStyle(editor, style);
    return editor;
}

Ref<Object> KXDataTypeHelper::createPickViewControllerForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                           std::string_view keyPath,
                                                                                           std::string_view format,
                                                                                           const Ref<KXStyle>& style) {
    // Makes the pick list directly, without asking the object for legal values or refusing an
    // empty list as createEditViewControllerForObjectAtKeyPathWithFormatAndStyle does.
    Ref<Object> editor = KXTypeViews::makeEditor("KXTypePickViewController", format, object, keyPath, true);
    inputStyle(editor, style);
    return editor;
}

}  // namespace kx
