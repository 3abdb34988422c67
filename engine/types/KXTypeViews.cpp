/*
 * Builds the views and editor screens of the type helpers and moves values in and out of them
 * without knowing their exact class. A maker asks the class registry for a class by name and,
 * except for editors and the plain text field, puts a platform view in its place when none
 * results. The accessors then use a typed cast or a property looked up by key, so the same call
 * serves both kinds of view. Values for views without a "userValue" property go into one
 * process-wide list guarded by a mutex.
 */
#include "engine/types/KXTypeViews.h"

#include "engine/resources/KXResourceManager.h"

#include <mutex>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace kx {

namespace {

// Null when the class is unknown, when its object is not a view, or when the view is not a T, so a
// caller needs only one null test before its fallback.
template <class T>
Ref<T> madeAs(std::string_view className) {
    return std::dynamic_pointer_cast<T>(KXTypeViews::viewOfClass(className));
}

// Values kept beside platform views that have no "userValue" of their own.
struct SideValue {
    // Weak, so that an entry does not keep its view alive; an expired entry stays in the list
    // until the next setUserValue that reaches the list removes it.
    std::weak_ptr<plat::View> view;
    Value value;
};
// Never destroyed: threads the application detached may still use it while static objects are
// torn down at exit.
struct SideValues {
    // Guards values; setUserValue and userValue hold it for their whole pass over the list.
    plat::Mutex mutex;
    std::vector<SideValue> values;
};

// C++ runs the initialisation of a local static once even when threads race to it, so the mutex
// inside has to cover only the use of the list.
SideValues& state() {
    static auto& s = *new SideValues();
    return s;
}

}  // namespace

Ref<plat::View> KXTypeViews::viewOfClass(std::string_view className) {
    const Class* cls = Class::named(className);
    if (!cls) return nullptr;
    // The cast shares ownership with the created object; if that object is not a view, the result
    // is null and the object is released here.
    return std::dynamic_pointer_cast<plat::View>(cls->create());
}

Ref<plat::Label> KXTypeViews::makeLabel(const Ref<KXStyle>& style, int numberOfLines) {
    Ref<plat::Label> label = madeAs<plat::Label>("KXLabel");
    if (!label) label = std::make_shared<plat::Label>();
    KXStyleManager::setupViewWithStyle(label, style);
    // Set after the style, so the caller's line count holds whatever the style setup did.
    label->setNumberOfLines(numberOfLines);
    return label;
}

Ref<plat::Button> KXTypeViews::makeButton(const Ref<KXStyle>& style) {
    Ref<plat::Button> button = madeAs<plat::Button>("KXButton");
    if (!button) button = std::make_shared<plat::Button>();
    KXStyleManager::setupViewWithStyle(button, style);
    return button;
}

// Returned as a plain view because the registered class need not derive from the platform's text
// view; setText and text cope with either.
Ref<plat::View> KXTypeViews::makeTextView(const Ref<KXStyle>& style) {
    Ref<plat::View> view = viewOfClass("KXTextView");
    if (!view) view = std::make_shared<plat::TextView>();
    KXStyleManager::setupViewWithStyle(view, style);
    return view;
}

Ref<plat::TextField> KXTypeViews::makeTextField(const Ref<KXStyle>& style, bool secure) {
    auto field = std::make_shared<plat::TextField>();
    // Border and secure entry are set before the style, so the style setup has the last word where
    // both touch the same property.
    field->setBorderStyle(plat::TextBorderStyle::Bezel);
    field->setSecureTextEntry(secure);
    KXStyleManager::setupViewWithStyle(field, style);
    return field;
}

Ref<plat::View> KXTypeViews::makeSwitch(const std::string& onText, const std::string& offText) {
    if (Ref<plat::View> view = viewOfClass("KXSwitch")) {
        // The two texts reach only a registered switch; the platform's switch below is returned
        // without them.
        setIfAnswered(view, "onText", Value(onText));
        setIfAnswered(view, "offText", Value(offText));
        return view;
    }
    return std::make_shared<plat::Switch>();
}

Ref<plat::View> KXTypeViews::makeImageHolder(double side) {
    Ref<plat::View> view = viewOfClass("KXImageHolder");
    if (!view) view = std::make_shared<plat::ImageView>();
    view->setFrame({0, 0, side, side});
    return view;
}

Ref<plat::View> KXTypeViews::makeWebView(const Ref<KXStyle>& style) {
    Ref<plat::View> view = viewOfClass("KXWebView");
    if (!view) return makeLabel(style, 0);
    setIfAnswered(view, "style", Value(style));
    return view;
}

Ref<plat::View> KXTypeViews::makeRating(const Ref<KXStyle>& style) {
    Ref<plat::View> view = viewOfClass("KXRating");
    if (!view) return makeLabel(style);
    return view;
}

// True means the setter ran to its end. A null view, an unknown key and a setter that throws
// Exception all give false, which lets callers use the result to choose their fallback.
bool KXTypeViews::setIfAnswered(const Ref<Object>& view, std::string_view key, const Value& value) {
    if (!view || !view->classInfo().property(key)) return false;
    try {
        view->setValueForKey(value, key);
        return true;
    } catch (const Exception& e) {
        _KXLogVerbose(kKXLogWarning, "Unable to set %@ of a %@: %@", key, view->classNameText(), e.reason());
        return false;
    }
}

