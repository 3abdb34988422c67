#pragma once
// A scroll view that tells its delegate about single taps.
#include "platform/ui/ScrollView.h"

namespace kx {

class KXScrollView;

// The delegate of a KXScrollView may hear about single taps as well.
class KXScrollViewDelegate : public plat::ScrollViewDelegate {
public:
    virtual void scrollViewWasTapped(KXScrollView&) {}
};

class KXScrollView : public plat::ScrollView {
    KX_DECLARE_CLASS(KXScrollView)

public:
    KXScrollView();
    explicit KXScrollView(const plat::Rect& frame);
    ~KXScrollView() override;

    void touchesEndedWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
};

}  // namespace kx
