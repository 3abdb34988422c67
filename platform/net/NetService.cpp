/*
 * Keeps a process-wide list of advertised services, so code in the same process can look up what
 * is published. Publishing adds a copy of the service's advertisement to the list, keyed by the
 * object's address. Stopping or destroying the object removes it, and the queries return copies
 * taken under the registry's lock.
 */
#include "platform/net/NetService.h"

#include <algorithm>
#include <mutex>

#include "platform/runtime/Lock.h"

namespace plat {

KX_CLASS_NAMED(NetService, "NSNetService", kx::Object) {}

namespace {

struct Registry {
    plat::Mutex lock;
    std::vector<std::pair<const NetService*, NetService::Advertisement>> entries;
};

Registry& registry() {
    static Registry* r = new Registry;  // lives for the process
    return *r;
}

}  // namespace

NetService::NetService() = default;

NetService::NetService(std::string domain, std::string type, std::string name, int port)
    : advertisement_{std::move(domain), std::move(type), std::move(name), port} {}

// Withdraws the entry before the object's address can be reused, since entries are matched by
// pointer alone.
NetService::~NetService() { stop(); }

void NetService::publish() {
    if (published_) return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.entries.emplace_back(this, advertisement_);
    published_ = true;
}

void NetService::stop() {
    if (!published_) return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.entries, [this](const auto& e) { return e.first == this; });
    published_ = false;
}

std::vector<NetService::Advertisement> NetService::published() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::vector<Advertisement> out;
    for (const auto& e : r.entries) out.push_back(e.second);
    return out;
}

std::vector<NetService::Advertisement> NetService::publishedOfType(const std::string& type) {
    // Filters a private copy, so the registry lock is already released here.
    std::vector<Advertisement> out = published();
    std::erase_if(out, [&](const Advertisement& a) { return a.type != type; });
    return out;
}

}  // namespace plat
