#include "code/parser/parse_arena.hpp"

#include <sys/mman.h>
#include <tree_sitter/api.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk::parser::parse_arena {
namespace {

// Address space only: pages are faulted in as blocks are cut, and a parse
// that would need more takes the rest from the heap.
constexpr std::size_t kReserve = std::size_t{1} << 30;

// Each block starts with its size class, in the 8 bytes before what the
// caller gets; blocks are multiples of 16 bytes cut from 8 bytes past a page,
// so every pointer handed out is aligned to 16, as malloc's are.
constexpr std::size_t kHeader = 8;

// Sizes of blocks, header included: 16 to 1024 in steps of 16, then four
// steps to each doubling, up to the whole reserve.
constexpr std::uint32_t kSmall = 64;
constexpr std::uint32_t kClasses = kSmall + 4 * 20;

constexpr std::size_t class_size(std::uint32_t c) {
  if (c < kSmall) return (std::size_t{c} + 1) * 16;
  const std::uint32_t k = (c - kSmall) / 4 + 10;
  const std::uint32_t q = (c - kSmall) % 4 + 1;
  return (std::size_t{1} << k) + q * (std::size_t{1} << (k - 2));
}

// The smallest class that holds `total` bytes (at least 1).
inline std::uint32_t class_of(std::size_t total) {
  if (total <= 1024) return static_cast<std::uint32_t>((total + 15) / 16) - 1;
  const auto k = static_cast<std::uint32_t>(63 - __builtin_clzll(total - 1));  // 2^k < total <= 2^(k+1)
  const std::size_t step = std::size_t{1} << (k - 2);
  const auto q = static_cast<std::uint32_t>((total - (std::size_t{1} << k) + step - 1) / step);
  return kSmall + (k - 10) * 4 + q - 1;
}

// The blocks alive on each page of a range, counted at its start: a page
// with none holds nothing but freed blocks.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kCounts = kReserve / kPage * sizeof(std::uint16_t);

// Pages left with no block alive by frees out of a parse (the tree's, as the
// walk goes over it) go back this many at a time, in as few calls as their
// runs take.
constexpr std::size_t kZapBatch = 256;

static_assert(class_size(kSmall - 1) == 1024 && class_size(kSmall) == 1280 && class_size(kSmall + 3) == 2048);
static_assert(class_size(kClasses - 1) == kReserve);

// The ranges of every thread's arena, so that a block freed on another thread
// than its own goes back to none of the heaps. Counted there, it is reused
// by nobody until its arena's release.
struct Range {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::size_t> remote_frees{0};
};
constexpr std::size_t kRanges = 64;
std::array<Range, kRanges> g_ranges;
std::atomic<std::size_t> g_ranges_used{0};  // slots below this may be taken

// A thread's arena; zero until the thread first asks for one.
struct Arena {
  std::uintptr_t base, end;  // the reserved range, 0 and 0 without one
  std::uint16_t* counts;     // by page of the range
  char* first;               // where blocks begin, after the counts
  char* top;                 // where the next block is cut
  char* high;                // the highest top since the last release
  std::size_t zero_pages, zero_lo, zero_hi;  // pages left with none alive, and their bounds, since the last zap
  std::size_t live;          // blocks handed out and not freed on this thread
  std::size_t slot;
  bool on, tried;
  void* free[kClasses];  // blocks freed on this thread, by class, linked through their first word
};
thread_local Arena t_arena;

[[noreturn]] void out_of_memory(const char* what, std::size_t size) {
  std::fprintf(stderr, "tree-sitter failed to %s %zu bytes\n", what, size);
  std::abort();
}

bool reserve(Arena& a) {
  a.tried = true;
  void* range = mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) return false;
  const auto base = reinterpret_cast<std::uintptr_t>(range);
  for (std::size_t i = 0; i < kRanges; ++i) {
    std::uintptr_t none = 0;
    if (!g_ranges[i].base.compare_exchange_strong(none, base, std::memory_order_acq_rel)) continue;
    std::size_t used = g_ranges_used.load(std::memory_order_relaxed);
    while (used < i + 1 && !g_ranges_used.compare_exchange_weak(used, i + 1, std::memory_order_release)) {
    }
    a.base = base;
    a.end = base + kReserve;
    a.counts = static_cast<std::uint16_t*>(range);
    a.first = static_cast<char*>(range) + kCounts + kHeader;
    a.top = a.high = a.first;
    a.slot = i;
    return true;
  }
  munmap(range, kReserve);
  return false;
}

