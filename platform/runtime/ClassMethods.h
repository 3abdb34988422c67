#pragma once
// The methods a class answers by selector, listed: what the pages that tell authors which
// names a configuration may call are written from. Kept out of Class.h, which every class
// includes to register itself, since only those pages and their checks list a table.
#include <vector>

namespace kx {

class Class;
struct Method;

// Every method `cls` answers by selector, its own and those it inherits (a selector it
// registers again is answered by its own), ordered by selector.
std::vector<const Method*> methodsOf(const Class& cls);

}  // namespace kx
