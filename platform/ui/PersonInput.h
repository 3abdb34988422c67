#pragma once
// What a person does and what the application does by itself, told apart: a count that moves
// with every input of a person, and the say the application has before a container changes the
// screen it shows.
#include <cstdint>
#include <functional>
#include <string_view>

namespace plat {

class ViewController;

// Moves with every input of a person: a touch, a shake, typing, a picked row, an answered alert
// or sheet, a URL another application opens. What the application does between two moves it
// does by itself. Any thread.
std::uint64_t personInputs();
void notePersonInput();

// Asked before a container changes the screen it shows: `change` is "push", "pop", "present",
// "dismiss" or "tab", `incoming` the controller that would come on. A false answer leaves
// everything as it was. None by default; main thread only.
using NavigationGate = std::function<bool(ViewController& container, std::string_view change, ViewController& incoming)>;
void setNavigationGate(NavigationGate gate);
bool navigationAllowed(ViewController& container, std::string_view change, ViewController& incoming);

}  // namespace plat
