// The delegate's life cycle: launch, activation, background and shutdown, status values,
// orientations and containers. (Interfaces only so far; filled in by the life-cycle work.)
#include "engine/app/KXAppDelegate.h"

#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace kx {

KXAppDelegate::KXAppDelegate() : status_(Dictionary::make()) {}
KXAppDelegate::~KXAppDelegate() = default;

void KXAppDelegate::setStatusValueForKey(const Value&, std::string_view) {}
Value KXAppDelegate::statusValueForKey(std::string_view) const { return {}; }
unsigned KXAppDelegate::supportedInterfaceOrientationsForConfigOrApp() { return 2; }
unsigned KXAppDelegate::applicationSupportedInterfaceOrientationsForWindow(plat::Application&, plat::Window*) { return 2; }
Ref<KXNavigationController> KXAppDelegate::navigationController() const { return nullptr; }
Ref<KXTabBarController> KXAppDelegate::tabBarController() const { return nullptr; }
Ref<plat::ViewController> KXAppDelegate::activeNavigationController() const { return nullptr; }
plat::Rect KXAppDelegate::orientationRelativeScreenBounds() const { return {}; }
bool KXAppDelegate::currentOrientationIsLandscape() const { return false; }
Value KXAppDelegate::obfuscatedString(std::string_view) const { return {}; }

bool KXAppDelegate::applicationDidFinishLaunchingWithOptions(plat::Application&, const Ref<Dictionary>&) { return false; }
std::string KXAppDelegate::getKXID() { return {}; }
std::string KXAppDelegate::getKXMAID() { return {}; }
std::string KXAppDelegate::getMacAddress() { return {}; }
void KXAppDelegate::setCurrentLocale() {}
void KXAppDelegate::localeDidChange() {}
void KXAppDelegate::displayBootView() {}
Ref<plat::LocationManager> KXAppDelegate::getLocationManager() { return nullptr; }
void KXAppDelegate::resetAppData() {}

void KXAppDelegate::applicationDidBecomeActive(plat::Application&) {}
void KXAppDelegate::applicationWillResignActive(plat::Application&) {}
void KXAppDelegate::applicationDidEnterBackground(plat::Application&) {}
void KXAppDelegate::applicationWillEnterForeground(plat::Application&) {}
void KXAppDelegate::applicationDidReceiveMemoryWarning(plat::Application&) {}
void KXAppDelegate::applicationWillTerminate(plat::Application&) {}
bool KXAppDelegate::applicationHandleOpenURL(plat::Application&, const std::string&) { return false; }
void KXAppDelegate::loadConfigurationIfNeeded() {}
void KXAppDelegate::promptForOptIn(const Ref<Object>&) {}
void KXAppDelegate::invokeAppDidStartAction() {}
void KXAppDelegate::waitOnActions() {}
void KXAppDelegate::refreshUserData() {}
void KXAppDelegate::refreshUserDataSynchronously() {}
void KXAppDelegate::configDidSettle() {}
void KXAppDelegate::actionDidComplete(const Value&) {}
void KXAppDelegate::actionDidFailToStart(const Value&) {}
bool KXAppDelegate::isAppModal() const { return false; }
void KXAppDelegate::setAppModal(const Value&) {}
void KXAppDelegate::layoutAppModal() {}
void KXAppDelegate::clearAppModal() {}
void KXAppDelegate::fadeAppWithDuration(double) {}
void KXAppDelegate::unfadeApp() {}
void KXAppDelegate::alertViewClickedButtonAtIndex(plat::AlertView&, long) {}
void KXAppDelegate::processCommand() {}
void KXAppDelegate::finishCommand(bool) {}

}  // namespace kx
