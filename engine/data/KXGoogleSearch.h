#pragma once
// A JSON source that asks a web-search service (by default for places near the device) and
// merges up to four pages of results into the first page's document. Its URL is built from
// the keys below rather than taken from "dataUrl"; the search text is sent escaped and is
// never read for macros, while the configured formats and arguments are.
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "engine/data/KXJsonSource.h"

namespace kx {

class Dictionary;

class KXGoogleSearch : public KXJsonSource {
    KX_DECLARE_CLASS(KXGoogleSearch)

public:
    static constexpr char kDefaultBaseUrl[] = "http://websearch.example.com/ajax/services/search/%@?";
    static constexpr int kMaxPages = 4;
    static constexpr int kResultsPerPage = 8;

    KXGoogleSearch();

    std::string searchType_ = "local";
    // Configured parts: a plain string, or text whose values a context put in are kept apart
    // (KXConfiguredText) until the load reads it.
    KXTemplateText baseUrl_ = kDefaultBaseUrl;
    std::optional<std::string> searchExpression_;
    KXTemplateText standardArguments_ = "q=%@&v=1.0&rsz=large";
    Ref<Dictionary> typeSpecificArguments_;
    int pages_ = 1;

    // The URL as configured: the formats filled, the search text escaped, macros of the
    // configured parts still in place. Setting dataUrl changes nothing.
    Value builtUrl() const;
    void ignoreDataUrl(const Value&) {}
    Value rootKeyPath() const override { return Value("root.responseData.results"); }

protected:
    std::string loadThreadName() const override { return "KXGoogleSearch loadData thread"; }
    LocalLoader makeLocalLoader() override;
    // Its answers come from the service's server.
    bool localLoaderWaitsOnPeer() const override { return true; }
};

}  // namespace kx
