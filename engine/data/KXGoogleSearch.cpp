/*
 * Fetches search results page by page and joins them into one JSON document. makeLocalLoader()
 * clamps the page count and copies the settings; its closure builds the request URL, fetches the
 * pages in order and appends later results to the list of the first page. builtUrl() is separate
 * from that path: it gives the URL as configured and is what the dataUrl key reads. The load fails
 * only when the first page brings no usable answer, since a failing later page just ends the loop.
 */
#include "engine/data/KXGoogleSearch.h"

#include <algorithm>

#include "engine/data/KXQueryURL.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXGoogleSearch, kx::KXJsonSource) {
    c.field("searchType", &KXGoogleSearch::searchType_);
    c.field("baseUrl", &KXGoogleSearch::baseUrl_);
    c.field("searchExpression", &KXGoogleSearch::searchExpression_);
    c.field("standardArguments", &KXGoogleSearch::standardArguments_);
    c.field("typeSpecificArguments", &KXGoogleSearch::typeSpecificArguments_);
    c.field("pages", &KXGoogleSearch::pages_);
    c.accessor("dataUrl", &KXGoogleSearch::builtUrl, &KXGoogleSearch::ignoreDataUrl);
}

namespace {

// Argument keys need not be strings: another value gives its description, and an absent one gives
// an empty string.
std::string text(const Value& v) { return v.isString() ? v.str() : v.isPresent() ? v.description() : std::string(); }

}  // namespace

KXGoogleSearch::KXGoogleSearch() {
    dataUrl_ = Value("*");
    typeSpecificArguments_ = Dictionary::make();
    // Stored as macro text, so each load resolves it anew instead of fixing one location when the
    // source is created.
    typeSpecificArguments_->setObjectForKey(Value("$LOCATION(coordinate)"), Value("sll"));
}

Value KXGoogleSearch::builtUrl() const {
    // The search type and the arguments go in without encoding here, whereas the loader encodes
    // them, so the two URLs can differ in their escapes.
    std::string url = query_url::substitute(query_url::shown(baseUrl_), {searchType_}) +
                      query_url::substitute(query_url::shown(standardArguments_),
                                            {query_url::encode(searchExpression_.value_or(""))});
    if (typeSpecificArguments_) {
        for (const Value& key : typeSpecificArguments_->allKeys()) {
            url += "&" + text(key) + "=" + query_url::shown(typeSpecificArguments_->objectForKey(key));
        }
    }
    return Value(url);
}

KXDataSourceBase::LocalLoader KXGoogleSearch::makeLocalLoader() {
    // The clamped number is written back to the setting: 9 becomes 4 and 0 becomes 1, and the
    // pages key reads that afterwards.
    pages_ = std::clamp(pages_, 1, kMaxPages);
    // The closure works from this copy, so settings replaced, or arguments added or removed,
    // during a load do not affect it.
    struct Snapshot {
        Value baseUrl;
        std::string searchType;
        Value standardArguments;
        std::string expression;
        std::vector<std::pair<std::string, Value>> arguments;
        int pages, policy;
        double expiry;
        bool force;
    } s{baseUrl_, searchType_, standardArguments_, searchExpression_.value_or(""), {}, pages_, policy_, expiry_,
        forceReload()};
    if (typeSpecificArguments_) {
        for (const Value& key : typeSpecificArguments_->allKeys()) {
            s.arguments.emplace_back(text(key), typeSpecificArguments_->objectForKey(key));
        }
    }
    return [s]() {
        // Gathers the parts that may hold macros. The search text is left out because it is not
        // read for them.
        std::vector<Value> configured{s.baseUrl, s.standardArguments};
        for (const auto& [key, value] : s.arguments) configured.push_back(value);
        query_url::awaitLocationIfNamed(configured);
        // Only what the configuration wrote is resolved; what it resolves to is escaped like
        // the search text.
        std::string url = query_url::substitute(query_url::resolvedUrl(s.baseUrl), {query_url::encode(s.searchType)}) +
                          query_url::substitute(query_url::resolvedQuery(s.standardArguments),
                                                {query_url::encode(s.expression)});
        for (const auto& [key, value] : s.arguments) {
            url += "&" + query_url::encode(key) + "=" + query_url::encode(query_url::resolved(value));
        }

        Value first;
        Ref<Array> merged;
        for (int page = 0; page < s.pages; ++page) {
            // The start argument counts results and not pages: at 8 results a page, the third page
            // (index 2) asks for start=16.
            std::string pageUrl = page == 0 ? url : url + "&start=" + std::to_string(kResultsPerPage * page);
            _KXLogVerbose(kKXLogInfo, "KXGoogleSearch page %@ url: %@", page, Value(pageUrl));
            Value document = query_url::fetchJson(pageUrl, s.policy, s.expiry, s.force);
            Ref<Dictionary> d = document.dictionary();
            if (!d) {
                _KXLogVerbose(kKXLogCritical, "KXGoogleSearch failed to retrieve data from url: %@", Value(pageUrl));
                break;
            }
            Value status = d->objectForKey("responseStatus");
            // Results merged so far are kept. On the first page "first" is still absent at this
            // point, which turns the load into a failure below.
            if (status.int64Value() != 200) {
                _KXLogVerbose(kKXLogCritical, "KXGoogleSearch error: %@, url: %@", status, Value(pageUrl));
                break;
            }
            Ref<Dictionary> data = d->objectForKey("responseData").dictionary();
            Ref<Array> results = data ? data->objectForKey("results").array() : nullptr;
            if (results) {
                for (const Value& result : results->items()) {
                    Ref<Dictionary> r = result.dictionary();
                    // The number of the first phone entry is copied to a flat "phoneNumber" key of
                    // the result itself; a result without phone entries gets no such key.
                    Ref<Array> phones = r ? r->objectForKey("phoneNumbers").array() : nullptr;
                    if (!phones || phones->count() == 0) continue;
                    Ref<Dictionary> phone = phones->objectAtIndex(0).dictionary();
                    if (phone) r->setObjectForKey(phone->objectForKey("number"), Value("phoneNumber"));
                }
            }
            if (page == 0) {
                first = document;
                // This refers to the list inside "first", so what later pages append shows up in
                // the document that is returned.
                merged = results;
            } else if (merged && results) {
                for (const Value& result : results->items()) merged->addObject(result);
            }
        }
        std::size_t count = merged ? merged->count() : 0;
        if (count > 0) {
            _KXLogVerbose(kKXLogInfo, "KXGoogleSearch returned %@ results.", count);
        } else {
            _KXLogVerbose(kKXLogInfo, "KXGoogleSearch returned no results.");
        }
        LoadOutcome outcome;
        // Only an absent first document is a failure; a valid answer with no results is a success.
        if (!first.isPresent()) {
            outcome.failed = true;
            outcome.error = Error::make("KXDataSourceErrorDomain", 1, "The search service gave no answer");
        } else {
            outcome.result = first;
        }
        return outcome;
    };
}

}  // namespace kx
