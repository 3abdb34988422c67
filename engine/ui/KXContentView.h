#pragma once
// The root view of every screen: it holds the screen's main content view and stacks pinned views
// (search bar, filter bar, banner) at its top and bottom and floating overlays above them. It
// reads the content rectangle of the screen that owns it and, when that screen lets its content
// run under translucent bars, keeps the main view full size and moves the main scroll view's
// content insets instead.
#include <string_view>
#include <vector>

#include "platform/ui/View.h"

namespace plat {
class ScrollView;
class ViewController;
}  // namespace plat

namespace kx {

class KXContentView : public plat::View {
    KX_DECLARE_CLASS(KXContentView)

public:
    KXContentView();
    explicit KXContentView(const plat::Rect& frame);  // initWithFrame:
    ~KXContentView() override;

    const Ref<plat::View>& mainView() const { return mainView_; }
    // Replaces the main view (the old one leaves the content view); no new layout is asked for.
    void setMainView(const Ref<plat::View>& view);
    // Not retained.
    Ref<plat::ScrollView> scrollView() const { return scrollView_.lock(); }
    void setScrollView(const Ref<plat::ScrollView>& view) { scrollView_ = view; }
    bool extendMainView() const { return extendMainView_; }
    void setExtendMainView(bool on) { extendMainView_ = on; }

    const std::vector<Ref<plat::View>>& topPins() const { return topPins_; }
    const std::vector<Ref<plat::View>>& bottomPins() const { return bottomPins_; }
    const std::vector<Ref<plat::View>>& topOverlays() const { return topOverlays_; }
    const std::vector<Ref<plat::View>>& bottomOverlays() const { return bottomOverlays_; }

    // Index 0 is nearest the edge; an index past the end appends.
    void addTopPin(const Ref<plat::View>& view);
    void addBottomPin(const Ref<plat::View>& view);
    void insertTopPinAtIndex(const Ref<plat::View>& view, unsigned index);
    void insertBottomPinAtIndex(const Ref<plat::View>& view, unsigned index);
    // As the pins, then brought to the front.
    void addTopOverlay(const Ref<plat::View>& view);
    void addBottomOverlay(const Ref<plat::View>& view);
    void insertTopOverlayAtIndex(const Ref<plat::View>& view, unsigned index);
    void insertBottomOverlayAtIndex(const Ref<plat::View>& view, unsigned index);
    // Ignores nil, the main view and views that are not its own subviews; the caller lays out.
    void removePinOrOverlay(const Ref<plat::View>& view);
    // Leaves only the main view.
    void removeAllPinAndOverlayViews();
    // Lays out now, inside a 0.3-second animation when asked.
    void layoutAnimated(bool animated);

    // The frame the layout gives the main view, and the part of the content area the pins
    // leave visible.
    plat::Rect mainFrame();
    plat::Rect visibleMainFrame();

    void layoutSubviews() override;

private:
    struct Frame {
        plat::Rect contentFrame;
        bool extended = false;      // the screen's content runs under its bars
        bool extendMain = false;    // ... and the main view with it
        Ref<plat::ViewController> owner;
    };
    Frame screenFrame() const;
    void insertInto(std::vector<Ref<plat::View>>& list, const Ref<plat::View>& view, std::size_t index, bool front);

    Ref<plat::View> mainView_;
    Weak<plat::ScrollView> scrollView_;
    std::vector<Ref<plat::View>> topPins_, bottomPins_, topOverlays_, bottomOverlays_;
    bool extendMainView_ = false;
};

// Operations the engine adds to every view.
namespace UIViewKXExtensions {
// The view itself or the first descendant, breadth first, of the class or a subclass.
Ref<plat::View> viewWithKindOfClass(const Ref<plat::View>& view, const Class& cls);
Ref<plat::View> viewWithKindOfClass(const Ref<plat::View>& view, std::string_view className);
// The first responder in the view's tree, depth first.
Ref<plat::View> findFirstResponder(const Ref<plat::View>& view);
bool hasDescendantView(const plat::View& view, const plat::View& other);
// The first view controller on the responder chain, going through views only.
Ref<plat::ViewController> traverseRespondersForUIViewController(const plat::View& view);
Ref<plat::ViewController> firstAvailableUIViewController(const plat::View& view);
}  // namespace UIViewKXExtensions

}  // namespace kx
