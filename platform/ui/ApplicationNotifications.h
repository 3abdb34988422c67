#pragma once
// Notifications of the application's life that only a few parts listen for.

namespace plat {

// Posted by Application::terminate(), after the delegate heard of the termination and before
// the main loop is told to quit; the sender is the application.
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
// Posted by Application::setDeviceOrientation() whenever the device's orientation changes, whether
// or not the screens turn with it; the sender is the application.
inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

}  // namespace plat
