#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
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

// Where an arena takes its chunks: from the heap for a small document, from whole mapped
// regions for a large one. Both must behave alike.
class BlockArenaSpares : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(ChunksFrom, BlockArenaSpares,
                         ::testing::Values(BlockArena::kChunkBytes, BlockArena::kRegionBytes),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return info.param >= BlockArena::kRegionBytes ? "Regions" : "Heap";
                         });

// The chunks of a dropped document serve the next one; the spares keep no more than the
// largest document took, and what is freed after the spares are gone (on any thread) goes to
// the heap (the sanitizers' builds check that nothing is lost or freed twice).
TEST_P(BlockArenaSpares, ChunksOfADroppedDocumentServeTheNext) {
    std::optional<BlockArena::Spares> spares(std::in_place);
    std::vector<Block> first;
    {
        BlockArena arena(GetParam(), &*spares);
        first = cut(arena, 3);
    }
    EXPECT_EQ(spares->count(), 0u);  // all still in use
    const void* firstChunk = first.front().chunk;
    releaseAll(first);
    EXPECT_EQ(spares->count(), 3u);

    std::vector<Block> second;
    {
        BlockArena arena(GetParam(), &*spares);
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
        BlockArena arena(GetParam(), &*spares);
        late = cut(arena, 2);
    }
    spares.reset();
    std::thread([&] { releaseAll(late); }).join();
}

TEST_P(BlockArenaSpares, AnArenaWithoutSparesFreesEachChunkWithItsLastBlock) {
    std::vector<Block> blocks;
    {
        BlockArena arena(GetParam());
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

bool mapped(const void* address) {
    unsigned char resident = 0;
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{4095});
    errno = 0;
    return ::mincore(page, 1, &resident) == 0 || errno != ENOMEM;
}

bool within(const void* p, const char* base) {
    const auto* c = static_cast<const char*>(p);
    return c >= base && c < base + BlockArena::kRegionBytes;
}

constexpr std::size_t kChunksPerRegion = BlockArena::kRegionBytes / BlockArena::kChunkBytes;

// A large document's chunks lie side by side in a region and a new region begins when one is
// full. A region serves no other document while any block of it lives, whichever thread frees
// the others; once its last block goes, it serves the next.
TEST(BlockArenaRegions, ARegionServesTheNextDocumentOnlyOnceItsLastBlockIsGone) {
    std::vector<Block> blocks;
    {
        BlockArena arena(BlockArena::kRegionBytes);
        blocks = cut(arena, kChunksPerRegion + 1);
    }
    const auto* base = static_cast<const char*>(blocks.front().chunk);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % BlockArena::kRegionBytes, 0u);
    for (std::size_t i = 0; i < kChunksPerRegion; ++i)
        EXPECT_EQ(blocks[4 * i].chunk, base + i * BlockArena::kChunkBytes) << "chunk " << i;
    EXPECT_FALSE(within(blocks[4 * kChunksPerRegion].chunk, base));

    // All but one block of the first region go, on another thread.
    Block kept = blocks[4 * kChunksPerRegion - 1];
    std::vector<Block> others(blocks.begin(), blocks.begin() + 4 * kChunksPerRegion - 1);
    std::vector<Block> rest(blocks.begin() + 4 * kChunksPerRegion, blocks.end());
    std::thread([&] { releaseAll(others); }).join();
    std::memset(kept.where, 0xCD, 16);
    std::vector<Block> next;
    {
        BlockArena arena(BlockArena::kRegionBytes);
        next = cut(arena, kChunksPerRegion);
    }
    for (const Block& b : next) EXPECT_FALSE(within(b.chunk, base));
    EXPECT_EQ(static_cast<unsigned char*>(kept.where)[15], 0xCD);
    releaseAll(next);

    BlockArena::release(kept.chunk);
    std::vector<Block> after;
    {
        BlockArena arena(BlockArena::kRegionBytes);
        after = cut(arena, 1);
    }
    EXPECT_EQ(after.front().chunk, base);
    releaseAll(after);
    releaseAll(rest);
}

// Regions let go are kept for later documents, but only a few: the rest go back to the system.
TEST(BlockArenaRegions, OnlyAFewRegionsLetGoAreKept) {
    constexpr std::size_t regions = BlockArena::kMostKeptRegions + 8;
    std::vector<Block> blocks;
    {
        BlockArena arena(BlockArena::kRegionBytes);
        blocks = cut(arena, regions * kChunksPerRegion);
    }
    std::vector<const void*> bases;
    for (std::size_t i = 0; i < regions; ++i) bases.push_back(blocks[4 * i * kChunksPerRegion].chunk);
    releaseAll(blocks);
    std::size_t unmapped = 0;
    for (const void* b : bases) unmapped += mapped(b) ? 0 : 1;
    EXPECT_GE(unmapped, regions - BlockArena::kMostKeptRegions);
}

}  // namespace
