#pragma once
// The engine's web view: its own platform delegate, forwarding the load events to an external
// delegate; wraps plain text in a page styled by its style; reports when a page has completely
// loaded (a 0.2 s check after the platform's finish, given up after 101 checks); installs the
// bundle's bridge script; and carries the script bridge: pages signal the engine by navigating
// to "KXBridge://NotificationWithId=<id>", and the engine reads typed objects out of the page,
// injects objects into it and runs configured actions on its behalf ("invokeAction").
// Pages are fetched by the web engine; the engine's file location forms are loaded as the files
// they name.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Value.h"
#include "platform/ui/WebView.h"

namespace plat {
class Timer;
}

namespace kx {

class Dictionary;
class KXStyle;
class KXWebView;

// Both operations optional, besides the platform's load events.
class KXWebViewDelegate : public plat::WebViewDelegate {
public:
    virtual void webViewDidReceiveJSNotificationWithDictionary(KXWebView&, const Ref<Dictionary>& /*payload*/) {}
    virtual void webViewDidCompletelyLoad(KXWebView&) {}
};

class KXWebView : public plat::WebView {
    KX_DECLARE_CLASS(KXWebView)
public:
    static constexpr double kCheckInterval = 0.2;
    static constexpr int kMaxChecks = 101;

    KXWebView();
    explicit KXWebView(const plat::Rect& frame);
    ~KXWebView() override;

    // Taken only from a KXWebViewDelegate (not retained); anything else changes nothing.
    void setDelegate(const std::shared_ptr<plat::WebViewDelegate>& delegate) override;
    std::shared_ptr<KXWebViewDelegate> externalDelegate() const { return externalDelegate_.lock(); }

    const Ref<KXStyle>& style() const { return style_; }
    void setStyle(const Ref<KXStyle>& style) { style_ = style; }
    bool hideWhileLoading() const { return hideWhileLoading_; }
    void setHideWhileLoading(bool on) { hideWhileLoading_ = on; }
    bool installBridge() const { return installBridge_; }
    void setInstallBridge(bool on) { installBridge_ = on; }
    bool blockInvokeAction() const { return blockInvokeAction_; }
    void setBlockInvokeAction(bool on) { blockInvokeAction_ = on; }
    const Ref<plat::Timer>& loadStatusTimer() const { return loadStatusTimer_; }
    int checkCount() const { return checkCount_; }

    // A non-empty text without "<html" or "<HTML" is wrapped in a page styled by `style`.
    // Every new load stops the running one and its completion check.
    void loadHTMLStringBaseURL(std::string_view html, const std::string& baseURL);
    void loadRequest(const std::string& url);

    // The same by selector, for code that reaches the view by name (the text data type).
    void stopLoadingSelector();
    void loadHTMLStringBaseURLSelector(const Value& html, const Value& baseURL);
    void loadURLStringSelector(const Value& url);

    // ---- the bridge; ids are letters, digits and "_" (others are refused and logged)
    // Injecting and resetting run in the page after what was asked of it before, without
    // waiting; injecting answers whether the object was handed to the page. The object read
    // back is handed to `done` on the main run loop when the page gives it (not once the view
    // is gone; nothing for a refused id): a page busy in a script answers when it is done.
    bool injectDictionaryObjectWithId(const Ref<Dictionary>& dictionary, std::string_view objectId);
    void retrieveInjectedObjectWithId(std::string_view objectId, std::function<void(const Value&)> done);
    void resetObjectReferences();
    static Ref<Dictionary> translateDictionary(const Ref<Dictionary>& typed);
    static Value createObjectWithTypeAndValue(const Value& type, const Value& value);
    // The id of a bridge URL (the text after the first "="), or none. The scheme and the
    // "NotificationWithId=" prefix are compared without regard to case.
    static std::optional<std::string> getJSNotificationId(std::string_view url);

    // One tick of the completion check.
    void checkLoadStatus();
    // Whether the page shown may call the bridge: a local page (a string, the bundle, the
    // application's home) or one from the origin of the URL the view itself was asked to load.
    bool pageMayUseBridge() const;

protected:
    bool shouldStartLoadWithRequest(const std::string& url, plat::WebViewNavigationType type) override;
    void didStartLoad() override;
    void didFinishLoad() override;
    void didFailLoadWithError(const Ref<Error>& error) override;
    void didChangeFittingSize() override;
    void didRefuseLoad(const std::string& pageURL, const std::string& url) override;

private:
    void stopLoadStatusCheck();
    void handleNotification(const std::string& notificationId, const Ref<Dictionary>& payload);
    // The properties a page's kx_invokeAction gives the action it runs: its parameters as
    // configured text, its values as data.
    static Value bridgeParameters(const Dictionary& payload);

    std::weak_ptr<KXWebViewDelegate> externalDelegate_;
    Ref<KXStyle> style_;
    bool hideWhileLoading_ = false;
    bool installBridge_ = false;
    bool blockInvokeAction_ = false;
    Ref<plat::Timer> loadStatusTimer_;
    int checkCount_ = 0;
    // Hidden by hideWhileLoading, to be shown again when the load ends.
    bool hiddenForLoad_ = false;
    // "scheme://host:port" of the last URL (or base URL) the owner loaded; empty for none.
    std::string trustedOrigin_;
    // Counts the pages shown: an answer asked of one page is dropped once another is there.
    std::uint64_t pageGeneration_ = 0;
};

}  // namespace kx
