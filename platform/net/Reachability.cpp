#include "platform/net/Reachability.h"

namespace plat {

struct Reachability::Target {};
struct Reachability::Watch {};

std::shared_ptr<Reachability> Reachability::withHostName(std::string_view) { return nullptr; }
std::shared_ptr<Reachability> Reachability::withAddress(const sockaddr*) { return nullptr; }
std::optional<Reachability::Override> Reachability::override() { return std::nullopt; }
void Reachability::setOverride(std::optional<Override>) {}
Reachability::Reachability(std::shared_ptr<const Target> target) : target_(std::move(target)) {}
Reachability::~Reachability() = default;
std::optional<std::uint32_t> Reachability::flags() const { return std::nullopt; }
void Reachability::setCallback(Callback) {}
bool Reachability::scheduleWithRunLoop(const kx::Ref<RunLoop>&, std::string_view) { return false; }
void Reachability::unscheduleFromRunLoop(const kx::Ref<RunLoop>&, std::string_view) {}

}  // namespace plat
