// tree-sitter's memory in a thread's arena: blocks of every size, where each
// block goes back, when the arena can be handed back, and a parse in it that
// gives what a parse in the heap gives.

#include "code/parser/parse_arena.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "code/parser/semantic_parser.hpp"
#include "test_support.hpp"

// tree-sitter's allocator, as its runtime and the grammars call it.
extern "C" {
extern void* (*ts_current_malloc)(std::size_t);
extern void* (*ts_current_calloc)(std::size_t, std::size_t);
extern void* (*ts_current_realloc)(void*, std::size_t);
extern void (*ts_current_free)(void*);
}

namespace {

namespace arena = zelk::parser::parse_arena;
namespace stdfs = std::filesystem;

class ParseArena : public ::testing::Test {
 protected:
  void TearDown() override { arena::close(); }
};

void fill(void* p, std::size_t n, unsigned char seed) {
  auto* b = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
}

bool filled(const void* p, std::size_t n, unsigned char seed) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  return true;
}

TEST_F(ParseArena, BlocksOfEverySizeAreAlignedApartAndKeepWhatIsWritten) {
  // The edges of the classes: 16-byte steps to 1024 with the header inside,
  // then four steps to each doubling.
  const std::vector<std::size_t> sizes = {0, 1, 8, 9, 24, 1015, 1016, 1017, 1272, 1273, 2040, 2041, 5000, 70000,
                                          1 << 20};
  const arena::Scope scope(true);
  std::vector<std::pair<void*, std::size_t>> blocks;
  std::size_t used = arena::bytes_used();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    void* p = ts_current_malloc(sizes[i]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << sizes[i];
    EXPECT_GE(arena::bytes_used(), used + sizes[i]) << sizes[i];
    used = arena::bytes_used();
    fill(p, sizes[i], static_cast<unsigned char>(i));
    blocks.emplace_back(p, sizes[i]);
  }
  EXPECT_EQ(arena::live_blocks(), sizes.size());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    EXPECT_TRUE(filled(blocks[i].first, blocks[i].second, static_cast<unsigned char>(i))) << sizes[i];
  // Grown past its class and shrunk again, a block keeps what it held.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto& [p, n] = blocks[i];
    p = ts_current_realloc(p, n * 3 + 5);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(filled(p, n, static_cast<unsigned char>(i))) << sizes[i];
    p = ts_current_realloc(p, n / 2);
    EXPECT_TRUE(filled(p, n / 2, static_cast<unsigned char>(i))) << sizes[i];
  }
  EXPECT_EQ(arena::live_blocks(), sizes.size());
  // A freed block is taken again for its size; calloc clears what it held.
  void* dirty = ts_current_malloc(200);
  std::memset(dirty, 0xab, 200);
  ts_current_free(dirty);
  auto* zero = static_cast<unsigned char*>(ts_current_calloc(25, 8));
  EXPECT_EQ(static_cast<void*>(zero), dirty);
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(zero[i], 0) << i;
  ts_current_free(zero);
  for (auto& [p, n] : blocks) ts_current_free(p);
  EXPECT_EQ(arena::live_blocks(), 0u);
}

TEST_F(ParseArena, HandedBackOnlyOnceNothingInItIsAlive) {
  void* a;
  void* b;
  {
    const arena::Scope scope(true);
    a = ts_current_malloc(100);
    b = ts_current_malloc(3000);
  }
  // Out of the scope, blocks still go back where they came from.
  EXPECT_FALSE(arena::release());
  ts_current_free(a);
  EXPECT_FALSE(arena::release());
  EXPECT_GT(arena::bytes_used(), 3000u);
  ts_current_free(b);
  EXPECT_TRUE(arena::release());
  EXPECT_EQ(arena::bytes_used(), 0u);
  // After the release the arena starts again from its beginning, with
  // memory that reads as zero and no freed block left to take.
  const arena::Scope scope(true);
  auto* again = static_cast<unsigned char*>(ts_current_malloc(3000));
  EXPECT_EQ(static_cast<void*>(again), a);
  for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(again[i], 0) << i;
  ts_current_free(again);
}

// Whether the page that holds `p` is in memory.
bool resident(const void* p) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char in = 0;
  EXPECT_EQ(mincore(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) / page * page), 1, &in), 0);
  return (in & 1) != 0;
}

