#pragma once
// Reading the installed faces ahead of the first text: a program that is about to make and
// launch an application starts it as early as it knows, so that the set-up overlaps the
// program's own preparations (reading the bundle, the home) as well as the launch. Making the
// application starts it too; it runs once per process, on a thread of its own.
namespace plat::FontSetup {

void startInBackground();

}  // namespace plat::FontSetup
