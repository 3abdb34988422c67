#pragma once
// The application's home folder and its standard subfolders. The runner sets the root; until
// it does, a fresh folder under the system's temporary directory serves, removed when the
// process ends. Each folder is created when first asked for.
#include <string>

namespace plat {

class ApplicationHome {
public:
    // Takes effect for every later call; the folder need not exist yet.
    static void setRoot(std::string path);
    static std::string root();
    // Changes whenever the root is set: what was worked out from an earlier root is stale.
    static unsigned long rootGeneration();

    static std::string documentsDirectory();    // <root>/Documents
    static std::string libraryDirectory();      // <root>/Library
    static std::string preferencesDirectory();  // <root>/Library/Preferences
    static std::string cachesDirectory();       // <root>/Library/Caches
    static std::string temporaryDirectory();    // <root>/tmp
};

}  // namespace plat
