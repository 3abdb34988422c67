#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/runtime/BlockArena.h"

using kx::BlockArena;

namespace {

struct Block {
    void* where;
    void* chunk;
};

// Cuts blocks filling `chunks` full-size chunks: four blocks take nearly all of one, and a
// fifth would not fit beside them.
std::vector<Block> cut(BlockArena& arena, std::size_t chunks) {
    constexpr std::size_t kBytes = 16000;
    static_assert(4 * kBytes < BlockArena::kChunkBytes - 64 && 5 * kBytes > BlockArena::kChunkBytes);
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < 4 * chunks; ++i) {
        Block b{};
        b.where = arena.allocate(kBytes, b.chunk);
        std::memset(b.where, 0xAB, kBytes);
        if (i % 4 != 0) {
            EXPECT_EQ(b.chunk, blocks.back().chunk);
        }
        blocks.push_back(b);
    }
    return blocks;
}

void releaseAll(std::vector<Block>& blocks) {
    for (const Block& b : blocks) BlockArena::release(b.chunk);
    blocks.clear();
}

// The chunks of a dropped document serve the next one; the spares keep no more than the
// largest document took, and what is freed after the spares are gone (on any thread) goes to
// the heap (the sanitizers' builds check that nothing is lost or freed twice).
TEST(BlockArenaSpares, ChunksOfADroppedDocumentServeTheNext) {
    std::optional<BlockArena::Spares> spares(std::in_place);
    std::vector<Block> first;
    {
        BlockArena arena(BlockArena::kChunkBytes, &*spares);
        first = cut(arena, 3);
    }
    EXPECT_EQ(spares->count(), 0u);  // all still in use
    const void* firstChunk = first.front().chunk;
    releaseAll(first);
    EXPECT_EQ(spares->count(), 3u);

    std::vector<Block> second;
    {
        BlockArena arena(BlockArena::kChunkBytes, &*spares);
        second = cut(arena, 5);
    }
    EXPECT_EQ(spares->count(), 0u);
    bool reused = false;
    for (const Block& b : second) reused = reused || b.chunk == firstChunk;
    EXPECT_TRUE(reused);
    releaseAll(second);
    EXPECT_EQ(spares->count(), 5u);

    // A small first chunk is not kept: only full-size ones are alike enough to reuse.
    std::vector<Block> small;
    {
        BlockArena arena(2048, &*spares);
        Block b{};
        b.where = arena.allocate(100, b.chunk);
        small.push_back(b);
    }
    EXPECT_EQ(spares->count(), 5u);
    releaseAll(small);
    EXPECT_EQ(spares->count(), 5u);

    std::vector<Block> late;
    {
        BlockArena arena(BlockArena::kChunkBytes, &*spares);
        late = cut(arena, 2);
    }
    spares.reset();
    std::thread([&] { releaseAll(late); }).join();
}

TEST(BlockArenaSpares, AnArenaWithoutSparesFreesEachChunkWithItsLastBlock) {
    std::vector<Block> blocks;
    {
        BlockArena arena;
        blocks = cut(arena, 2);
        // Blocks freed while the arena still cuts from their chunk leave it in place.
        BlockArena::release(blocks.back().chunk);
        blocks.pop_back();
        Block b{};
        b.where = arena.allocate(8, b.chunk);
        EXPECT_EQ(b.chunk, blocks.back().chunk);
        blocks.push_back(b);
    }
    releaseAll(blocks);
}

}  // namespace
