#pragma once
// The device's pass library as the application sees it: the passes it holds, read from the
// pass files in its folder (Library/Passes in the home unless the runner names another), in
// the order they were added. A pass is identified by its pass type and serial number; adding
// one that is there replaces it. Whether the device has a pass library at all is a fact the
// runner and tests may change. Created by name as "PKPassLibrary".
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {
class Error;
}

namespace plat {

class Pass;

class PassLibrary : public kx::Object {
    KX_DECLARE_CLASS(PassLibrary)
public:
    PassLibrary() = default;
    ~PassLibrary() override;

    static bool isPassLibraryAvailable();
    static void setPassLibraryAvailable(bool available);
    // The folder of pass files; empty restores the home's.
    static void setFolder(std::string folder);
    static std::string folder();

    // Every pass of the library (files that are not passes are skipped).
    std::vector<kx::Ref<Pass>> passes() const;
    bool containsPass(const kx::Ref<Pass>& pass) const;
    kx::Ref<Pass> passWithPassTypeIdentifierSerialNumber(const std::string& typeId, const std::string& serial) const;
    // Only a pass the library holds is replaced.
    bool replacePassWithPass(const kx::Ref<Pass>& pass);
    // False when its file could not be removed, with the reason in `error`.
    [[nodiscard]] bool removePass(const kx::Ref<Pass>& pass, kx::Ref<kx::Error>* error = nullptr);
    // What the add-passes sheet does when the user adds it.
    bool addPass(const kx::Ref<Pass>& pass);

    // The file a pass is kept in.
    static std::string pathForPass(const std::string& typeId, const std::string& serial);
};

}  // namespace plat
