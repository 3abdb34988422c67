#include "platform/net/MimeTypes.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace plat {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Extension -> type; the first line naming an extension wins, as the table's own readers do.
// Never destroyed: uploads on threads the application detached may ask for types while static
// objects are torn down at exit.
const std::unordered_map<std::string, std::string>& table() {
    static const auto& map = *new std::unordered_map<std::string, std::string>([] {
        std::unordered_map<std::string, std::string> m;
        std::ifstream in("/etc/mime.types");
        std::string line;
        while (std::getline(in, line)) {
            const auto hash = line.find('#');
            if (hash != std::string::npos) line.erase(hash);
            std::istringstream words(line);
            std::string type, ext;
            if (!(words >> type)) continue;
            while (words >> ext) m.emplace(lower(ext), type);
        }
        return m;
    }());
    return map;
}

}  // namespace

std::optional<std::string> MimeTypes::typeForExtension(std::string_view extension) {
    if (extension.empty()) return std::nullopt;
    const auto& t = table();
    const auto it = t.find(lower(extension));
    if (it == t.end()) return std::nullopt;
    return it->second;
}

std::string MimeTypes::typeForPath(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return kFallback;
    return typeForExtension(name.substr(dot + 1)).value_or(kFallback);
}

}  // namespace plat
