#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/app/KXConfigManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/net/MimeTypes.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Format.h"

namespace kx {
namespace {

// Every line is formatted and offered to both the report and the console.
struct LoudHost : KXLogHost {
    int logReportLevel() const override { return kKXLogInfo; }
    int logConsoleLevel() const override { return kKXLogInfo; }
};

// One round of what a detached worker does: it logs, and reads the bundle, the device, the
// locale and zones, the formatters, the type and style tables, the class registry and the
// current configuration.
void useTheSharedServices() {
    _KXLogVerbose(kKXLogInfo, "worker %@ in %@", 7, plat::Bundle::mainBundle()->localizedString("strYes"));
    (void)plat::Device::current().name();
    (void)plat::Locale::current().languageCode();
    (void)plat::TimeZone::defaultZone().name();
    (void)plat::TimeZone::gmt().name();
    (void)KXTypeDateTimeHelper::objectFromString("2024-03-01T10:20:30Z");
    (void)kx::format("%@ of %@", Value(1));
    (void)plat::MimeTypes::typeForExtension("png");
    auto item = Dictionary::make();
    item->setObjectForKey(Value("a title"), "title");
    (void)KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(Value(item), false);
    (void)KXDataTypeHelper::getLocalizedTypeNames();
    (void)KXStyleManager::getLocalizedSizeNames();
    (void)Class::named("KXConfig");
    (void)KXConfigManager::sharedInstance()->currentConfig();
}

// Rounds the worker has finished.
std::atomic<long> gRounds{0};

// Runs once exit has destroyed every static object made after it was registered: the worker
// must get through another whole round with them gone.
void awaitAWorkerRoundDuringExit() {
    const long target = gRounds.load() + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (gRounds.load() < target && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Threads the application detached keep running while the process exits and its static
// objects are torn down; whatever they use must still be there.
TEST(DetachedWorkerExit, AWorkerUsingTheSharedServicesDuringExitDoesNotCrashIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The leak check at exit and the report of a freed object used by the worker wait for each
    // other's locks; without the check in the child, a broken build fails at once instead of
    // hanging until the run's time-out.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const bool hadOptions = sanitizer != nullptr;
    const std::string saved = hadOptions ? sanitizer : "";
    ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    EXPECT_EXIT(
        {
            // Registered before the services are first used, so it runs after their objects
            // would have been destroyed.
            std::atexit(awaitAWorkerRoundDuringExit);
            KXLogger::setHost(std::make_shared<LoudHost>());
            KXLogSetConsoleSink([](std::string_view) {});
            std::latch started(1);
            std::thread([&started] {
                useTheSharedServices();
                started.count_down();
                for (;;) {
                    useTheSharedServices();
                    gRounds.fetch_add(1);
                }
            }).detach();
            started.wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    if (hadOptions)
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
}

}  // namespace
}  // namespace kx
