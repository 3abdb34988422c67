/*
 * Passes the early font set-up to the text engine's background preparation.
 */
#include "platform/graphics/FontSetup.h"

#include "platform/graphics/TextEngine.h"

namespace plat::FontSetup {

void startInBackground() { textengine::prepareInBackground(); }

}  // namespace plat::FontSetup
