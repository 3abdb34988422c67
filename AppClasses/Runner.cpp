#include "AppClasses/Runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AppClasses/RunTrace.h"
#include "AppClasses/RunnerInternal.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXLogger.h"
#include "platform/device/Device.h"
#include "platform/device/EventStore.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/graphics/FontSetup.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/Geocoder.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace kx {

using namespace runner;

namespace {

namespace fs = std::filesystem;
using Kind = EventScriptCommand::Kind;

constexpr const char* kPrincipalClass = "KXAppApplication";
constexpr const char* kDelegateClass = "KXAppAppDelegate";
constexpr const char* kBootScreenClass = "KXSplashViewController";
constexpr const char* kDefaultShot = "screen";

}  // namespace

bool Runner::actionIdKnown(const std::string& id) {
    Ref<KXActionManager> manager = KXActionManager::sharedInstance();
    if (manager->isDefaultAction(Value(id)) || KXActionTypeIsKnown(id)) return true;
    Ref<Dictionary> table = manager->activeActions();
    return table && KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(id, *table).isPresent();
}

bool Runner::configurationScreenShown() {
    auto window = screenWindow();
    if (!window) return false;
    const auto& root = window->rootViewController();
    return root && root->classInfo().name() != kBootScreenClass;
}

void Runner::dropAfterTermination() {
    // Nothing the application handed to the main thread runs once it has terminated: its
    // delegate, its screens and the web engine have ended, and the work its threads handed back
    // on their way out would run against them.
    const std::size_t dropped = plat::RunLoop::main()->dropQueuedCalls();
    if (dropped > 0) std::printf("kxrun: %zu calls queued for the main thread were dropped: the application has ended\n", dropped);
}

