#include "platform/runtime/BlockArena.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace kx {

struct BlockArena::Chunk {
    // Live blocks, plus one while the arena still cuts blocks from the chunk.
    std::atomic<std::size_t> live{1};
};

namespace {
constexpr std::size_t kHeader = (sizeof(std::atomic<std::size_t>) + BlockArena::kAlignment - 1) /
                                BlockArena::kAlignment * BlockArena::kAlignment;
constexpr std::size_t kMinChunkBytes = 1024;

std::size_t roundUp(std::size_t n) { return (n + BlockArena::kAlignment - 1) / BlockArena::kAlignment * BlockArena::kAlignment; }
}  // namespace

BlockArena::BlockArena(std::size_t firstChunkBytes)
    : nextChunkBytes_(std::clamp(roundUp(firstChunkBytes), kMinChunkBytes, kChunkBytes)) {}

BlockArena::~BlockArena() { letGo(); }

void BlockArena::letGo() {
    if (current_) release(current_);
    current_ = nullptr;
    next_ = end_ = nullptr;
}

void BlockArena::newChunk(std::size_t bytes) {
    letGo();
    char* memory = static_cast<char*>(::operator new(bytes));
    current_ = ::new (memory) Chunk;
    next_ = memory + kHeader;
    end_ = memory + bytes;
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
    current_->live.fetch_add(1, std::memory_order_relaxed);
    chunk = current_;
    return block;
}

void BlockArena::release(void* chunk) {
    auto* c = static_cast<Chunk*>(chunk);
    if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        c->~Chunk();
        ::operator delete(static_cast<void*>(c));
    }
}

}  // namespace kx
