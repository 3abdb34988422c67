#pragma once
// Path operations on strings with the platform's rules: "/" separates components, repeated
// and trailing slashes are ignored (the root "/" excepted), and an extension is the text
// after the last "." of the last component, unless that dot begins the component.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// "/tmp/scratch.tiff" -> "scratch.tiff", "/tmp/" -> "tmp", "/" -> "/", "" -> "".
std::string lastPathComponent(std::string_view path);
// "/tmp/scratch.tiff" -> "tiff", "/tmp/" -> "", ".profile" -> "".
std::string pathExtension(std::string_view path);
// "/tmp/scratch.tiff" -> "/tmp/scratch", "/tmp/" -> "/tmp", "scratch.bundle/" -> "scratch".
std::string stringByDeletingPathExtension(std::string_view path);
// "/tmp/scratch.tiff" -> "/tmp", "/tmp/" -> "/", "scratch.tiff" -> "", "/" -> "/".
std::string stringByDeletingLastPathComponent(std::string_view path);
// Joins with one "/" and tidies the slashes: "/tmp/" + "a" -> "/tmp/a", "" + "a" -> "a".
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
// "/tmp/scratch.old" + "tiff" -> "/tmp/scratch.old.tiff", "/tmp/" + "tiff" -> "/tmp.tiff".
// Absent when there is no component to extend (an empty path or "/") or the extension holds
// a "/", since the platform refuses those too.
std::optional<std::string> stringByAppendingPathExtension(std::string_view path, std::string_view extension);
// "/tmp/scratch" -> {"/", "tmp", "scratch"}; a trailing slash adds a last "/".
std::vector<std::string> pathComponents(std::string_view path);
// A leading "~" or "~/" replaced by the given home folder; "~user" forms are left as they are.
std::string stringByExpandingTildeInPath(std::string_view path, std::string_view homeDirectory);

}  // namespace plat
