#pragma once
// The platform's URL object: parsed strictly from a string (nothing is escaped or repaired on
// the way in), optionally relative to a base URL, immutable once made. Components are read
// from the resolved (absolute) form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Object.h"

namespace plat {

class URL : public kx::Object {
public:
    static const kx::Class& staticClass();
    const kx::Class& classInfo() const override { return staticClass(); }

    // Absent for text a URL cannot hold as it stands: the empty string, characters never legal
    // in a URL (a blank, a quote, a non-ASCII character...), a "%" not followed by two hex
    // digits, a second "#", brackets outside an IPv6 host, or a port that is not a number up
    // to 65535.
    static kx::Ref<URL> withString(std::string_view string);
    // The reference resolved against the base, as a browser follows a relative link; a
    // reference with a scheme stands on its own. An empty reference names the base.
    static kx::Ref<URL> withString(std::string_view string, const kx::Ref<URL>& base);
    // A "file://" URL for the path, made absolute against the current directory, its
    // characters escaped; a directory gets a trailing "/". The first form asks the file system.
    static kx::Ref<URL> fileURLWithPath(std::string_view path);
    static kx::Ref<URL> fileURLWithPath(std::string_view path, bool isDirectory);

    URL() = default;  // the registry's blank instance; use the factories above

    // The text it was made from, and its base when it was made relative to one.
    const std::string& relativeString() const { return relative_; }
    const kx::Ref<URL>& baseURL() const { return base_; }
    const std::string& absoluteString() const { return absolute_; }
    kx::Ref<URL> absoluteURL() const;

    const std::optional<std::string>& scheme() const { return scheme_; }
    // Without the brackets of an IPv6 literal.
    const std::optional<std::string>& host() const { return host_; }
    const std::optional<int>& port() const { return port_; }
    // User and password are percent-decoded (absent when they do not decode as UTF-8).
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // The path percent-decoded, without a trailing "/" (the root "/" excepted) and without a
    // ";parameter" part; "" when there is no path or it does not decode as UTF-8.
    std::string path() const;
    // The path as written, escapes and trailing slash kept.
    const std::string& rawPath() const { return path_; }
    // The text after the first ";" of the path, when there is one.
    std::optional<std::string> parameterString() const;
    // Query and fragment as written (escapes kept), without "?" and "#".
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool isFileURL() const;

    // Same absolute string.
    bool isEqual(const kx::Object& other) const override;
    std::size_t hash() const override;
    // The relative string, followed by " -- " and the base's description when there is a base.
    std::string descriptionText() const override;

    struct Parts;

private:
    void assign(const Parts& parts);

    std::string relative_;
    kx::Ref<URL> base_;
    std::string absolute_;
    std::optional<std::string> scheme_;
    std::optional<std::string> userInfo_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace plat
