#pragma once
// A configured web request or local file: a URL string that may hold macros, with query
// parameters, headers, a form or raw body, files to post, a method and a time-out. It is stored
// with the configuration, resolves its own macros and knows the engine's "file://" location
// forms: "file://^" (documents, else the bundle), "file://#" (bundle), "file://~" (home) and
// "file://localhost".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/KXMacroResolve.h"
#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

struct sockaddr_in;

namespace plat {
class URL;
}

namespace kx {

class Array;
class Dictionary;

class KXURL : public Object, public KXSerializeInfo, public KXMacroResolve {
    KX_DECLARE_CLASS(KXURL)

public:
    static constexpr double kDefaultTimeout = 60.0;

    KXURL();
    // The string is parsed as it stands; a string that is no URL leaves the empty string. Its
    // text is the engine's own configured text: a record of a URL from elsewhere is made by
    // KXURLWithNSURL or URLWithResolvedString, whose text is never read for macros.
    explicit KXURL(std::string_view string);
    static Ref<KXURL> initWithString(std::string_view string) { return std::make_shared<KXURL>(string); }

    static Ref<KXURL> KXURLWithNSURL(const Ref<plat::URL>& url);
    static Ref<KXURL> URLWithString(const Value& string);
    // A template of text whose macros were resolved already: it is never scanned for macros
    // again (a value a macro put in it may read like another macro, and must go as it is).
    static Ref<KXURL> URLWithResolvedString(const std::string& string);
    bool isResolved() const { return resolved_; }
    // The platform URL a configured string names: a resource definition's resolved URL, a file
    // location form, or the text with its macros resolved and escaped where needed.
    static Ref<plat::URL> NSURLWithString(const Value& string);
    // The same for text whose macros were resolved already: only a resource definition it names
    // has its configured URL resolved; the text itself is taken as it stands.
    static Ref<plat::URL> NSURLWithResolvedString(const Value& string);
    // The file-system path of a "file://" string.
    static std::string pathForFileUrlString(std::string_view string);
    // The file URL a "file://" string names; a "#" after its location form starts a fragment
    // ("page.html#part"), unless a file is named with it. Null when it names no file.
    static Ref<plat::URL> fileURLForString(std::string_view string);
    // Fills the IPv4 socket address from dotted text; NO for empty or unparsable text.
    static bool addressFromStringAddress(const Value& string, sockaddr_in* address);

    // An independent template: its own containers holding the same values.
    Ref<KXURL> copy() const;
    // The same, its texts taken as resolved already: no macros are looked for in them again.
    Ref<KXURL> resolvedCopy() const;

    // Fields in their stored order. The containers are handed out themselves and filled in place.
    std::optional<std::string> urlString;
    Ref<Dictionary> queryParameters;
    Ref<Dictionary> headers;
    Ref<Dictionary> postParameters;
    std::optional<std::string> postString;
    Ref<Array> postFiles;  // {"key", "fileName", "contentType", "data"} each
    std::optional<std::string> method;
    std::optional<std::string> requestStylesheet;
    std::optional<std::string> responseStylesheet;
    double timeout = kDefaultTimeout;

    void addQueryParameterValue(const Value& name, const Value& value);
    void addHeaderValue(const Value& name, const Value& value);
    void addPostParameterValue(const Value& name, const Value& value);
    void addPostFileWithKeyAndContentTypeAndFileName(const Value& data, const Value& key, const Value& contentType,
                                                      const Value& fileName);
    void URLEncode();

    // The parsed URL, rebuilt when the URL string changed; null (logged) when it cannot be made.
    Ref<plat::URL> URL();
    void setURL(Ref<plat::URL> url) { url_ = std::move(url); }
    // The URL with the query parameters appended, names and values escaped; absent without a URL.
    Value fullUrlString();
    // The template's parameters overlaid with those of the URL's own query.
    Ref<Dictionary> allQueryParameters();
    // Loads the request at once: {"responseData", "error"}.
    Ref<Dictionary> invoke();
    // Whether the host of the URL last made can be reached now (logged either way).
    bool isReachable() const;

    // KXSerializeInfo
    const std::vector<std::string>& serializableProperties() const override;

    // KXMacroResolve
    void resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses(const Value& item, const Value& key,
                                                                 bool includeLookups,
                                                                 const std::vector<std::string>& excludeClasses) override;
    void resolvePromptMacrosWithValues(const Ref<Dictionary>& values, bool readAgain) override;
    void resolveLookupMacrosWithValues(const Ref<Dictionary>& values, bool readAgain) override;
    bool hasMacro() const override;
    bool hasItemMacro() const override;
    bool hasPromptMacro() const override;
    bool hasLookupMacro() const override;
    bool hasLocationMacro() const override;
    bool hasOscrMacro() const override;
    Ref<Array> getPromptMacros() const override;
    Ref<Array> getLookupMacros() const override;
    Ref<Object> macroResolveCopy() const override { return copy(); }

    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    std::string descriptionText() const override;

private:
    // Every text the macro operations look at, in their order: the URL string, the query,
    // header and post parameter values, the post string.
    std::vector<Value> macroTexts() const;
    bool anyText(bool (*test)(std::string_view)) const;
    Ref<KXURL> copyResolved(bool resolved) const;

    // The URL string and the post string as the last resolution left them where values in them
    // wait for a later reading (prompts and lookups filled later): the text with its values kept
    // apart (a KXConfiguredText). The string field then holds the configured runs alone, and these
    // count only while it still does.
    Value urlStringParts_;
    Value postStringParts_;
    friend struct KXURLFields;

    Ref<plat::URL> url_;
    // Made from resolved text (URLWithResolvedString): no macros are looked for.
    bool resolved_ = false;
};

}  // namespace kx
