#pragma once
// The layout manager: the current configuration's layouts by decorated id, and the built-in
// layouts "Name_Description" and "Description" under their plain ids. A lookup never comes back
// empty: an unknown id gives "Description".
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Dictionary;
class KXLayout;

// The built-in layout used where none is named.
inline constexpr const char* kKXDefaultLayout = "Name_Description";

class KXLayoutManager : public Object {
    KX_DECLARE_CLASS(KXLayoutManager)

public:
    KXLayoutManager();
    static Ref<KXLayoutManager> sharedInstance();

    // The current configuration's "layouts"; null when none is current.
    Ref<Dictionary> activeLayouts();
    // Empties the configuration's layouts and stores the built-ins again.
    void removeAllObjects();
    // Registers the layout under its decorated uid.
    void addLayout(const Ref<KXLayout>& layout);
    // The configured variant for the current context, else the built-in of that id, else
    // (logged) "Description".
    Ref<KXLayout> getLayout(const Value& layoutId);
    bool layoutExists(const Value& layoutId);

    // A new built-in layout of that id ("Name_Description" or "Description"), else null.
    static Ref<KXLayout> makeDefaultLayout(std::string_view layoutId);

private:
    void setDefaults(Dictionary& layouts);
    // The built-in of that id for the current configuration: the one stored under its plain
    // id, or, where the configuration's registry has none (or no configuration is current),
    // one kept for the process.
    Ref<KXLayout> defaultLayout(std::string_view layoutId);

    Ref<KXLayout> nameDescription_;
    Ref<KXLayout> description_;
};

}  // namespace kx
