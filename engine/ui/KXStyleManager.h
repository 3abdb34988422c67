#pragma once
// The style manager: the current configuration's styles by decorated id. Built-in styles and
// style synthesis come with the views; until then a style is found only when a configuration
// registered it.
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Dictionary;
class KXStyle;

class KXStyleManager : public Object {
    KX_DECLARE_CLASS(KXStyleManager)

public:
    static Ref<KXStyleManager> sharedInstance();

    // The current configuration's "styles"; null when none is current.
    Ref<Dictionary> activeStyles();
    void removeAllObjects();
    // Registers the style under its decorated uid.
    void addStyle(const Ref<KXStyle>& style);
    // The registered style for the current context, or null.
    Ref<KXStyle> getStyle(const Value& styleId);
};

}  // namespace kx
