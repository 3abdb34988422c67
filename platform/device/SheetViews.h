#pragma once
// The plain pieces the device's own screens (event editor and viewer, add-passes sheet, image
// picker, movie player, scanner) are made of: a line of text, and a button that runs a function
// when tapped, so that the runner's "tap" finds them by their titles.
#include <functional>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Object.h"

namespace plat {

class Button;
class Label;
class View;

namespace sheet {

// A full-screen white view for a device screen.
kx::Ref<View> makeSheetView();
// A one-line label at the given row (44 points each, from the top).
kx::Ref<Label> addLine(View& parent, int row, const std::string& text);
// A rounded-rect button at the given row, left or right half, running `tapped`.
kx::Ref<Button> addButton(View& parent, int row, bool right, const std::string& title, std::function<void()> tapped);

}  // namespace sheet

}  // namespace plat
