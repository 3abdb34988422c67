#pragma once
// The web screen: a page from a URL, an HTML text, a document or picture file, or a file's
// source text. The content is the bound focus data, or a template resolved against the screen's
// item (in an HTML text the item's values are escaped, so data cannot change the page's markup).
// The screen offers back, forward and reload (and can build its own tool bar for them), runs
// scripts in the page, and hands links to the application store to the system after following
// their redirects.
#include <optional>
#include <string>
#include <string_view>

#include "engine/macros/KXTemplateText.h"
#include "engine/screens/KXLayeredImageViewController.h"
#include "engine/ui/KXWebView.h"

namespace kx {

class KXHTTPRequest;
class KXLoadedResource;

class KXWebViewController : public KXLayeredImageViewController, public KXWebViewDelegate {
    KX_DECLARE_CLASS(KXWebViewController)

public:
    KXWebViewController();
    ~KXWebViewController() override;

    // ---- configuration keys
    std::optional<KXTemplateText> contentTemplate_;
    bool contentIsUrl_ = true;
    bool docViewer_ = false;
    bool sourceViewer_ = false;
    bool autoNavigation_ = false;
    std::optional<std::string> styleId_;
    bool installBridge_ = false;
    std::optional<KXTemplateText> installJavaScriptFromResource_;
    std::optional<std::string> lastEval_;

    // While a store link is followed: the URL of the last redirect.
    std::optional<std::string> storeRedirectUrl_;

    const Ref<KXWebView>& webView() const { return webView_; }
    bool hasPrev() const { return canGoBack(); }
    bool hasNext() const { return canGoForward(); }
    bool canGoBack() const;
    bool canGoForward() const;

    // ---- operations
    void loadContent();
    // The page is made again from its source's items, or from the values its template read from
    // a source that was still loading when it was first made (a lookup's).
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override;
    void prev();
    void next();
    void reload();
    void refreshDataSource() override;
    void evaluateJavaScriptCode(const Value& code);
    void evaluateJavaScript(const Value& codeOrId);
    void evaluateJavaScriptFromResource(const Value& idOrUrl);

    // Whether the text names a file of that class by its extension (documents also by a few
    // packaged endings); the case of the extension counts.
    static bool urlIsSupportedDocument(std::string_view url);
    static bool urlIsSupportedImage(std::string_view url);
    static bool urlIsSupportedText(std::string_view url);
    // Whether a host is the application store's link host (that host, or a name under it).
    static bool isStoreHost(std::string_view host);

    // ---- the web view's delegate
    bool webViewShouldStartLoadWithRequest(plat::WebView& view, const std::string& url,
                                           plat::WebViewNavigationType type) override;
    void webViewDidStartLoad(plat::WebView&) override {}
    void webViewDidFinishLoad(plat::WebView& view) override;
    void webViewDidFailLoadWithError(plat::WebView& view, const Ref<Error>& error) override;
    void webViewDidCompletelyLoad(KXWebView& view) override;

    // ---- screen hooks
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void resolveToolBar(bool animated) override;
    void applyProperties(const Ref<Dictionary>& properties) override;

private:
    // Fetches a file on a worker thread and shows it (as a page or as its source) on the main
    // thread.
    void fetchContent(const std::string& content);
    void loadFetchedContent(const std::string& html);
    void followStoreLink(const std::string& url);
    // Reads a pass file and offers it in the platform's add-passes screen; a file that is not
    // a pass is logged and nothing opens.
    void openPass(const std::string& url);
    void showPass(const std::string& url, const Ref<KXLoadedResource>& loaded);
    void stopIfLoading();

    Ref<KXWebView> webView_;
    // The pass a page's link asked for, on its way.
    Ref<KXHTTPRequest> passRequest_;
    // A page of the screen has finished loading.
    bool contentShown_ = false;
    // Leaving the screen stopped its content before any of it was shown: shown again, the
    // screen loads it again instead of staying blank.
    bool contentInterrupted_ = false;
};

}  // namespace kx
