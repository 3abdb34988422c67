#pragma once
// The engine's context, for the web view's own source only (it includes the toolkit's headers).
#include <webkit2/webkit2.h>

namespace plat {

// Null until WebEngine::start succeeded.
WebKitWebContext* webEngineContext();

}  // namespace plat
