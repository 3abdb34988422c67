#pragma once
// What a run of an action is started with besides the action itself. Every member may be
// absent; callers name only what they give:
//   manager->invokeActionId(id, {.item = item, .key = key, .sender = sender});
#include "platform/runtime/Value.h"

namespace kx {

struct KXActionInvocation {
    // The item the action works on, the key path of the field tapped and the item's id key path.
    Value item{};
    Value key{};
    Value idKey{};
    // Parameter values over the action's own (a dictionary).
    Value properties{};
    // Prompts and lookups over the action's own (arrays).
    Value prompts{};
    Value lookups{};
    // The question asked before the action runs, and its title, over the action's own.
    Value approveAction{};
    Value approveActionTitle{};
    // The setting written when the run succeeds.
    Value completeKey{};
    Value completeValue{};
    // What was tapped (a view or a bar button item) and the rectangle in it (a KXRect).
    Value sender{};
    Value rect{};
    // The screen whose own event (its appearance, its timer, its trigger) started the run, or
    // the configuration, region or page that started it by itself; absent for what a person did.
    Value origin{};
};

}  // namespace kx
