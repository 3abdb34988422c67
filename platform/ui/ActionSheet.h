#pragma once
// A choice of buttons that slides up from the bottom of the screen: a title, the buttons in
// order, at most one cancel and one destructive button. Showing it records where it was shown
// from (the tab bar, a tool bar, a view, a rectangle in a view, a bar button item) and lists it
// among the visible action sheets until it is dismissed; the runner and tests choose its
// buttons there by title or index. A chosen button tells the delegate which one, then the sheet
// goes away: will-dismiss at once, did-dismiss on the next run-loop turn. Main thread only.
// Created by name as "UIActionSheet".
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

namespace plat {

class ActionSheet;
class BarButtonItem;
class TabBar;
class Toolbar;

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet&, long) {}
    virtual void willPresentActionSheet(ActionSheet&) {}
    virtual void didPresentActionSheet(ActionSheet&) {}
    virtual void actionSheetWillDismissWithButtonIndex(ActionSheet&, long) {}
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet&, long) {}
};

enum class ActionSheetStyle { Automatic = -1, Default = 0, BlackTranslucent = 2, BlackOpaque = 1 };

// Where a sheet was shown from.
enum class ActionSheetAnchor { None, TabBar, Toolbar, View, Rect, BarButtonItem };

class ActionSheet : public View {
    KX_DECLARE_CLASS(ActionSheet)
public:
    ActionSheet();
    ~ActionSheet() override;
    // initWithTitle:delegate:cancelButtonTitle:destructiveButtonTitle:otherButtonTitles: — the
    // destructive button comes first, then the others, then the cancel button.
    static kx::Ref<ActionSheet> withTitle(std::string title, const std::shared_ptr<ActionSheetDelegate>& delegate,
                                          const std::string& cancelButtonTitle,
                                          const std::string& destructiveButtonTitle,
                                          const std::vector<std::string>& otherButtonTitles);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ActionSheetDelegate>& delegate) { delegate_ = delegate; }
    ActionSheetStyle actionSheetStyle() const { return style_; }
    void setActionSheetStyle(ActionSheetStyle style) { style_ = style; }

    // The new button's index.
    long addButtonWithTitle(std::string title);
    long numberOfButtons() const { return static_cast<long>(buttons_.size()); }
    // Empty for an index out of range.
    std::string buttonTitleAtIndex(long index) const;
    // The index of the first button with the title, or -1.
    long indexOfButtonWithTitle(const std::string& title) const;
    // -1 when there is none.
    long cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(long index) { cancelIndex_ = index; }
    long destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(long index) { destructiveIndex_ = index; }
    // The first button that is neither cancel nor destructive, or -1.
    long firstOtherButtonIndex() const;

    // Showing: the delegate hears will-present now and did-present on the next turn. Showing
    // a visible sheet again only moves its anchor.
    void showFromTabBar(const kx::Ref<TabBar>& tabBar);
    void showFromToolbar(const kx::Ref<Toolbar>& toolbar);
    void showInView(const kx::Ref<View>& view);
    void showFromRectInViewAnimated(Rect rect, const kx::Ref<View>& view, bool animated);
    void showFromBarButtonItemAnimated(const kx::Ref<BarButtonItem>& item, bool animated);

    bool isVisible() const { return visible_; }
    ActionSheetAnchor anchor() const { return anchor_; }
    // The view it was shown from or in (tab bar, tool bar, view); null otherwise.
    kx::Ref<View> anchorView() const { return anchorView_.lock(); }
    // The rectangle of showFromRect (in anchorView's coordinates).
    Rect anchorRect() const { return anchorRect_; }
    kx::Ref<BarButtonItem> anchorItem() const { return anchorItem_.lock(); }

    // Takes the sheet away as if the button had been chosen, without telling the delegate of
    // a click. Nothing happens when the sheet is not visible.
    void dismissWithClickedButtonIndexAnimated(long index, bool animated);
    // What a tap on a button does: the delegate hears the click, then the sheet is dismissed
    // with that index. False (nothing happens) for an index out of range or a hidden sheet.
    bool clickButtonAtIndex(long index);

    // The sheets on screen, in the order they were shown (the last one on top).
    static std::vector<kx::Ref<ActionSheet>> visibleActionSheets();
    // Chooses the button with this title on the top-most visible sheet that has one; false
    // when none has it.
    static bool answerActionSheet(const std::string& buttonTitle);
    // Told of every sheet as it is shown (on the main thread); null stops the reports.
    using PresentationObserver = void (*)(const ActionSheet& sheet);
    static void setPresentationObserver(PresentationObserver observer);

    std::string dumpText() const override;

private:
    void shown(ActionSheetAnchor anchor);

    std::string title_;
    std::weak_ptr<ActionSheetDelegate> delegate_;
    std::vector<std::string> buttons_;
    long cancelIndex_ = -1;
    long destructiveIndex_ = -1;
    ActionSheetStyle style_ = ActionSheetStyle::Automatic;
    bool visible_ = false;
    ActionSheetAnchor anchor_ = ActionSheetAnchor::None;
    kx::Weak<View> anchorView_;
    kx::Weak<BarButtonItem> anchorItem_;
    Rect anchorRect_;
};

}  // namespace plat
