#pragma once
// Lets std::allocate_shared make an object, its reference counts and some room of its own in
// one block, cut from a BlockArena when one is given: a container read from a document keeps
// its elements right after its header, so making it is one allocation, dropping it one
// release, and walking it stays in one place.
//
//     TrailingRoom room(bytes, arena);
//     auto p = std::allocate_shared<T>(BlockAllocator<T>(room), room, ...);
//
// The allocator writes where the room begins into `room` before T is constructed, so T's
// constructor (given the same TrailingRoom) can adopt it. The room is freed with the block.
// One allocator serves one allocate_shared call, on the thread that made it.
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/runtime/BlockArena.h"

namespace kx {

struct TrailingRoom {
    // `arena` may be null: the block then comes from ::operator new.
    explicit TrailingRoom(std::size_t bytes, BlockArena* arena = nullptr) : bytes(bytes), arena(arena) {}
    std::size_t bytes;
    BlockArena* arena;
    void* where = nullptr;  // set when the block is allocated; aligned to BlockArena::kAlignment
};

// The room of the allocation under way on this thread: the allocator itself holds nothing, so
// that it takes no space in the block it makes.
inline thread_local TrailingRoom* pendingRoom = nullptr;

template <class T>
class BlockAllocator {
public:
    using value_type = T;

    explicit BlockAllocator(TrailingRoom& room) { pendingRoom = &room; }
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) {}

    // The block: T, then where its chunk is noted, then the room.
    T* allocate(std::size_t n) {
        TrailingRoom* room = pendingRoom;
        pendingRoom = nullptr;
        const std::size_t bytes = head(n) + kChunkSlot + room->bytes;
        void* chunk = nullptr;
        BlockArena* arena = room->arena;
        char* block = static_cast<char*>(arena ? arena->allocate(bytes, chunk) : ::operator new(bytes));
        std::memcpy(block + head(n), &chunk, sizeof chunk);
        room->where = block + head(n) + kChunkSlot;
        return reinterpret_cast<T*>(block);
    }
    void deallocate(T* p, std::size_t n) {
        char* block = reinterpret_cast<char*>(p);
        void* chunk = nullptr;
        std::memcpy(&chunk, block + head(n), sizeof chunk);
        if (chunk) BlockArena::release(chunk);
        else ::operator delete(static_cast<void*>(block));
    }

    template <class U>
    bool operator==(const BlockAllocator<U>&) const { return true; }  // any frees any block

private:
    static_assert(alignof(T) <= BlockArena::kAlignment);
    static constexpr std::size_t kChunkSlot = sizeof(void*);
    static std::size_t head(std::size_t n) {
        return (n * sizeof(T) + BlockArena::kAlignment - 1) / BlockArena::kAlignment * BlockArena::kAlignment;
    }
};

}  // namespace kx
