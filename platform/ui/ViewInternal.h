#pragma once
// Between the view files only: the animation transaction that setters report to, and the
// end-of-turn layout and display passes.
#include <string>

namespace plat {

class GraphicsContext;
class View;

namespace view_internal {
// Whether a change made now is animated (an animation is open and animations are enabled).
bool animating();
// Records an animated change of `key` on `view`, ending an earlier running animation of the
// same key on the same view as interrupted.
void recordChange(View& view, const char* key, std::string from, std::string to);
// Asks for the layout and display passes at the end of the current main run-loop turn.
void scheduleUpdate();
// Runs them now over every visible window.
void runUpdates();
// Renders the tree of `root` into a context that neither clips nor masks (a window's own
// picture): every pixel the tree's drawing touches is then covered wholly or not at all until
// a view clips between pixels, which lets the pass leave out paint that later paint hides.
void renderIntoUnclippedContext(View& root, GraphicsContext& context);
}  // namespace view_internal

}  // namespace plat
