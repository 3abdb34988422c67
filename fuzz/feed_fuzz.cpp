// Feeds and scraped pages: XML (with recovery) and HTML documents through the item query and
// property definitions, as a feed source runs them. The first byte picks HTML or XML and one of
// the usual queries; the rest is the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/data/KXFeed.h"
#include "engine/data/KXXPathQuery.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace {

struct Setting {
    const char* itemQuery;
    const char* prefix;
    const char* uri;
    bool customProperties;
};

const Setting kSettings[] = {
    {"//item", "", "", false},
    {"//atom:entry", "atom", "http://www.w3.org/2005/Atom", true},
    {"//a", "", "", true},
    {"//*", "", "", false},
    {"/rss/channel/item[position() < 3]", "", "", false},
    {"//div[@class='story']", "", "", true},
    {"count(//item)", "", "", false},  // not a node set
    {"//item[", "", "", false},         // does not compile
};

kx::Ref<kx::Dictionary> customProperties() {
    auto d = kx::Dictionary::make();
    d->setObjectForKey(kx::Value(kx::Dictionary::of({{"elementSelector", "."}, {"valueSelector", "href"}})),
                       kx::Value("link"));
    d->setObjectForKey(kx::Value(kx::Dictionary::of({{"elementSelector", "atom:title|title|h2"},
                                                     {"valueSelector", "."}})),
                       kx::Value("title"));
    d->setObjectForKey(kx::Value(kx::Dictionary::of({{"elementSelector", "../@id"}, {"valueSelector", "."}})),
                       kx::Value("parent"));
    d->setObjectForKey(kx::Value(kx::Dictionary::of({{"elementSelector", "((("}, {"valueSelector", "."}})),
                       kx::Value("broken"));
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool html = data[0] & 1;
    const Setting& s = kSettings[(data[0] >> 1) % (sizeof kSettings / sizeof kSettings[0])];
    static const kx::Ref<kx::Dictionary> defaults = kx::KXFeed::defaultPropertyDefinitions();
    static const kx::Ref<kx::Dictionary> custom = customProperties();
    const kx::KXXPathQuery query(s.itemQuery, s.customProperties ? custom : defaults, s.prefix, s.uri);
    const kx::Data document(data + 1, size - 1);
    const auto result = html ? query.runOnHTML(document) : query.runOnXML(document);
    if (result.failed && result.items) std::abort();
    if (result.items) {
        for (const auto& item : *result.items) {
            if (!item.isDictionary()) std::abort();  // every item is a dictionary of texts
            for (const auto& [key, value] : *item.dictionary())
                if (!key.isString() || !value.isString()) std::abort();
        }
    }
    return 0;
}