inline bool in(const Arena& a, std::uintptr_t p) { return p - a.base < a.end - a.base; }

inline std::uint32_t class_at(void* p) {
  std::uint64_t head;
  std::memcpy(&head, static_cast<char*>(p) - kHeader, sizeof head);
  return static_cast<std::uint32_t>(head);
}

inline std::size_t page_of(const Arena& a, const char* at) {
  return (reinterpret_cast<std::uintptr_t>(at) - a.base) / kPage;
}

// Hands back the runs of pages with no block alive between the lowest and
// the highest page left without one since the last zap. A freed block on
// such a page may still be on its class's list: its link then reads as
// zero, and the list ends there.
void zap(Arena& a) {
  char* const start = reinterpret_cast<char*>(a.base);
  std::size_t pg = a.zero_lo;
  while (pg <= a.zero_hi) {
    if (a.counts[pg] != 0) {
      ++pg;
      continue;
    }
    const std::size_t run = pg;
    while (pg <= a.zero_hi && a.counts[pg] == 0) ++pg;
    madvise(start + run * kPage, (pg - run) * kPage, MADV_DONTNEED);
  }
  a.zero_pages = 0;
}

// A block of `n` bytes from the arena, or null when it has no room for it.
// Memory cut from the top is still zero: pages go back whole.
inline void* take(Arena& a, std::size_t n, bool zero) {
  if (n > kReserve) return nullptr;
  const std::uint32_t c = class_of(n + kHeader);
  if (c >= kClasses) return nullptr;
  const std::size_t size = class_size(c);
  char* block;
  if (void* p = a.free[c]) {
    std::memcpy(&a.free[c], p, sizeof(void*));
    if (zero) std::memset(p, 0, n);
    block = static_cast<char*>(p) - kHeader;
  } else {
    if (size > a.end - reinterpret_cast<std::uintptr_t>(a.top)) return nullptr;
    block = a.top;
    a.top += size;
    if (a.top > a.high) a.high = a.top;
  }
  // Written again for a block taken from a list: its page may have been
  // handed back since it was freed.
  const std::uint64_t head = c;
  std::memcpy(block, &head, sizeof head);
  for (std::size_t pg = page_of(a, block), last = page_of(a, block + size - 1); pg <= last; ++pg) ++a.counts[pg];
  ++a.live;
  return block + kHeader;
}

inline void give(Arena& a, void* p) {
  const std::uint32_t c = class_at(p);
  char* const block = static_cast<char*>(p) - kHeader;
  const std::size_t first = page_of(a, block), last = page_of(a, block + class_size(c) - 1);
  --a.live;
  if (a.on) {
    // In a parse, the block is taken again for its size.
    for (std::size_t pg = first; pg <= last; ++pg) --a.counts[pg];
    std::memcpy(p, &a.free[c], sizeof(void*));
    a.free[c] = p;
    return;
  }
  // Out of one nothing takes it again, and its pages go back once none of
  // their blocks is alive.
  for (std::size_t pg = first; pg <= last; ++pg) {
    if (--a.counts[pg] != 0) continue;
    if (a.zero_pages == 0 || pg < a.zero_lo) a.zero_lo = pg;
    if (a.zero_pages == 0 || pg > a.zero_hi) a.zero_hi = pg;
    ++a.zero_pages;
  }
  if (a.zero_pages >= kZapBatch) zap(a);
}

