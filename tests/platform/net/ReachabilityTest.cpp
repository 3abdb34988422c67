#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/net/Reachability.h"
#include "support/FlagWait.h"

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

// A callback replaced is let go with the target free: what it captured may, as it goes, have
// another thread set the target's callback and wait for that thread.
TEST(Reachability, AReplacedCallbackIsLetGoWithTheTargetFree) {
    auto r = Reachability::withHostName("localhost");
    ASSERT_TRUE(r);
    struct SetsTheCallbackWhenLetGo {
        Reachability* target;
        std::thread* worker;
        bool* answered;
        ~SetsTheCallbackWhenLetGo() {
            auto done = std::make_shared<std::atomic<bool>>(false);
            Reachability* t = target;
            *worker = std::thread([t, done] {
                t->setCallback([](Reachability&, std::uint32_t) {});
                *done = true;
            });
            *answered = kx_test::becomes(*done);
        }
    };
    std::thread worker;
    bool answered = false;
    auto captured = std::make_shared<SetsTheCallbackWhenLetGo>(r.get(), &worker, &answered);
    r->setCallback([captured](Reachability&, std::uint32_t) {});
    captured.reset();
    r->setCallback(nullptr);
    ASSERT_TRUE(worker.joinable());
    worker.join();
    EXPECT_TRUE(answered) << "another thread could not set the callback while the old one went";
}

}  // namespace
}  // namespace plat
