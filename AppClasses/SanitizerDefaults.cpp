// Built into each program of ours (the runner, the tests, the benchmarks), where the address
// sanitizer looks for its defaults; options given in ASAN_OPTIONS come on top.
#if defined(__SANITIZE_ADDRESS__)
// The web engine's libraries come by dlopen (see plat::WebEngine), so their thread-local data is
// allocated on demand; the sanitizer's record of those blocks is garbage with this C library, and
// the leak check at exit crashes reading it. Without that record the check still scans every
// thread's stack and static thread-local data.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
