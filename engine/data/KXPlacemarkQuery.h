#pragma once
// A JSON source that asks a geocoding service for a place and lists each placemark of the
// answer as a flat item of address parts, bounding box and coordinates (`items`). Its URL is
// built from the keys below; the place text is sent escaped and never read for macros. The
// answer is always asked for in JSON. The list is made on the loading thread and published
// on the main thread like every source's items.
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "engine/data/KXJsonSource.h"

namespace kx {

class Array;

// The geocoding service's API key (86 characters).
extern const char* const kKXMapsApiKey;

class KXPlacemarkQuery : public KXJsonSource {
    KX_DECLARE_CLASS(KXPlacemarkQuery)

public:
    static constexpr char kDefaultBaseUrl[] =
        "http://geocoding.example.com/maps/geo?q=%@&output=%@&oe=utf8&sensor=true&key=%@";

    KXPlacemarkQuery();

    std::string searchType_ = "detail";
    // Configured parts: a plain string, or text whose values a context put in are kept apart
    // (KXConfiguredText) until the load reads it.
    KXTemplateText mapKey_;
    std::optional<std::string> searchExpression_;
    KXTemplateText baseUrl_ = kDefaultBaseUrl;

    // The placemark items of the last query (a new array each time).
    Ref<Array> items() const;
    Value builtUrl() const;
    void ignoreDataUrl(const Value&) {}
    Value rootKeyPath() const override { return Value("items"); }

    // The first place found for the text, looked up at once on the calling thread (cache
    // without expiry); absent when there is none.
    static Value placemarkWithSearchExpression(const std::string& expression);
    // One item from a placemark of the answer.
    static Ref<Dictionary> itemFromPlacemark(const Value& placemark);

protected:
    std::string loadThreadName() const override { return "KXPlacemarkQuery loadData thread"; }
    LocalLoader makeLocalLoader() override;
    // Its answers come from the service's server.
    bool localLoaderWaitsOnPeer() const override { return true; }
    void publishResult(const Value& result) override;
    void clearPublishedResult() override;

private:
    Ref<Array> items_;
};

}  // namespace kx
