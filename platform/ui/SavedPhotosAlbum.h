#pragma once
// The device's saved-photos album: what applications wrote into it this run, in order. There
// is no photo store behind it; tests and the runner read it back. Safe from any thread.
#include <vector>

#include "platform/runtime/Value.h"

namespace plat {

class Image;

class SavedPhotosAlbum {
public:
    // UIImageWriteToSavedPhotosAlbum without a completion callback.
    static void writeImage(const kx::Ref<Image>& image);
    static std::vector<kx::Ref<Image>> images();
    static void removeAll();
};

}  // namespace plat
