#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include <pthread.h>

#include "Helpers.h"
#include "platform/foundation/Thread.h"

namespace plat {
namespace {

TEST(Thread, KeepsTheFullNameAndGivesTheSystemAShortOne) {
    struct Case {
        std::string name;
        std::string osName;
    };
    const Case cases[] = {
        {"Download Config thread", "Download Config"},
        {"Short", "Short"},
        {"exactly15bytes!", "exactly15bytes!"},
        // A two-byte character straddling byte 15 is dropped whole.
        {"Download Confié thread", "Download Confi"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        std::string fullName, osName;
        bool isMain = true;
        ASSERT_TRUE(Thread::detach(c.name, [&] {
            fullName = Thread::currentName();
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            osName = buf;
            isMain = Thread::isMainThread();
            done = true;
        }));
        ASSERT_TRUE(test::waitFor([&] { return done.load(); }));
        EXPECT_EQ(fullName, c.name);
        EXPECT_EQ(osName, c.osName);
        EXPECT_FALSE(isMain);
    }
    EXPECT_TRUE(Thread::isMainThread());
}

}  // namespace
}  // namespace plat
