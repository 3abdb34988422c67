#pragma once
// The font files text reads: every face of the two pinned packages fonts.conf describes, in
// name order. The text engine reads them at run time; the build records the faces each holds
// (tools/known_faces.cpp), so that a file unchanged since the build is not scanned again.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace plat::fontfiles {

// fonts-liberation2 and fonts-dejavu-core.
inline constexpr const char* kFolders[] = {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu"};

inline std::vector<std::string> list() {
    std::vector<std::string> files;
    for (const char* folder : kFolders) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.is_regular_file(ec)) files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One face the build found, as fontconfig writes a pattern out; the file is recognised by its
// size and modification time, as fontconfig's own caches recognise a folder.
struct KnownFace {
    const char* path;
    long long size;
    long long modifiedNs;
    const char* pattern;
};

// A file's modification time as KnownFace holds it.
inline long long modifiedNs(const struct stat& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The patterns the build recorded for the file at `path` if it is still the file the build
// read (same size and modification time, same fontconfig); none otherwise. Defined by the text
// engine.
std::vector<const char*> knownFaces(const std::string& path, long long size, long long modifiedNs);

}  // namespace plat::fontfiles
