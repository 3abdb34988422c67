#pragma once
// MIME types of file names, from the system's table "/etc/mime.types" (read once, on first
// use; a missing table leaves only the fallback). Safe from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace plat {

class MimeTypes {
public:
    static constexpr const char* kFallback = "application/octet-stream";

    // The type of an extension given without its dot, in any letter case; absent when the
    // table has none.
    static std::optional<std::string> typeForExtension(std::string_view extension);
    // The type of the path's extension (after its last "." in the last component), or
    // kFallback when there is no extension or the table knows none for it. The file itself is
    // not looked at.
    static std::string typeForPath(std::string_view path);
};

}  // namespace plat
