#pragma once
// The base of every configured screen. Its declared properties are its configuration keys: the
// controller manager sets them from a controller definition by key-value coding, between the
// two receive-properties hooks; actions change them at run time through applyProperties, and
// orientation overrides swap them. The screen builds its bars from configured actions each
// time it appears, binds to its data source, runs its timers, trigger and heartbeat while it
// is the active screen, hands shakes to configured actions and records view analytics.
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "engine/data/KXOnDataSourceUpdatedListener.h"
#include "engine/screens/KXDataBind.h"
#include "platform/device/AddPassesViewController.h"
#include "platform/runtime/Class.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/ViewController.h"

namespace plat {
class BarButtonItem;
class Label;
class NavigationController;
class SegmentedControl;
class Timer;
}  // namespace plat

namespace kx {

class Array;
class Dictionary;
class KXActivityIndicatorView;
class KXConfiguredAction;
class KXRect;
class KXStyle;
class KXWebViewDelegate;

// The orientation modifiers of decorated keys.
inline constexpr const char* kKXModifier_Portrait = "~Op";
inline constexpr const char* kKXModifier_PortraitUpsideDown = "~Ou";
inline constexpr const char* kKXModifier_LandscapeRight = "~Or";
inline constexpr const char* kKXModifier_LandscapeLeft = "~Os";

// Whether the value holds an object of the class of that name (false when no such class is
// registered): screens ask this of classes other subsystems provide.
bool isKindOfNamed(const Value& object, const char* className);
// Whether the process is ending (screens then record nothing as they go); every screen
// constructor calls noteScreenMade.
void noteScreenMade();
bool processIsExiting();

class KXViewController : public plat::ViewController,
                         public plat::AlertViewDelegate,
                         public plat::AddPassesViewControllerDelegate,
                         public plat::SearchBarDelegate,
                         public KXOnDataSourceUpdatedListener,
                         public KXDataBind {
    KX_DECLARE_CLASS(KXViewController)

public:
    // How often a blocked return to the master configuration is tried again, 0.2 s apart.
    static constexpr int kReturnToMasterRetries = 20;
    static constexpr double kReturnToMasterRetryDelay = 0.2;
    // How often a blocked view-did-appear action is tried again, 0.2 s apart.
    static constexpr int kViewDidAppearRetries = 21;
    // Configured timers and triggers never run more often than this.
    static constexpr unsigned kMinimumTimerSeconds = 10;
    // Two shakes closer than this are one.
    static constexpr double kShakeInterval = 0.01;
    // Tags of the views this screen makes.
    static constexpr long kFlexibleSpaceTag = 990917;
    static constexpr long kStatusBarBackingTag = 5719813;
    static constexpr long kTitleImageTag = 5555;
    static constexpr long kErrorViewTag = 37707;
    static constexpr long kBannerTag = 841137;
    // The index of a screen outside any navigation stack.
    static constexpr unsigned kNotFound = 2147483647u;

    KXViewController();
    ~KXViewController() override;

    // The add-passes sheet this screen presented closed: it is dismissed, and whoever asked
    // for it (named in userDict) hears so on the main thread.
    void addPassesViewControllerDidFinish(plat::AddPassesViewController& controller) override;

    // How many screens, each opened by an event of the one before, led to this one (0 when a
    // person opened it).
    unsigned eventNesting_ = 0;

    // ---- configuration keys (declaration order; defaults set by the constructor)
    std::optional<std::string> uid_;
    std::optional<std::string> tag_;
    std::optional<Date> viewCreated_;
    std::optional<Date> viewLastAppeared_;
    double lifetimeVisible_ = 0;
    Value dataSource_;
    std::optional<std::string> dataSourceId_;
    std::optional<std::string> dataSourceShareKey_;
    std::optional<std::string> dataSourceKeyPath_;
    std::optional<std::string> itemIdKeyPath_;
    bool dataSourceLoading_ = false;
    std::optional<KXTemplateText> titleTemplate_;
    bool displayStatusBar_ = true;
    bool displayTitleBar_ = true;
    bool extendedLayout_ = true;
    Ref<KXActivityIndicatorView> activityIndicator_;
    std::optional<std::string> activityMessage_;
    int activityWaitType_ = 0;
    std::optional<std::string> controlStyleId_;
    std::optional<std::string> titleBarStyleId_;
    std::optional<std::string> toolBarStyleId_;
    std::optional<std::string> popoverStyleId_;
    std::optional<std::string> popoverMenuStyleId_;
    // 1 allows the orientation, 0 forbids it, anything else leaves the application's choice.
    int orientationPortrait_ = -1;
    int orientationPortraitUpsideDown_ = -1;
    int orientationLandscapeRight_ = -1;
    int orientationLandscapeLeft_ = -1;
    bool fadeOnRotate_ = true;
    std::optional<std::string> searchBarStyleId_;
    int searchBarType_ = 1;  // 0 none, 1 pinned above the content, else in the title bar
    bool displaySearchBar_ = false;
    Ref<KXConfiguredAction> searchAction_;
    std::optional<std::string> searchText_;
    Ref<Array> actions_;
    Ref<Array> centerTitleActions_;
    bool centerTitleMomentary_ = true;
    int centerTitleSelectedIndex_ = 0;
    Ref<KXConfiguredAction> centerTitleTapAction_;
    Ref<Array> leftTitleActions_;
    int leftTitleSelectedIndex_ = 0;
    bool leftTitleMomentary_ = true;
    Ref<Array> rightTitleActions_;
    int rightTitleSelectedIndex_ = 0;
    bool rightTitleMomentary_ = true;
    Ref<Array> visibleCenterNavActions_;
    Ref<Array> visibleLeftNavActions_;
    Ref<Array> visibleRightNavActions_;
    Ref<KXConfiguredAction> viewDidAppearAction_;
    Ref<KXConfiguredAction> shakeAction_;
    std::optional<KXTemplateText> timerInterval_;
    Ref<KXConfiguredAction> timerAction_;
    unsigned timerTicks_ = 0;
    std::optional<KXTemplateText> triggerInterval_;
    // Kept (not merely referenced) so that a trigger never fires a released action.
    Ref<KXConfiguredAction> triggerAction_;
    std::optional<KXTemplateText> bannerContentTemplate_;
    bool bannerContentIsUrl_ = true;
    bool bannerOnBottom_ = true;
    std::optional<std::string> bannerTransition_;
    Ref<Dictionary> tags_;
    Ref<Dictionary> clientContextOverrides_;
    Ref<Dictionary> baseOverrides_;
    Ref<Dictionary> userDict_;
    Ref<plat::SearchBar> searchBar_;
    Ref<KXStyle> controlStyle_;
    Ref<KXStyle> titleBarStyle_;
    Ref<KXStyle> toolBarStyle_;
    Ref<KXStyle> searchBarStyle_;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    void setUid(const Value& uid);

    // ---- receiving properties (definitions, drill-downs, run-time changes); nothing here
    virtual void controllerWillReceiveProperties(const Ref<Dictionary>& properties);
    virtual void controllerDidReceiveProperties(const Ref<Dictionary>& properties);

    // ---- views
    // First step of a content screen's loadView: orientation, overrides on a tablet or when an
    // orientation modifier is in force, styles.
    void willLoadView();
    // The platform's plain view, after willLoadView (content screens make their own view and
    // call willLoadView first themselves).
    void loadView() override;
    // The content view's main view when the view has one, else the view.
    virtual Ref<plat::View> mainView();
    // The screen's content view, made (and installed as the view) when the view is not one;
    // a view of another class already loaded is replaced, with a warning.
    Ref<plat::View> standardContentView();
    plat::Rect contentFrame();
    // The content frame as configurations read it ("{{x, y}, {w, h}}"); empty before the view
    // exists, so that reading it never loads the view.
    std::string contentFrameText();
    void viewDidLoad() override;

    // ---- appearance
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // Runs the view-did-appear action once no action or action list runs, trying again every
    // 0.2 s; after 21 retries it is dropped with a log line. `retry` is the count so far.
    void invokeViewDidAppearAction(int retry);
    bool canBecomeFirstResponder() const override { return true; }

    // ---- position in the navigation stack
    bool isBottom() const;
    unsigned navDepth() const;
    // The last screen of the stack that is an engine screen (or a table screen), or null.
    static Ref<plat::ViewController> getTopLocationAwareViewController(const Ref<plat::NavigationController>& nav);
    // A system Done button on the right (done:) or Cancel on the left (cancel:).
    void addModalDone();
    void addModalCancel();
    virtual void done();
    virtual void cancel();
    // KXRestoreLocation: nothing to restore on the base screen.
    Value getLocation() const { return {}; }
    void restoreLocation(const Value&) {}

    // ---- view analytics
    void logViewCreateAnalytic();
    // The appear format records the appearance; any other format sums the visible time.
    void logViewAnalytic(const char* format);
    void logViewDestroyAnalytic();

    // ---- title, bars and bar-button actions
    // Also the plain title label this screen put in the navigation bar, so a title changed
    // while the screen shows (run-time properties, stepping through items) is what it shows.
    void setTitle(std::string title) override;
    void setStyles();
    void applyStyles();
    void applyTitleBarStyle();
    void applyToolBarStyle();
    void applySearchBarStyle();
    virtual void resolveControls(bool animated);
    virtual void resolveTitleBar(bool animated);
    virtual void resolveCenterNav(bool animated);
    virtual void resolveLeftNav(bool animated);
    virtual void resolveRightNav(bool animated);
    virtual void resolveToolBar(bool animated);
    virtual void resolveSearchBar();
    void resetSearchBar();
    // A segmented control of the visible actions of `actions` (which must be one of the three
    // title lists), or null when none is visible.
    Ref<plat::SegmentedControl> setupNavActionControl(const Ref<Array>& actions, int side, bool momentary,
                                                      int selectIndex);
    // A bar button for the action: a system item, an image or a text; null without an action.
    // `handler` gets the button when tapped.
    Ref<plat::BarButtonItem> barButtonForAction(const Ref<KXConfiguredAction>& action, int side,
                                                const Ref<KXStyle>& style);
    // Handlers of the controls; the side is 0 centre, 1 left, 2 right, 3 tool bar.
    void centerTitleAction(Object* sender);
    void handleLeftNavAction(Object* sender);
    void handleRightNavAction(Object* sender);
    void toolBarAction(Object* sender);
    static Ref<KXRect> rectForSegmentInSegmentedControl(long index, const plat::SegmentedControl& control);
    // The tappable title's handlers (the layered-image screen acts on them).
    virtual void didTapCenterButton(Object* sender);
    virtual void didTapTitleImage();
    void showTitleBar();
    void hideTitleBar();
    void toggleTitleBar();
    void showStatusBar();
    void hideStatusBar();
    void toggleStatusBar();
    void showToolBar();
    void hideToolBar();
    void toggleToolBar();
    void showSearchBar();
    void hideSearchBar();
    void toggleSearchBar();
    bool prefersStatusBarHidden() const { return !displayStatusBar_; }
    // The search bar's delegate.
    void searchBarTextDidChange(plat::SearchBar& bar, const std::string& text) override;
    void searchBarCancelButtonClicked(plat::SearchBar& bar) override;
    void searchBarSearchButtonClicked(plat::SearchBar& bar) override;

    // ---- data binding
    Value dataSource() const override { return dataSource_; }
    void setDataSource(const Value& source) override { dataSource_ = source; }
    Value dataSourceId() const override { return dataSourceId_ ? Value(*dataSourceId_) : Value(); }
    Value dataSourceShareKey() const override { return dataSourceShareKey_ ? Value(*dataSourceShareKey_) : Value(); }
    Value dataSourceKeyPath() const override { return dataSourceKeyPath_ ? Value(*dataSourceKeyPath_) : Value(); }
    Value itemIdKeyPath() const override { return itemIdKeyPath_ ? Value(*itemIdKeyPath_) : Value(); }
    void setItemIdKeyPath(const Value& keyPath) override;
    Value resolvedDataSource() override;
    Value rootDataSource() { return resolvedDataSource(); }
    Value focusDataSource() override;
    Value listContext() override;
    Value itemContext() override;
    Value fieldContext() override { return {}; }
    virtual void refreshDataSource();
    virtual void reloadAndRefreshDataSource();
    // Told of its own source, or of a source a text of the screen read while it drew (through
    // KXMacroManager::DrawnBy): then only the texts are drawn again.
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override;
    // Whether the notice is of the source the screen is bound to (not of one its texts read).
    bool isBoundToSource(const Value& sourceId, const Value& shareKey);
    // Whether the live source the screen is bound to is loading now. When it is, the screen is
    // told of the load's end (an update or a failure), whichever road started the load.
    bool boundSourceIsLoading();
    // Resolves the title and the bars again and redraws the view.
    virtual void redrawTextsFromSources();
    void resolveErrorView();

    // ---- loading indicator
    // Makes the indicator once, with a zero frame.
    void enableActivityIndicator();
    // Nothing while it shows; otherwise makes it when needed, gives it the wait type and
    // message, puts it in the screen's view and shows it.
    virtual void showActivityIndicator();
    // Hides it, takes it out of the view and lets it go (the next show makes a new one).
    virtual void hideActivityIndicator();
    bool isActivityIndicatorShowing() const;
    void setProgress(float progress);

    // ---- timers, trigger, heartbeat, shake, banner
    void startTimer(const Value& interval);
    void stopTimer();
    void killTimer();
    void setTrigger(const Value& interval);
    void killTrigger();
    void startHeartbeat();
    void killHeartbeat();
    virtual void heartbeat();
    unsigned heartbeatPeriod() const { return heartbeatPeriod_; }
    void setHeartbeatPeriod(unsigned seconds) { heartbeatPeriod_ = seconds; }
    // The live timers (null when none), for hosts and tests.
    const Ref<plat::Timer>& timer() const { return timer_; }
    const Ref<plat::Timer>& trigger() const { return trigger_; }
    const Ref<plat::Timer>& heartbeatTimer() const { return heartbeat_; }
    void motionEndedWithEvent(plat::EventSubtype motion, plat::Event* event) override;
    void motionBeganWithEvent(plat::EventSubtype, plat::Event*) override {}
    void motionCancelledWithEvent(plat::EventSubtype, plat::Event*) override {}
    // Shows the master configuration as soon as no action or action list runs, trying again
    // every 0.2 s up to 20 times; then gives up with a log line and an alert. A fresh request
    // while retries are pending is dropped.
    void invokeReturnToMasterConfig(bool fresh);
    // The retries pending (shared by all screens); for hosts and tests.
    static int returnToMasterRetryCount();
    static void resetReturnToMasterRetryCount();
    // Shows the banner when a template is set and the view is a content view; the banner's web
    // view is made by class name.
    void resolveBanner();
    // What the banner's web view reports.
    void bannerWebViewDidStartLoad();
    void bannerWebViewDidFinishLoad();
    void bannerWebViewDidFailLoad(const Value& description, const Value& reason);
    // Whether the banner loads a request: the first tapped link moves the banner into a modal
    // container (and loads there); everything else loads in place.
    bool bannerShouldStartLoad(bool linkClicked);
    // Clears the class-wide loading flag when this screen's banner was the one loading.
    static void endBannerLoadOf(const KXViewController* screen);
    // The class-wide banner state (for hosts and tests).
    static bool bannerLoading();
    static void resetBannerState();

    // ---- orientation, overrides and run-time properties
    void setInterfaceOrientation();
    bool shouldAutorotate() override;
    unsigned supportedInterfaceOrientations() override;
    bool shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation orientation) override;
    void willRotateToInterfaceOrientationDuration(plat::InterfaceOrientation orientation, double duration) override;
    void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;
    void applyOverrides(bool asProperties);
    virtual void applyProperties(const Ref<Dictionary>& properties);
    // The orientation at the last orientation change.
    plat::InterfaceOrientation lastOrientation() const { return lastOrientation_; }

