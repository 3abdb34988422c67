/*
 * Turns the bytes of an XML or HTML document into a published array of items. makeParser() puts
 * the settings a load needs into a closure, which runs the XPath query, lets postProcessItems()
 * edit the found list and returns it as the outcome. publishResult() then stores a copy of that
 * list. Loading and reading share items_, so items() and setItems() both take publishLock_. The
 * compiled query stays in query_ until a setting it was built from changes.
 */
#include "engine/data/KXFeed.h"

#include "engine/data/KXXPathQuery.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/http/KXMadeBounds.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXFeed, kx::KXDataSourceBase) {
    c.field("itemSelector", &KXFeed::itemSelector_);
    c.accessor("propertyDefinitions", &KXFeed::propertyDefinitions, &KXFeed::setPropertyDefinitions,
               &KXFeed::propertyDefinitions_);
    c.field("contextNamespacePrefix", &KXFeed::contextNamespacePrefix_);
    c.field("contextNamespaceUri", &KXFeed::contextNamespaceUri_);
    c.field("parseHtml", &KXFeed::parseHtml_);
    c.accessor("items", &KXFeed::items, &KXFeed::setItems);
}

KXFeed::KXFeed() : KXDataSourceBase(4, 600.0), propertyDefinitions_(defaultPropertyDefinitions()), items_(Array::make(false)) {}

KXFeed::~KXFeed() = default;

Ref<Dictionary> KXFeed::defaultPropertyDefinitions() {
    // The value selector "." is XPath for the current node, so each default property reads the
    // element that its element selector finds and nothing further down.
    auto definition = [](const char* element, int type) {
        return Value(Dictionary::of({{"elementSelector", element}, {"valueSelector", "."}, {"dataType", type}}));
    };
    auto mutableDefs = Dictionary::make();
    mutableDefs->setObjectForKey(definition("title", 1), Value("title"));
    mutableDefs->setObjectForKey(definition("link", 1), Value("link"));
    mutableDefs->setObjectForKey(definition("description", 1), Value("description"));
    mutableDefs->setObjectForKey(definition("pubDate", 3), Value("pubDate"));
    return mutableDefs->copy();
}

Ref<Array> KXFeed::items() const {
    std::lock_guard guard(publishLock_);
    return items_;
}

void KXFeed::setItems(const Ref<Array>& items) {
    std::lock_guard guard(publishLock_);
    // Null becomes an empty array, so items() has a list to return after a clear. Any other array
    // is kept without a copy, so a caller that goes on changing its list must pass a copy, as
    // publishResult() does.
    items_ = items ? items : Array::make(false);
}

void KXFeed::setPropertyDefinitions(const Ref<Dictionary>& definitions) {
    // The copy keeps later edits of the caller's dictionary away from the setting. Null stays null
    // and does not bring the defaults back.
    propertyDefinitions_ = definitions ? definitions->copy() : nullptr;
}

KXDataSourceBase::Parser KXFeed::makeParser() {
    std::string prefix = contextNamespacePrefix_.value_or("");
    std::string uri = contextNamespaceUri_.value_or("");
    // Prefix and URI count only as a pair: a prefix "a" with an empty URI leaves both empty, and
    // the query is built as if neither were set.
    if (prefix.empty() || uri.empty()) prefix.clear(), uri.clear();
    if (!query_ || !query_->isFor(itemSelector_, propertyDefinitions_, prefix, uri)) {
        query_ = std::make_shared<const KXXPathQuery>(itemSelector_, propertyDefinitions_, prefix, uri,
                                                      sourceId().isString() ? sourceId().str() : std::string());
    }
    // The closure holds its own reference, so a later call may replace query_ while an earlier
    // load still runs on the old one.
    std::shared_ptr<const KXXPathQuery> query = query_;
    bool html = parseHtml_;
    // Held weakly so that a running load does not keep the feed alive. Once the feed is gone the
    // hook is skipped, but the outcome is still returned.
    Weak<KXFeed> weak = std::static_pointer_cast<KXFeed>(self());
    Value source = sourceId();
    return [query, html, weak, source](const Value& data, const Value& charset) {
        LoadOutcome outcome;
        const std::string_view named = charset.isString() ? std::string_view(charset.str()) : std::string_view();
        plat::MadeBound bound = KXBodyBounds::madeBoundFor(KXBodyPurpose::DataSource);
        KXXPathQuery::Result found =
            html ? query->runOnHTML(*data.data(), named, &bound) : query->runOnXML(*data.data(), named, &bound);
        // When the bound was passed, its own refusal text replaces the message of the query; other
        // failures keep theirs.
        if (found.refused && bound.passed()) {
            found.failure = "Document refused: " + KXBodyBounds::madeRefusal(KXBodyPurpose::DataSource, bound);
        }
        for (const std::string& warning : found.warnings) _KXLogVerbose(2, "KXFeed %@: %@", source, warning);
        if (found.failed) {
            outcome.failed = true;
            outcome.error = Error::make("KXDataSourceErrorDomain", 3, found.failure);
            return outcome;
        }
        Ref<Array> work = found.items ? found.items : Array::make();
        if (auto self = weak.lock()) self->postProcessItems(work);
        outcome.result = Value(work);
        return outcome;
    };
}

Value KXFeed::emptyResult() const { return Value(Array::make()); }

void KXFeed::publishResult(const Value& result) {
    Ref<Array> list = result.array();
    setItems(list ? list->copy() : Array::make(false));
}

void KXFeed::clearPublishedResult() { setItems(nullptr); }

bool KXFeed::contextRequiresReload(const Ref<Dictionary>& properties) {
    // Naming dataUrl forces a reload even if the URL is unchanged, while the two settings below do
    // so only when their value differs.
    if (properties->contains("dataUrl")) return true;
    if (properties->contains("itemSelector") && !KXEqual(properties->objectForKey("itemSelector"), Value(itemSelector_))) {
        return true;
    }
    return properties->contains("propertyDefinitions") &&
           !KXEqual(properties->objectForKey("propertyDefinitions"), Value(propertyDefinitions_));
}

void KXFeed::logInitialize(const Value& properties) {
    if (properties.isPresent()) {
        _KXLogVerbose(3, "Initializing KXFeed with new properties:\n%@", properties);
    } else {
        _KXLogVerbose(3, "Initializing KXFeed with original properties.");
    }
}

void KXFeed::logReload() { _KXLogVerbose(3, "Reloading KXFeed"); }

void KXFeed::logPublish(const Value& result) {
    Ref<Array> list = result.array();
    _KXLogVerbose(3, "KXFeed assigning retrieved items, %@ items found",
                  Value(static_cast<std::int64_t>(list ? list->count() : 0)));
}

void KXFeed::logEmptyContext() { _KXLogVerbose(3, "Attempt to apply empty context properties to KXFeed."); }

void KXFeed::logContextWithoutReload() { _KXLogVerbose(3, "New properties for KXFeed do not require reload"); }

void KXFeed::logContextApplied(const Ref<Dictionary>& properties) {
    _KXLogVerbose(3, "Applying new properties to KXFeed:\n%@", properties);
}

}  // namespace kx
