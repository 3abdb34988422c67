/*
 * Each appearance call goes through note() into a log that several screens can share, which makes
 * the order between screens checkable, while loadView() and viewDidLoad() are counted apart and
 * leave the log alone.
 */
#pragma once
// A screen that writes each appearance call and load into a shared log as "<name> <call>".
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace plat::test {

using Log = std::vector<std::string>;

struct Screen : ViewController {
    // setTitle reads the member, because n has already been moved from by then.
    Screen(std::string n, std::shared_ptr<Log> l) : name(std::move(n)), log(std::move(l)) { setTitle(name); }
    std::string name;
    std::shared_ptr<Log> log;
    int loads = 0;
    int didLoads = 0;
    void note(const char* what) { log->push_back(name + " " + what); }
    void loadView() override {
        ++loads;
        ViewController::loadView();
    }
    void viewDidLoad() override { ++didLoads; }
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }
};

}  // namespace plat::test