// An empty result can mean no such property, a failed read or a property that is itself empty.
// Callers that must tell these apart, such as userValue and imageUrl, look for the property first.
Value KXTypeViews::getIfAnswered(const Ref<Object>& view, std::string_view key) {
    if (!view || !view->classInfo().property(key)) return {};
    try {
        return view->valueForKey(key);
    } catch (const Exception&) {
        return {};
    }
}

bool KXTypeViews::performIfAnswered(const Ref<Object>& view, std::string_view selector, const Value& a,
                                    const Value& b) {
    if (!view || !view->classInfo().method(selector)) return false;
    try {
        // The declared arity decides how many arguments are passed on: for a one-argument method a
        // is passed and b is ignored, and for a method without arguments both are. The method's
        // own result is discarded; true says only that the call did not throw.
        int arity = view->classInfo().method(selector)->arity;
        if (arity == 0) view->perform(selector);
        else if (arity == 1) view->perform(selector, a);
        else view->perform(selector, a, b);
        return true;
    } catch (const Exception& e) {
        _KXLogVerbose(kKXLogWarning, "Unable to call %@ of a %@: %@", selector, view->classNameText(), e.reason());
        return false;
    }
}

void KXTypeViews::setText(const Ref<plat::View>& view, const std::string& text) {
    // The casts yield null for a null view, and setIfAnswered then refuses it, so a null view is a
    // no-op.
    if (auto* label = dynamic_cast<plat::Label*>(view.get())) label->setText(text);
    else if (auto* field = dynamic_cast<plat::TextField*>(view.get())) field->setText(text);
    else if (auto* textView = dynamic_cast<plat::TextView*>(view.get())) textView->setText(text);
    else setIfAnswered(view, "text", Value(text));
}

Value KXTypeViews::text(const Ref<plat::View>& view) {
    if (auto* label = dynamic_cast<plat::Label*>(view.get())) return Value(label->text());
    if (auto* field = dynamic_cast<plat::TextField*>(view.get())) return Value(field->text());
    if (auto* textView = dynamic_cast<plat::TextView*>(view.get())) return Value(textView->text());
    return getIfAnswered(view, "text");
}

void KXTypeViews::setUserValue(const Ref<plat::View>& view, const Value& value) {
    if (!view || setIfAnswered(view, "userValue", value)) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Drops the dead entries and this view's earlier one, so a live view has at most one entry.
    // With A expired, B=1 and C=2, setting B to 3 leaves C=2, B=3.
    std::erase_if(s.values, [&](const SideValue& side) { return side.view.expired() || side.view.lock() == view; });
    s.values.push_back({view, value});
}

Value KXTypeViews::userValue(const Ref<plat::View>& view) {
    if (!view) return {};
    // A view that has the property is answered from it alone; the side list is searched only for
    // the others.
    if (view->classInfo().property("userValue")) return getIfAnswered(view, "userValue");
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const SideValue& side : s.values) {
        // The view is not null here, so an expired entry, whose lock() gives null, cannot match.
        if (side.view.lock() == view) return side.value;
    }
    return {};
}

void KXTypeViews::setImageUrl(const Ref<plat::View>& view, const Value& url) {
    // A picture the value holds itself (one the picture editor saved) has no address: a holder
    // drops the one it had and shows the picture, where taken as an address it showed the
    // empty-picture placeholder.
    if (url.as<plat::Image>() && setIfAnswered(view, "imageUrl", Value())) {
        setImage(view, url);
        return;
    }
    // A photo's value is an item's: asked for as it stands, never read for macros.
    KXResourceManager::ResolvedText resolved;
    if (setIfAnswered(view, "imageUrl", url)) return;
    // The platform's image view has no URL: it shows what is given as an image only.
    if (auto* imageView = dynamic_cast<plat::ImageView*>(view.get())) {
        // A value that is not an image gives null here, which replaces the picture shown before.
        imageView->setImage(url.as<plat::Image>());
    }
    // Kept so that imageUrl can return the value later, although the view itself has no such
    // property.
    setUserValue(view, url);
}

// Reads from where setImageUrl wrote: the view's own property, else the user value.
Value KXTypeViews::imageUrl(const Ref<plat::View>& view) {
    if (view && view->classInfo().property("imageUrl")) return getIfAnswered(view, "imageUrl");
    return userValue(view);
}

void KXTypeViews::setImage(const Ref<plat::View>& view, const Value& image) {
    if (setIfAnswered(view, "image", image)) return;
    if (auto* imageView = dynamic_cast<plat::ImageView*>(view.get())) imageView->setImage(image.as<plat::Image>());
}

Ref<Object> KXTypeViews::makeEditor(std::string_view className, std::string_view format, const Value& object,
                                    std::string_view keyPath, bool withObject) {
    // An unknown class and a create() that returns null end in the same log line and null result.
    const Class* cls = Class::named(className);
    Ref<Object> editor = cls ? cls->create() : nullptr;
    if (!editor) {
        _KXLogVerbose(kKXLogCritical, "Unable to create editor %@", className);
        return nullptr;
    }
    setIfAnswered(editor, "format", Value(format));
    // A separate flag, because a null object can be a real argument: with the flag set it is still
    // handed over, together with its key path.
    if (withObject) {
        setIfAnswered(editor, "editedObject", object);
        setIfAnswered(editor, "editedKeyPath", Value(keyPath));
    }
    return editor;
}

}  // namespace kx
