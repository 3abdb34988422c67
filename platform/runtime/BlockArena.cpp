#include "platform/runtime/BlockArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/runtime/AllocationMeter.h"
#include "platform/runtime/Lock.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_LEAK_CHECKED 1
#endif
#endif
#ifdef KX_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace kx {

// The arena's hold on its current chunk is this large a count, so that the blocks it cuts need
// not be counted one by one: it adds them, less the hold, when it lets go of the chunk. Blocks
// freed meanwhile cannot bring the count near zero.
namespace {
constexpr std::size_t kHold = std::size_t{1} << 48;
}

struct BlockArena::SpareList {
    // The Spares object, plus each chunk cut through the list that has not come back.
    std::atomic<std::size_t> refs{1};
    plat::Mutex mutex;
    std::vector<Chunk*> chunks;  // guarded by mutex, as are the two below
    std::size_t most = 0;
    bool open = true;

    void drop() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

namespace {
// Regions whose last chunk has gone, kept for the next large document: its tree then lands in
// pages the process has already, as it would in a heap's. Their pages are offered back to the
// system meanwhile, which takes them only when it runs short. Never destroyed, since chunks
// may be freed while the process exits.
struct RegionCache {
    plat::Mutex mutex;
    std::vector<char*> bases;  // guarded by mutex
};
RegionCache& regionCache() {
    static auto* cache = new RegionCache;
    return *cache;
}

char* mapRegion() {
    // Twice the size, so that a whole aligned region lies inside (large pages need that); the
    // rest is given back at once.
    const std::size_t span = 2 * BlockArena::kRegionBytes;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(mapped);
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    char* base = start + ((BlockArena::kRegionBytes - at % BlockArena::kRegionBytes) % BlockArena::kRegionBytes);
    if (base > start) ::munmap(start, static_cast<std::size_t>(base - start));
    if (base + BlockArena::kRegionBytes < start + span)
        ::munmap(base + BlockArena::kRegionBytes, static_cast<std::size_t>(start + span - (base + BlockArena::kRegionBytes)));
    // Only a hint: where the system keeps no large pages, the region fills page by page.
    ::madvise(base, BlockArena::kRegionBytes, MADV_HUGEPAGE);
    return base;
}
}  // namespace

struct BlockArena::Region {
    // The arena while it cuts chunks from the region, plus each chunk not yet freed.
    std::atomic<std::size_t> refs{1};
    char* base = nullptr;

    // A kept region, else a new one; null when the system gives no memory.
    static Region* map() {
        auto* region = new (std::nothrow) Region;
        if (!region) return nullptr;
        RegionCache& cache = regionCache();
        {
            std::lock_guard lock(cache.mutex);
            if (!cache.bases.empty()) {
                region->base = cache.bases.back();
                cache.bases.pop_back();
            }
        }
        if (!region->base) region->base = mapRegion();
        if (!region->base) {
            delete region;
            return nullptr;
        }
        // Mapped by hand, or kept with its pages offered back: either way its pages are taken
        // afresh as blocks are cut, which the heap's meter does not see.
        plat::AllocationMeter::noteTaken(kRegionBytes);
#ifdef KX_LEAK_CHECKED
        // The leak checker looks for pointers in the heap, not in memory mapped by hand.
        __lsan_register_root_region(region->base, kRegionBytes);
#endif
        return region;
    }

    void release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        plat::AllocationMeter::noteGivenBack(kRegionBytes);
#ifdef KX_LEAK_CHECKED
        __lsan_unregister_root_region(base, kRegionBytes);
#endif
        // Offered back before it is kept, never after: once kept, another arena may be
        // writing into it.
        ::madvise(base, kRegionBytes, MADV_FREE);
        RegionCache& cache = regionCache();
        bool kept = false;
        {
            std::lock_guard lock(cache.mutex);
            if (cache.bases.size() < BlockArena::kMostKeptRegions) {
                cache.bases.push_back(base);
                kept = true;
            }
        }
        if (!kept) ::munmap(base, kRegionBytes);
        delete this;
    }
};

struct BlockArena::Chunk {
    // Live blocks, plus the hold while the arena still cuts blocks from the chunk.
    std::atomic<std::size_t> live{kHold};
    // Where the chunk goes when its last block is freed; null: back to the heap.
    SpareList* spares = nullptr;
    // The region the chunk was cut from; null for a chunk of the heap.
    Region* region = nullptr;
};

namespace {
// A chunk's header: its count, its spares and its region (checked where a chunk is made).
constexpr std::size_t kHeader = 24;
constexpr std::size_t kMinChunkBytes = 1024;

std::size_t roundUp(std::size_t n) { return (n + BlockArena::kAlignment - 1) / BlockArena::kAlignment * BlockArena::kAlignment; }
}  // namespace