TEST_F(ParseArena, PagesFreedOutOfAParseGoBackWhileTheirNeighboursLive) {
  // A tree's blocks, one of them lying across two pages, freed as a walk
  // frees them once the parse is over; some stay alive.
  std::vector<void*> blocks;
  {
    const arena::Scope scope(true);
    for (int i = 0; i < 4000; ++i) {
      blocks.push_back(ts_current_malloc(1000));
      fill(blocks.back(), 1000, static_cast<unsigned char>(i));
    }
  }
  const std::vector<int> kept = {4, 1500, 3999};  // the first lies across two pages
  for (int i = 0; i < 4000; ++i)
    if (std::find(kept.begin(), kept.end(), i) == kept.end()) ts_current_free(blocks[i]);
  EXPECT_EQ(arena::live_blocks(), kept.size());
  EXPECT_FALSE(resident(blocks[700]));
  EXPECT_FALSE(resident(blocks[2500]));
  for (int i : kept) {
    EXPECT_TRUE(filled(blocks[i], 1000, static_cast<unsigned char>(i))) << i;
    EXPECT_TRUE(resident(blocks[i]));
  }
  // The lists of freed blocks of a parse may end early on a page gone back,
  // and what is taken from them is whole.
  {
    const arena::Scope scope(true);
    void* again = ts_current_malloc(1000);
    fill(again, 1000, 77);
    EXPECT_TRUE(filled(again, 1000, 77));
    ts_current_free(again);
  }
  for (int i : kept) ts_current_free(blocks[i]);
  EXPECT_TRUE(arena::release());
}

TEST_F(ParseArena, BlocksAskedForOutsideAScopeStayInTheHeap) {
  void* heap = ts_current_malloc(64);
  fill(heap, 64, 3);
  {
    const arena::Scope on(true);
    {
      const arena::Scope off(false);
      void* also_heap = ts_current_malloc(64);
      EXPECT_EQ(arena::bytes_used(), 0u);
      ts_current_free(also_heap);
    }
    // A heap block grown inside the scope stays in the heap, and is freed there.
    heap = ts_current_realloc(heap, 100000);
    EXPECT_TRUE(filled(heap, 64, 3));
    EXPECT_EQ(arena::bytes_used(), 0u);
    ts_current_free(heap);
    void* in_arena = ts_current_malloc(64);
    EXPECT_EQ(arena::live_blocks(), 1u);
    ts_current_free(in_arena);
  }
  EXPECT_EQ(arena::live_blocks(), 0u);
}

TEST_F(ParseArena, ABlockFreedOnAnotherThreadIsCountedThere) {
  void* freed;
  void* grown;
  {
    const arena::Scope scope(true);
    freed = ts_current_malloc(48);
    grown = ts_current_malloc(48);
    fill(grown, 48, 9);
  }
  EXPECT_EQ(arena::live_blocks(), 2u);
  bool kept = false;
  std::thread([&] {
    ts_current_free(freed);
    // Grown on a thread without an arena, it moves to the heap.
    grown = ts_current_realloc(grown, 4096);
    kept = filled(grown, 48, 9);
  }).join();
  EXPECT_TRUE(kept);
  EXPECT_EQ(arena::live_blocks(), 0u);
  EXPECT_TRUE(arena::release());
  ts_current_free(grown);
}

TEST_F(ParseArena, AParseInTheArenaFindsWhatAParseInTheHeapFinds) {
  const char* root = std::getenv("ZELK_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const stdfs::path dir = stdfs::path(root) / "src/code/parser/tests/fixtures";
  auto in_heap = zelk::parser::SemanticParser::create();
  auto in_arena = zelk::parser::SemanticParser::create();
  ASSERT_TRUE(in_heap && in_arena);
  in_arena->parse_in_arena(true);
  std::size_t files = 0;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string().substr(1);
    if (!zelk::parser::SemanticParser::supports_extension(ext)) continue;
    const std::string text = zelk::parser::testing::read_text(entry.path());
    auto want = in_heap->parse_file(text, ext);
    auto got = in_arena->parse_file(text, ext);
    ASSERT_TRUE(want && got) << entry.path();
    EXPECT_EQ(*got, *want) << entry.path();
    EXPECT_GT(arena::bytes_used(), 0u) << entry.path();
    // The tree is freed; what is left alive is the parser's own.
    ASSERT_TRUE(in_arena->give_back_arena()) << entry.path();
    EXPECT_EQ(arena::bytes_used(), 0u);
    ++files;
  }
  EXPECT_GE(files, 8u);
}

}  // namespace
