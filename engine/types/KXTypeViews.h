#pragma once
// The views and editor screens the type helpers make. Each is made from the engine's class
// of that name when it is registered (KXLabel, KXButton, KXTextView, KXSwitch, KXRating,
// KXWebView, KXImageHolder, the editor screens), so that the engine's own views are used
// wherever they exist; until then the platform's view of the same kind stands in. Properties
// that only the engine's classes have are set by key when the view answers them.
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace plat {
class Button;
class Label;
class TextField;
class View;
}  // namespace plat

namespace kx {

class KXStyle;

class KXTypeViews {
public:
    KXTypeViews() = delete;

    // A zero-frame view of the registered class, or null when no view class has that name.
    static Ref<plat::View> viewOfClass(std::string_view className);
    // Zero-frame views set up with the style (null: "global").
    static Ref<plat::Label> makeLabel(const Ref<KXStyle>& style, int numberOfLines = 1);
    static Ref<plat::Button> makeButton(const Ref<KXStyle>& style);
    static Ref<plat::View> makeTextView(const Ref<KXStyle>& style);
    // A bezel-bordered text field, secure when asked.
    static Ref<plat::TextField> makeTextField(const Ref<KXStyle>& style, bool secure);
    // The engine's on/off switch with the two texts, else the platform's switch.
    static Ref<plat::View> makeSwitch(const std::string& onText, const std::string& offText);
    // The image holder (the platform's image view until it exists), framed.
    static Ref<plat::View> makeImageHolder(double side);
    // The web view, or a multi-line label standing in for it.
    static Ref<plat::View> makeWebView(const Ref<KXStyle>& style);
    // The rating control, or a label that shows the stars.
    static Ref<plat::View> makeRating(const Ref<KXStyle>& style);

    // Sets a property by key when the view has it; NO otherwise.
    static bool setIfAnswered(const Ref<Object>& view, std::string_view key, const Value& value);
    static Value getIfAnswered(const Ref<Object>& view, std::string_view key);
    // Calls a method by selector when the view has it.
    static bool performIfAnswered(const Ref<Object>& view, std::string_view selector, const Value& a = {},
                                  const Value& b = {});
    // Text of labels, text fields and text views (and of anything with a "text" property).
    static void setText(const Ref<plat::View>& view, const std::string& text);
    static Value text(const Ref<plat::View>& view);
    // The value a button or switch carries besides its title: its "userValue" where the view
    // has one, else kept beside it for as long as the view lives.
    static void setUserValue(const Ref<plat::View>& view, const Value& value);
    static Value userValue(const Ref<plat::View>& view);
    // An image holder's image by URL or as an image.
    static void setImageUrl(const Ref<plat::View>& view, const Value& url);
    static Value imageUrl(const Ref<plat::View>& view);
    static void setImage(const Ref<plat::View>& view, const Value& image);

    // An editor screen of the named class, given the format, the edited object and key path
    // when there is one; null (with a log line) when the class is not available.
    static Ref<Object> makeEditor(std::string_view className, std::string_view format, const Value& object,
                                  std::string_view keyPath, bool withObject);
};

}  // namespace kx