BlockArena::Spares::Spares() : list_(new SpareList) {}

BlockArena::Spares::~Spares() {
    std::vector<Chunk*> chunks;
    {
        std::lock_guard lock(list_->mutex);
        list_->open = false;
        chunks.swap(list_->chunks);
    }
    for (Chunk* c : chunks) freeChunk(c);
    list_->drop();
}

std::size_t BlockArena::Spares::count() const {
    std::lock_guard lock(list_->mutex);
    return list_->chunks.size();
}

BlockArena::BlockArena(std::size_t expectedBytes, Spares* spares)
    : nextChunkBytes_(std::clamp(roundUp(expectedBytes), kMinChunkBytes, kChunkBytes)),
      spares_(spares ? spares->list_ : nullptr),
      useRegions_(expectedBytes >= kRegionBytes) {}

BlockArena::~BlockArena() {
    letGo();
    if (region_) region_->release();
    if (spares_ && chunksTaken_ > 0) {
        std::lock_guard lock(spares_->mutex);
        spares_->most = std::min(std::max(spares_->most, chunksTaken_), Spares::kMostSpareBytes / kChunkBytes);
    }
}

void BlockArena::letGo() {
    if (current_) {
        // The blocks cut take the hold's place: what remains is the count of those still live.
        const std::size_t before = current_->live.fetch_add(uncounted_ - kHold, std::memory_order_acq_rel);
        if (before + uncounted_ - kHold == 0) freeChunk(current_);
    }
    current_ = nullptr;
    next_ = end_ = nullptr;
    uncounted_ = 0;
}

void BlockArena::freeChunk(Chunk* c) {
    if (SpareList* list = c->spares) {
        c->spares = nullptr;
        bool kept = false;
        {
            std::lock_guard lock(list->mutex);
            if (list->open && list->chunks.size() < list->most) {
                list->chunks.push_back(c);
                kept = true;
            }
        }
        list->drop();
        if (kept) return;
    }
    Region* region = c->region;
    c->~Chunk();
    if (region) region->release();
    else ::operator delete(static_cast<void*>(c));
}

void* BlockArena::cutFromRegion() {
    if (!region_ || regionNext_ == region_->base + kRegionBytes) {
        if (region_) region_->release();
        region_ = Region::map();
        if (!region_) {
            useRegions_ = false;
            return nullptr;
        }
        regionNext_ = region_->base;
    }
    void* room = regionNext_;
    regionNext_ += kChunkBytes;
    region_->refs.fetch_add(1, std::memory_order_relaxed);
    return room;
}

void BlockArena::newChunk(std::size_t bytes) {
    letGo();
    static_assert(sizeof(Chunk) <= kHeader && kHeader % kAlignment == 0);
    Chunk* chunk = nullptr;
    const bool spare = spares_ && bytes == kChunkBytes;
    if (spare) {
        std::lock_guard lock(spares_->mutex);
        if (!spares_->chunks.empty()) {
            chunk = spares_->chunks.back();
            spares_->chunks.pop_back();
        }
    }
    if (chunk) {
        chunk->live.store(kHold, std::memory_order_relaxed);
    } else {
        void* room = useRegions_ && bytes == kChunkBytes ? cutFromRegion() : nullptr;
        Region* region = room ? region_ : nullptr;
        chunk = ::new (room ? room : ::operator new(bytes)) Chunk;
        chunk->region = region;
    }
    if (spare) {
        chunk->spares = spares_;
        spares_->refs.fetch_add(1, std::memory_order_relaxed);
        ++chunksTaken_;
    }
    current_ = chunk;
    next_ = reinterpret_cast<char*>(chunk) + kHeader;
    end_ = reinterpret_cast<char*>(chunk) + bytes;
}

void* BlockArena::allocate(std::size_t bytes, void*& chunk) {
    bytes = roundUp(bytes);
    // A block that would take much of a chunk gets its own allocation.
    if (bytes > kChunkBytes / 4) {
        chunk = nullptr;
        return ::operator new(bytes);
    }
    if (static_cast<std::size_t>(end_ - next_) < bytes) {
        newChunk(std::max(nextChunkBytes_, kHeader + bytes));
        nextChunkBytes_ = kChunkBytes;
    }
    void* block = next_;
    next_ += bytes;
    ++uncounted_;
    chunk = current_;
    return block;
}

void BlockArena::release(void* chunk) {
    auto* c = static_cast<Chunk*>(chunk);
    if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1) freeChunk(c);
}

}  // namespace kx
