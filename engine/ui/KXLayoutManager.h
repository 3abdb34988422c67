#pragma once
// The layout manager: the current configuration's layouts by decorated id. The built-in
// layouts come with the layout algorithm.
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Dictionary;
class KXLayout;

class KXLayoutManager : public Object {
    KX_DECLARE_CLASS(KXLayoutManager)

public:
    static Ref<KXLayoutManager> sharedInstance();

    // The current configuration's "layouts"; null when none is current.
    Ref<Dictionary> activeLayouts();
    void removeAllObjects();
    // Registers the layout under its decorated uid.
    void addLayout(const Ref<KXLayout>& layout);
    Ref<KXLayout> getLayout(const Value& layoutId);
};

}  // namespace kx
