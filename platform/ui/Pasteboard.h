#pragma once
// Named pasteboards: data by type, shared by every application of the device that opens the
// same name. A persistent pasteboard outlives the process: it is kept as a property-list file
// in the device's pasteboard folder (one folder for all applications, outside any one home),
// rewritten atomically on each change and read afresh on each look, so that what another
// application wrote is seen. Others live in memory for the process. The folder stands for the
// device, so each application home (a run of the runner, a test) has its own by default.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace plat {

class Pasteboard {
public:
    // The pasteboard of that name; a new one when `create`, else null when there is none.
    static std::shared_ptr<Pasteboard> withName(const std::string& name, bool create);
    // The device's pasteboard folder: $KX_PASTEBOARD_DIR, else "Pasteboards" in the
    // application's home. Tests and the runner may set another. A board is kept in the
    // folder that was in use when it was first asked for.
    static void setStorageDirectory(std::string directory);
    static std::string storageDirectory();

    const std::string& name() const { return name_; }
    bool isPersistent() const;
    void setPersistent(bool persistent);
    bool containsType(const std::string& type) const;
    std::optional<kx::Data> dataForType(const std::string& type) const;
    // False (and nothing changed) when a persistent pasteboard's file cannot be written.
    bool setDataForType(const kx::Data& data, const std::string& type);

    explicit Pasteboard(std::string name) : name_(std::move(name)) {}

private:
    std::string path() const;
    std::map<std::string, kx::Data> load() const;

    std::string name_;
    std::string directory_;
    mutable plat::Mutex lock_;
    bool persistent_ = false;
    std::map<std::string, kx::Data> items_;
};

}  // namespace plat
