// What a local resource request's setters replace goes with the request's lock let go: a user
// info holds the load's delegate and a handler what it reports to, either of which may call out
// as it goes and ask the request from another thread.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "engine/resources/KXRequestLocalResource.h"
#include "platform/runtime/Dictionary.h"
#include "support/CallOutProbe.h"

namespace {

using kx::KXRequestLocalResource;
using kx::Ref;
using kx::Value;

TEST(LocalRequestFields, WhatASetterReplacesGoesWithTheRequestFreeForOtherThreads) {
    struct Case {
        const char* name;
        std::function<void(KXRequestLocalResource&, Ref<kx_test::CallsWhenGone>)> hold;
        std::function<void(KXRequestLocalResource&)> replace;
    };
    const Case cases[] = {
        {"the user info",
         [](KXRequestLocalResource& r, Ref<kx_test::CallsWhenGone> held) {
             auto info = kx::Dictionary::make();
             info->setObjectForKey(Value(held), Value("delegate"));
             r.setUserInfo(info);
         },
         [](KXRequestLocalResource& r) { r.setUserInfo(nullptr); }},
        {"the finished handler",
         [](KXRequestLocalResource& r, Ref<kx_test::CallsWhenGone> held) {
             r.setRequestFinishedSelector([held](const Ref<KXRequestLocalResource>&) {});
         },
         [](KXRequestLocalResource& r) { r.setRequestFinishedSelector(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx_test::AskFromAnotherThread ask;
        std::optional<bool> answered;
        auto request = std::make_shared<KXRequestLocalResource>();
        c.hold(*request, std::make_shared<kx_test::CallsWhenGone>(
                             [&] { answered = ask([&] { (void)request->filePath(); }); }));
        c.replace(*request);
        ask.finish();
        EXPECT_EQ(answered, std::optional<bool>(true));
    }
}

}  // namespace
