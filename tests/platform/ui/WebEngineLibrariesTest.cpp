// The web engine's libraries in a process of ours: they come by dlopen after our own libraries,
// which carry the standard library's inline code built with the sanitizers' checks. The engine
// must bind to its own copies of that code: its classes carry none of the type information the
// checks read, and a check that fails ends the program (a page shown by the debug runner ended
// it once the script runtime let go of its machine, seconds later). A process of its own: the
// engine does not start in a process whose script runtime was used before it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace {

// The folder of this program, where our libraries are built too.
std::string ownFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/"; }

TEST(WebEngineLibraries, FindNoneOfOurCopiesOfTheStandardLibrarysInlineCode) {
    // What the engine's script runtime calls when it drops a shared pointer, with its kin.
    const char* symbols[] = {
        "_ZNSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE10_M_releaseEv",
        "_ZNSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE24_M_release_last_use_coldEv",
        "_ZNSt14__shared_countILN9__gnu_cxx12_Lock_policyE2EED1Ev",
        "_ZNSt12__weak_countILN9__gnu_cxx12_Lock_policyE2EED1Ev",
        "_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx17__normal_iteratorIPiS1_EEDpOT_",
        "_ZNSaIcED1Ev",
    };
    const std::string folder = ownFolder();
    for (const char* symbol : symbols) {
        void* at = ::dlsym(RTLD_DEFAULT, symbol);
        if (!at) continue;
        Dl_info info{};
        ASSERT_NE(::dladdr(at, &info), 0) << symbol;
        std::string file = info.dli_fname ? info.dli_fname : "";
        std::error_code ec;
        std::string resolved = std::filesystem::weakly_canonical(file, ec).string();
        EXPECT_FALSE(resolved.starts_with(folder)) << symbol << " is bound to " << file;
    }
}

// The script runtime makes a machine for a context and lets it go with the context's last
// reference: the shared pointers it drops then are its own.
TEST(WebEngineLibraries, TheScriptRuntimeReleasesAMachineOfItsOwn) {
    void* runtime = ::dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!runtime) GTEST_SKIP() << "no script runtime: " << ::dlerror();
    using Create = void* (*)(void*);
    using Release = void (*)(void*);
    using Evaluate = void* (*)(void*, void*, void*, void*, int, void**);
    using MakeString = void* (*)(const char*);
    using ReleaseString = void (*)(void*);
    auto create = reinterpret_cast<Create>(::dlsym(runtime, "JSGlobalContextCreate"));
    auto release = reinterpret_cast<Release>(::dlsym(runtime, "JSGlobalContextRelease"));
    auto evaluate = reinterpret_cast<Evaluate>(::dlsym(runtime, "JSEvaluateScript"));
    auto makeString = reinterpret_cast<MakeString>(::dlsym(runtime, "JSStringCreateWithUTF8CString"));
    auto releaseString = reinterpret_cast<ReleaseString>(::dlsym(runtime, "JSStringRelease"));
    ASSERT_TRUE(create && release && evaluate && makeString && releaseString);
    for (int i = 0; i < 3; ++i) {
        void* context = create(nullptr);
        ASSERT_TRUE(context);
        void* script = makeString("var list = []; for (var i = 0; i < 1000; ++i) list.push({n: i}); list.length");
        void* exception = nullptr;
        EXPECT_TRUE(evaluate(context, script, nullptr, nullptr, 1, &exception));
        EXPECT_FALSE(exception);
        releaseString(script);
        release(context);
    }
    // Never unloaded: the runtime's threads live on.
}

}  // namespace