// The range of another thread's arena that holds `p`, if any.
Range* owner_of(std::uintptr_t p) {
  const std::size_t used = g_ranges_used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    const std::uintptr_t base = g_ranges[i].base.load(std::memory_order_acquire);
    if (base != 0 && p - base < kReserve) return &g_ranges[i];
  }
  return nullptr;
}

void* arena_malloc(std::size_t n) {
  Arena& a = t_arena;
  if (a.on)
    if (void* p = take(a, n, false)) return p;
  void* p = std::malloc(n);
  if (!p && n > 0) out_of_memory("allocate", n);
  return p;
}

void* arena_calloc(std::size_t count, std::size_t size) {
  Arena& a = t_arena;
  if (a.on && (size == 0 || count <= SIZE_MAX / size))
    if (void* p = take(a, count * size, true)) return p;
  void* p = std::calloc(count, size);
  if (!p && count > 0 && size > 0) out_of_memory("allocate", count * size);
  return p;
}

void arena_free(void* p) {
  if (!p) return;
  Arena& a = t_arena;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  if (in(a, at)) {
    give(a, p);
    return;
  }
  if (g_ranges_used.load(std::memory_order_relaxed) != 0) {
    if (Range* r = owner_of(at)) {
      r->remote_frees.fetch_add(1, std::memory_order_release);
      return;
    }
  }
  std::free(p);
}

void* arena_realloc(void* p, std::size_t n) {
  if (!p) return arena_malloc(n);
  Arena& a = t_arena;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const bool mine = in(a, at);
  Range* other = mine || g_ranges_used.load(std::memory_order_relaxed) == 0 ? nullptr : owner_of(at);
  if (!mine && !other) {
    void* q = std::realloc(p, n);
    if (!q && n > 0) out_of_memory("reallocate", n);
    return q;
  }
  const std::size_t room = class_size(class_at(p)) - kHeader;
  if (mine && n <= room) return p;
  void* q = arena_malloc(n);
  std::memcpy(q, p, n < room ? n : room);
  if (mine)
    give(a, p);
  else
    other->remote_frees.fetch_add(1, std::memory_order_release);
  return q;
}

// tree-sitter's allocator is set before main, while the process has one
// thread and no tree yet.
const bool kInstalled = [] {
  ts_set_allocator(arena_malloc, arena_calloc, arena_realloc, arena_free);
  return true;
}();

}  // namespace

Scope::Scope(bool on) : was_(t_arena.on) {
  Arena& a = t_arena;
  if (on && !a.base && !a.tried) reserve(a);
  a.on = on && a.base != 0;
}

Scope::~Scope() { t_arena.on = was_; }

bool release() {
  Arena& a = t_arena;
  if (!a.base) return true;
  std::atomic<std::size_t>& remote = g_ranges[a.slot].remote_frees;
  const std::size_t freed_elsewhere = remote.load(std::memory_order_acquire);
  if (a.live != freed_elsewhere) return false;
  // Nothing of the arena is alive, so no other thread frees into it now.
  // The counts go back with the pages, as zeros.
  char* const start = reinterpret_cast<char*>(a.base);
  if (a.high > a.first) madvise(start, static_cast<std::size_t>(a.high - start), MADV_DONTNEED);
  a.top = a.high = a.first;
  a.live = 0;
  a.zero_pages = 0;
  std::memset(a.free, 0, sizeof a.free);
  remote.store(0, std::memory_order_relaxed);
  return true;
}

void close() {
  Arena& a = t_arena;
  if (!a.base || !release()) return;
  munmap(reinterpret_cast<void*>(a.base), kReserve);
  g_ranges[a.slot].base.store(0, std::memory_order_release);
  a = Arena{};
}

std::size_t live_blocks() {
  const Arena& a = t_arena;
  if (!a.base) return 0;
  return a.live - g_ranges[a.slot].remote_frees.load(std::memory_order_acquire);
}

std::size_t bytes_used() {
  const Arena& a = t_arena;
  return a.base ? static_cast<std::size_t>(a.top - a.first) : 0;
}

}  // namespace zelk::parser::parse_arena
