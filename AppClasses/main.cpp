// The runner: starts the engine on a bundle. Until the application layer exists it only
// checks that the bundle folder is there.
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    const char* bundle = argc > 1 ? argv[1] : "examples/demo";
    if (!std::filesystem::is_directory(bundle)) {
        std::fprintf(stderr, "kxrun: no bundle at %s\n", bundle);
        return 1;
    }
    std::printf("kxrun: bundle %s\n", bundle);
    return 0;
}