void Runner::runFor(double seconds) {
    auto loop = plat::RunLoop::main();
    double deadline = plat::Clock::now() + seconds;
    loop->runUntilIdle();
    while (!endSignal_ && plat::Clock::now() < deadline) {
        if (loop->runMode(plat::RunLoop::kDefaultMode, deadline, false) == plat::RunLoop::RunResult::Finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Runner::waitUntil(double seconds, const std::string& what, std::string& reason, const std::function<bool()>& done) {
    // Looked at after every turn of the loop, so that the wait ends on the turn that brings it.
    const double deadline = plat::Clock::now() + seconds;
    auto loop = plat::RunLoop::main();
    loop->runUntilIdle();
    std::uint64_t observer = loop->addTurnObserver([loop, &done] {
        if (done()) loop->stop();
    });
    while (!done() && !endSignal_ && plat::Clock::now() < deadline) {
        if (loop->runMode(plat::RunLoop::kDefaultMode, deadline, false) == plat::RunLoop::RunResult::Finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop->removeTurnObserver(observer);
    if (done()) return true;
    char within[48];
    std::snprintf(within, sizeof within, " within %g s", seconds);
    reason = what + within;
    return false;
}

namespace {

// The write end of the pipe that hands a signal to end the run to the main run loop.
int endSignalPipe = -1;
// The first signal that asked the run to end; the watchdog ends the process with its status.
volatile sig_atomic_t endSignalTaken = 0;
// Seconds the orderly end may take after the signal before the process ends without it: the
// main thread may be held by anything (a loop of the application's own, a hung call).
constexpr unsigned kEndSignalGraceSeconds = 5;

void onEndSignal(int signal) {
    const int saved = errno;
    if (!endSignalTaken) {
        endSignalTaken = signal;
        ::alarm(kEndSignalGraceSeconds);
    }
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = ::write(endSignalPipe, &byte, 1);
    errno = saved;
}

void onEndSignalOverdue(int) {
    static const char line[] = "kxrun: the run did not end in time after the signal; ending the process\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(128 + endSignalTaken);
}

}  // namespace

std::shared_ptr<plat::FileDescriptorSource> Runner::watchEndSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "kxrun: warning: signals end the run at once: %s\n", std::strerror(errno));
        return nullptr;
    }
    endSignalPipe = fds[1];
    auto source = std::make_shared<plat::FileDescriptorSource>(
        fds[0], plat::FileDescriptorSource::Readable, [this](plat::FileDescriptorSource& from, unsigned) {
            unsigned char byte = 0;
            while (::read(from.fd(), &byte, 1) == 1) {
                if (endSignal_) continue;
                endSignal_ = byte;
                std::printf("kxrun: %s: quitting\n", sigabbrev_np(byte) ? sigabbrev_np(byte) : "signal");
                std::fflush(stdout);
            }
            // Whatever the loop runs for ends now; the script stops and the application quits.
            plat::RunLoop::main()->stop();
        });
    plat::RunLoop::main()->addFileSource(source, plat::RunLoop::kCommonModes);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
    struct sigaction overdue {};
    overdue.sa_handler = onEndSignalOverdue;
    ::sigemptyset(&overdue.sa_mask);
    ::sigaction(SIGALRM, &overdue, nullptr);
    return source;
}

int Runner::run() {
    // The first screen waits for the fonts; reading them starts before the bundle is checked.
    plat::FontSetup::startInBackground();
    // Before any page: a tap in a page asks which elements listen for clicks.
    plat::WebView::addStartScript(kClickListenersScript);
    std::string error;
    std::vector<std::string> warnings;
    if (!checkBundle(options_.bundle, &error, &warnings)) {
        std::fprintf(stderr, "kxrun: %s\n", error.c_str());
        return kExitUsage;
    }
    // A value quoted from the configuration may be a URL with its user and password.
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "kxrun: warning: %s\n", KXLogWithoutUserInfo(warning).c_str());
    }
    std::vector<EventScriptCommand> script;
    if (options_.events.empty()) {
        script = EventScript::defaultScript(kDefaultShot);
    } else if (auto parsed = EventScript::parseFile(options_.events, &error)) {
        script = std::move(*parsed);
    } else {
        // One line per mistake.
        std::size_t at = 0;
        while (at <= error.size()) {
            std::size_t end = error.find('\n', at);
            if (end == std::string::npos) end = error.size();
            std::fprintf(stderr, "kxrun: %s\n", error.substr(at, end - at).c_str());
            at = end + 1;
        }
        return kExitUsage;
    }
    if (!plat::Device::useProfileNamed(options_.device)) {
        std::fprintf(stderr, "kxrun: unknown device %s\n", options_.device.c_str());
        return kExitUsage;
    }
    if (!options_.geocoder.empty() && !plat::Geocoder::loadTableFromFile(options_.geocoder, &error)) {
        std::fprintf(stderr, "kxrun: geocoder table: %s\n", error.c_str());
        return kExitUsage;
    }

    // The home: a fresh one unless named, with the folders an installed application has.
    std::error_code ec;
    std::string home = options_.home;
    if (home.empty()) {
        std::string pattern = (fs::temp_directory_path(ec) / "kxrun.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "kxrun: cannot make a home folder under %s\n", pattern.c_str());
            return kExitUsage;
        }
        home = pattern;
    }
    home = fs::absolute(home, ec).lexically_normal().string();
    // The trace is opened before anything starts, so a file it cannot write stops the run.
    // Without one the runs are still watched, for wait-for-action.
    std::string tracePath = options_.trace.empty() ? std::string()
                                                   : fs::absolute(options_.trace, ec).lexically_normal().string();
    if (!RunTrace::start(tracePath, home, &error)) {
        std::fprintf(stderr, "kxrun: %s\n", error.c_str());
        return kExitUsage;
    }
    for (const char* sub : {"Documents", "Library/Preferences", "tmp"}) {
        if (!fs::create_directories(home + "/" + sub, ec) && ec) {
            std::fprintf(stderr, "kxrun: cannot make %s/%s: %s\n", home.c_str(), sub, ec.message().c_str());
            return kExitUsage;
        }
    }
    shotsDir_ = options_.shots.empty() ? home + "/shots" : fs::absolute(options_.shots, ec).lexically_normal().string();
    std::string bundle = fs::absolute(options_.bundle, ec).lexically_normal().string();
    if (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();

    plat::Thread::declareMainThread();
    plat::ApplicationHome::setRoot(home);
    plat::Bundle::setMainBundlePath(bundle);
    std::printf("kxrun: bundle %s, home %s, device %s\n", bundle.c_str(), home.c_str(), options_.device.c_str());
    std::fflush(stdout);

    auto app = plat::Application::makeApplication(kPrincipalClass, kDelegateClass, &error);
    if (!app) {
        std::fprintf(stderr, "kxrun: %s\n", error.c_str());
        return kExitUsage;
    }
    // What the application hands to other applications (calls, mail links, maps) is taken as
    // the system would take it, and shown.
    // Every URL with a scheme has an application to take it, as without a handler.
    app->setCanOpenURLHandler([phone = options_.phone](const std::string& url) {
        auto colon = url.find(':');
        if (!phone && url.starts_with("tel:")) return false;
        return colon != std::string::npos && colon > 0;
    });
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::Camera, options_.camera);
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::PhotoLibrary,
                                                        options_.photoLibrary);
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::SavedPhotosAlbum,
                                                        options_.photoLibrary);
    plat::MailComposeViewController::setCanSendMail(options_.mail);
    plat::EventStore::setAccessAnswer(plat::EntityType::Event, options_.calendar);
    plat::EventStore::setAccessAnswer(plat::EntityType::Reminder, options_.calendar);
    app->setURLHandler([](const std::string& url) {
        if (!plat::Application::sharedApplication()->canOpenURL(url)) return false;
        std::printf("kxrun: the application opened %s\n", url.c_str());
        RunTrace::noteOpenedURL(url);
        return true;
    });
    // The loop waits for timers and hand-backs between commands instead of running dry.
    auto keepAlive = plat::Timer::make(365.0 * 24 * 3600, true, [](plat::Timer&) {});
    plat::RunLoop::main()->addTimer(keepAlive, plat::RunLoop::kDefaultMode);

    // A signal to end the process (a terminal's interrupt, a service's or a harness's
    // termination) is a quit: the application terminates as after the script.
    kx::Ref<plat::FileDescriptorSource> endSignals = watchEndSignals();

    app->launch(nullptr);
    // A script that begins by waiting for the screen waits for what the launch started itself.
    if (script.empty() || script.front().kind != Kind::WaitForScreen) runFor(kSettleSeconds);

    bool failed = false;
    for (const EventScriptCommand& command : script) {
        if (app->isTerminated() || endSignal_) break;
        std::printf("kxrun: %s%s\n", command.line ? ("line " + std::to_string(command.line) + ": ").c_str() : "",
                    describe(command).c_str());
        std::fflush(stdout);
        std::string reason;
        // A command cut short by the signal did not fail.
        if (!perform(command, reason) && !endSignal_) {
            failed = true;
            std::fprintf(stderr, "kxrun: %s%s failed: %s\n",
                         command.line ? ("line " + std::to_string(command.line) + ": ").c_str() : "",
                         EventScript::commandName(command.kind), reason.c_str());
        }
        if (!app->isTerminated()) runFor(kSettleSeconds);
    }
    // An action still under way when the script ends is cut short by the termination: say so,
    // since a configuration whose runs never end is as wrong as one whose runs fail.
    if (Ref<KXActionManager> manager = KXActionManager::sharedInstance();
        manager->actionRunning() || manager->listRunning()) {
        std::printf("kxrun: an action was still running at the end: %s\n", runningActionName(*manager).c_str());
    }
    if (!app->isTerminated()) app->terminate();
    dropAfterTermination();
    keepAlive->invalidate();
    RunTrace::stop();
    std::fflush(stdout);
    std::fflush(stderr);
    // The orderly end came in time: the watchdog has nothing left to do.
    ::alarm(0);
    // The shell's status for a signal's end, so that whoever sent it sees the run cut short.
    if (endSignal_) return 128 + endSignal_;
    return failed ? kExitFailed : 0;
}

}  // namespace kx
