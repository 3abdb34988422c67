/*
 * Takes slash-separated paths apart and joins them by text alone, without asking the file system,
 * so "." and ".." are not resolved. The functions that look for a last component or an extension
 * first pass the path through tidySlashes, and the offset helpers rely on that form.
 * pathComponents scans the raw path instead, because it must still see a trailing slash.
 */
#include "platform/foundation/PathString.h"

namespace plat {

namespace {

// Repeated slashes collapsed and a trailing slash dropped (the root keeps its one slash).
std::string tidySlashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    // Runs are already collapsed, so at most one slash is left to drop: "//tmp///a/" became
    // "/tmp/a/" and ends as "/tmp/a".
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Offset of the first character of the last component of a tidy path.
std::size_t lastComponentStart(const std::string& tidy) {
    // Without this case the offset for "/" would be 1, and the root's last component would come
    // out empty instead of "/".
    if (tidy == "/") return 0;
    const std::size_t slash = tidy.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Offset of the extension's dot in a tidy path, or npos.
std::size_t extensionDot(const std::string& tidy) {
    const std::size_t start = lastComponentStart(tidy);
    const std::size_t dot = tidy.rfind('.');
    // The dot must lie inside the last component: in "a.b/c" the dot is at 1 and the component
    // starts at 4, so there is no extension.
    if (dot == std::string::npos || dot <= start || tidy == "/") return std::string::npos;
    return dot;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
    const std::string tidy = tidySlashes(path);
    return tidy.substr(lastComponentStart(tidy));
}

std::string pathExtension(std::string_view path) {
    const std::string tidy = tidySlashes(path);
    const std::size_t dot = extensionDot(tidy);
    return dot == std::string::npos ? std::string() : tidy.substr(dot + 1);
}

std::string stringByDeletingPathExtension(std::string_view path) {
    const std::string tidy = tidySlashes(path);
    const std::size_t dot = extensionDot(tidy);
    return dot == std::string::npos ? tidy : tidy.substr(0, dot);
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
    const std::string tidy = tidySlashes(path);
    if (tidy == "/") return tidy;
    const std::size_t slash = tidy.rfind('/');
    if (slash == std::string::npos) return std::string();
    // The only slash is the root's own; cutting at 0 would turn "/tmp" into an empty, relative
    // path.
    if (slash == 0) return "/";
    return tidy.substr(0, slash);
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
    // Joining onto an empty path would put a slash in front and make a relative component
    // absolute.
    if (path.empty()) return tidySlashes(component);
    if (component.empty()) return tidySlashes(path);
    std::string joined(path);
    joined += '/';
    joined += component;
    return tidySlashes(joined);
}

std::optional<std::string> stringByAppendingPathExtension(std::string_view path, std::string_view extension) {
    const std::string tidy = tidySlashes(path);
    if (tidy.empty() || tidy == "/" || extension.find('/') != std::string_view::npos) return std::nullopt;
    if (extension.empty()) return tidy;
    return tidy + "." + std::string(extension);
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> parts;
    if (path.empty()) return parts;
    if (path.front() == '/') parts.emplace_back("/");
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i > start) parts.emplace_back(path.substr(start, i - start));
    }
    // The leading "/" is not counted as a named part, so "/" gives one "/" and not two, while
    // "/tmp/" gives "/", "tmp", "/".
    const std::size_t named = parts.size() - (path.front() == '/' ? 1 : 0);
    if (named > 0 && path.back() == '/') parts.emplace_back("/");
    return parts;
}

std::string stringByExpandingTildeInPath(std::string_view path, std::string_view homeDirectory) {
    // A path returned here keeps its slashes untidied; only an expanded one is tidied, which also
    // absorbs a home folder's trailing slash.
    if (path.empty() || path.front() != '~' || (path.size() > 1 && path[1] != '/')) return std::string(path);
    return tidySlashes(std::string(homeDirectory) + std::string(path.substr(1)));
}

}  // namespace plat
