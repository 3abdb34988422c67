/*
 * Keeps the written images in one process-wide list, with each access made under a single mutex.
 */
#include "platform/ui/SavedPhotosAlbum.h"

#include <mutex>

#include "platform/graphics/Image.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {
plat::Mutex& albumLock() {
    static plat::Mutex m;
    return m;
}
std::vector<kx::Ref<Image>>& album() {
    static auto* images = new std::vector<kx::Ref<Image>>();
    return *images;
}
}  // namespace

void SavedPhotosAlbum::writeImage(const kx::Ref<Image>& image) {
    if (!image) return;
    std::lock_guard guard(albumLock());
    album().push_back(image);
}

std::vector<kx::Ref<Image>> SavedPhotosAlbum::images() {
    std::lock_guard guard(albumLock());
    // The list is copied while the lock is held, so later writes do not disturb the caller's copy.
    return album();
}

void SavedPhotosAlbum::removeAll() {
    std::lock_guard guard(albumLock());
    album().clear();
}

}  // namespace plat