    // ---- actions over the screen's items
    void markAllItemsAsViewedWithDatetime(const Value& datetime);
    void markAllItemsAsViewed() { markAllItemsAsViewedWithDatetime({}); }

protected:
    // Runs the configured action with the screen's item, field and id key path.
    void runAction(const Ref<KXConfiguredAction>& action, const Value& sender = {}, const Value& rect = {});
    // Runs an action of the screen's own events (appearance, timer, trigger): the run knows
    // the screen as its origin, so that it cannot open this screen again without end.
    void runEventAction(const Ref<KXConfiguredAction>& action);
    Ref<KXViewController> me() { return std::static_pointer_cast<KXViewController>(self()); }
    // The application's current orientation (what rotation events last set).
    static plat::InterfaceOrientation deviceOrientation();
    void correctOrientationAfterAppearing();
    void handleNavAction(int side, Object* sender);

private:
    void tick(plat::Timer& timer);
    void fireTrigger(plat::Timer& timer);
    void beat(plat::Timer& timer);
    // Whether this screen is the delegate's active screen.
    bool isActiveScreen() const;
    // A positive whole number of seconds from an interval text (macros resolved), or 0; with
    // why in `why` when an interval was given that is not one (not a number, under a second).
    unsigned secondsFromInterval(const Value& interval, std::string* why = nullptr);
    std::string itemAnalyticText();

    plat::InterfaceOrientation lastOrientation_ = plat::InterfaceOrientation::Portrait;
    bool setTitleView_ = false;
    Weak<plat::Label> titleLabel_;  // the plain title view of resolveCenterNav, while it is the one
    bool setLeftButton_ = false;
    bool setRightButton_ = false;
    unsigned heartbeatPeriod_ = 0;
    Ref<plat::Timer> heartbeat_;
    Ref<plat::Timer> timer_;
    Ref<plat::Timer> trigger_;
    bool applyTitleBarStyle_ = false;
    bool applyToolBarStyle_ = false;
    bool applySearchBarStyle_ = false;
    // Hands the banner web view's reports to this screen.
    std::shared_ptr<KXWebViewDelegate> bannerDelegate_;
    // While the disappear analytics read the item context, nothing registers with the store.
    bool quietBinding_ = false;
};

}  // namespace kx
