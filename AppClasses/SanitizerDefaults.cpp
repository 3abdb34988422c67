// Built into each program of ours (the runner, the tests, the benchmarks, the fuzz targets),
// where the sanitizers look for their defaults; options and suppressions given in the
// environment come on top, so a program run by hand behaves as it does under the tests.
#if defined(__SANITIZE_ADDRESS__)
#define KX_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ADDRESS_CHECKED 1
#endif
#endif

#ifdef KX_ADDRESS_CHECKED
// The web engine's libraries come by dlopen (see plat::WebEngine), so their thread-local data is
// allocated on demand; the sanitizer's record of those blocks is garbage with this C library, and
// the leak check at exit crashes reading it. Without that record the check still scans every
// thread's stack and static thread-local data.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

// The table of suppressions used, printed at exit when one matched, is no output of the
// program's: a program's output reads the same however it is started.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// Memory that system libraries keep for the life of the process, behind pointers the leak
// checker cannot follow: no leak of ours, and no reason for a program to end with a failure.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // fontconfig stores the patterns of every face it has read as offsets.
    return "leak:libfontconfig.so\n"
           // The web engine's script runtime keeps its structures to the end.
           "leak:libjavascriptcoregtk-4.1.so\n";
}
#endif
