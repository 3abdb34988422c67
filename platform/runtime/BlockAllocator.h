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

template <class T>
class BlockAllocator {
public:
    using value_type = T;

    explicit BlockAllocator(TrailingRoom& room) : room_(&room) {}
    template <class U>
    BlockAllocator(const BlockAllocator<U>& other) : room_(other.room_) {}

    // The block: T, then where its chunk is noted, then the room.
    T* allocate(std::size_t n) {
        const std::size_t bytes = head(n) + kChunkSlot + room_->bytes;
        void* chunk = nullptr;
        BlockArena* arena = room_->arena;
        char* block = static_cast<char*>(arena ? arena->allocate(bytes, chunk) : ::operator new(bytes));
        std::memcpy(block + head(n), &chunk, sizeof chunk);
        room_->where = block + head(n) + kChunkSlot;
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
    template <class U>
    friend class BlockAllocator;
    static constexpr std::size_t kChunkSlot = BlockArena::kAlignment;
    static std::size_t head(std::size_t n) {
        return (n * sizeof(T) + BlockArena::kAlignment - 1) / BlockArena::kAlignment * BlockArena::kAlignment;
    }

    // Used only while the block is allocated (the copy kept in the block for freeing it
    // outlives the room): freeing finds the chunk in the block itself.
    TrailingRoom* room_;
};

}  // namespace kx
