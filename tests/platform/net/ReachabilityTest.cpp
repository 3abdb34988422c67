#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/net/Reachability.h"

namespace plat {
namespace {

// Without an override the answer comes from the machine: loopback is always local.
TEST(Reachability, LoopbackIsLocalWithoutOverride) {
    Reachability::setOverride(std::nullopt);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    auto r = Reachability::withAddress(reinterpret_cast<sockaddr*>(&address));
    ASSERT_TRUE(r);
    const auto flags = r->flags();
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, Reachability::Reachable | Reachability::IsLocalAddress | Reachability::IsDirect);
    EXPECT_EQ(Reachability::withHostName("localhost")->flags(), flags);

    sockaddr unknown{};
    unknown.sa_family = AF_UNIX;
    EXPECT_FALSE(Reachability::withAddress(&unknown));
}

}  // namespace
}  // namespace plat
