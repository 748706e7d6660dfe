// The program's data relocations, applied in one pass before any constructor runs.
//
// The program is position-independent, so every pointer in its data (vtables, OpenSSL's and
// ICU's tables, the parsers' name arrays, our command tables) is relocated at each start. The
// loader writes them one word at a time, and the first write to each page takes a copy-on-write
// fault of its own: close to two hundred faults, the largest part of a start. After the link,
// cmake/batch_relocations.py points the loader at a packed (DT_RELR) table of its own, in the
// record below, that holds only the relocations of the init, fini and preinit arrays, and tells
// this function, which runs from .preinit_array, where the program's whole table lies. The
// function asks the kernel for the pages the rest writes, and for .bss, with one call per run of
// pages (MADV_POPULATE_WRITE), applies the relocations and puts the read-only protection back on
// the RELRO pages.
//
// Until the tool has run, the record below holds zeroes and this does nothing: the loader then
// applies every relocation itself, so a program left unprocessed is slower, never wrong.
//
// A library whose data most commands never read (OpenSSL's tables, some ninety pages) can be left
// out of the pass: the tool is then given the link's map, finds the library's data among the
// relocations and records its ranges below, but only when every reference from the rest of the
// program into the library goes through an entry of cmake/deferred_entries.py. Each entry tests
// `zelk_deferred_relocations_ready` and, the first time, calls zelk_relocate_deferred() here, which
// applies the ranges' relocations under a lock before the library runs; the library's own code is
// reached no other way (its start-up code reads no relocated word, which the tool cannot see and
// the probe programs check).
//
// Nothing before .preinit_array reads this data: the loader reads only the dynamic section and
// the arrays, and the libraries' own initialisers run after it. The function uses no relocated
// word itself (it reaches its record and the table relative to the program counter) and calls
// the kernel directly, since libc's entry points are reached through the relocated GOT.

#include "cli/batch_relocations.hpp"
#include "cli/entry_registers.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__linux__)

namespace {

struct BatchRecord {
  char magic[16];
  // The program's whole packed table, as an address in the file's layout, and its length in
  // bytes; the relocations below `applied_below` are the loader's.
  std::uint64_t relr;
  std::uint64_t relr_size;
  std::uint64_t applied_below;
  // The RELRO pages that hold deferred relocations, which the loader has made read-only.
  std::uint64_t relro_begin;
  std::uint64_t relro_end;
  // The runs of writable pages faulted in before the relocations are applied: the pages they
  // write and the zero-filled ones (.bss) the constructors write next.
  std::uint64_t run_count;
  std::uint64_t runs[32][2];
  // The table the loader is given instead: the arrays' relocations alone.
  std::uint64_t loader_table[64];
  // The ranges whose relocations wait for the first entry into their library, ascending, and the
  // RELRO pages among them.
  std::uint64_t deferred_count;
  std::uint64_t deferred_relro_begin;
  std::uint64_t deferred_relro_end;
  std::uint64_t deferred[32][2];
};

}  // namespace

// The tool finds this record by its magic and fills in the rest; volatile keeps the compiler from
// folding the zeroes it was built with.
extern "C" {
[[gnu::used, gnu::aligned(8)]] const volatile BatchRecord zelk_batch_relocations_record = {
    {'z', 'e', 'l', 'k', '-', 'b', 'a', 't', 'c', 'h', '-', 'r', 'e', 'l', 'r', '\0'}, 0, 0, 0, 0, 0, 0, {}, {}, 0, 0, 0,
    {}};
extern const char __ehdr_start[] __attribute__((visibility("hidden")));
// 1 once the deferred ranges are relocated (or when there are none): the entries' fast path.
[[gnu::visibility("hidden")]] unsigned char zelk_deferred_relocations_ready = 0;
}

namespace {

constexpr long kMprotect = 10;
constexpr long kMadvise = 28;
constexpr long kWrite = 1;
constexpr long kExitGroup = 231;
constexpr long kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
constexpr long kRead = 1;
constexpr long kReadWrite = 3;
constexpr std::uintptr_t kPage = 4096;

[[gnu::always_inline]] inline long sys(long n, long a, long b, long c) {
  long r;
  asm volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return r;
}

[[noreturn, gnu::noinline]] void fail() {
  static const char kMessage[] = "zelk: cannot make its data writable to relocate it\n";
  sys(kWrite, 2, reinterpret_cast<long>(kMessage), sizeof kMessage - 1);
  sys(kExitGroup, 127, 0, 0);
  __builtin_unreachable();
}

// The deferred ranges as addresses, read once from the record.
struct Ranges {
  std::uintptr_t at[32][2];
  std::uint64_t count;
};

[[gnu::always_inline]] inline void read_ranges(Ranges& r, std::uintptr_t base) {
  r.count = zelk_batch_relocations_record.deferred_count;
  if (r.count > 32) r.count = 32;
  for (std::uint64_t i = 0; i < r.count; ++i) {
    r.at[i][0] = base + zelk_batch_relocations_record.deferred[i][0];
    r.at[i][1] = base + zelk_batch_relocations_record.deferred[i][1];
  }
}

// Adds `base` to every word the packed table names at or above `from`: those outside the deferred
// ranges, or with `deferred` those inside them. The table is in ascending order, so one cursor walks
// the ranges; a bitmap word whose 63 words all lie on the other side is passed over whole, and one
// whose words all lie on this side is applied without a test per word.
[[gnu::always_inline]] inline void apply(const std::uint64_t* entry, const std::uint64_t* end, std::uintptr_t base,
                                         std::uintptr_t from, const Ranges& ranges, bool deferred) {
  std::uint64_t range = 0;
  std::uintptr_t where = 0;
  // Moves the cursor to the first range that ends past `at`.
  const auto seek = [&](std::uintptr_t at) {
    while (range < ranges.count && at >= ranges.at[range][1]) ++range;
  };
  const auto relocate = [&](std::uintptr_t at) {
    if (at < from) return;
    seek(at);
    const bool inside = range < ranges.count && at >= ranges.at[range][0];
    if (inside == deferred) *reinterpret_cast<std::uintptr_t*>(at) += base;
  };
  for (; entry != end; ++entry) {
    const std::uint64_t word = *entry;
    if ((word & 1) == 0) {
      where = base + word;
      relocate(where);
      where += 8;
    } else {
      const std::uintptr_t last = where + 62 * 8;
      seek(where);
      const bool none_inside = range == ranges.count || last < ranges.at[range][0];
      const bool all_inside = range < ranges.count && where >= ranges.at[range][0] && last < ranges.at[range][1];
      if (where >= from && (deferred ? none_inside : all_inside)) {
        where += 63 * 8;
        continue;
      }
      if (where >= from && (deferred ? all_inside : none_inside)) {
        for (std::uint64_t bits = word >> 1; bits != 0; bits &= bits - 1)
          *reinterpret_cast<std::uintptr_t*>(where + 8 * static_cast<std::uintptr_t>(__builtin_ctzll(bits))) += base;
      } else {
        for (std::uint64_t bits = word >> 1; bits != 0; bits &= bits - 1)
          relocate(where + 8 * static_cast<std::uintptr_t>(__builtin_ctzll(bits)));
      }
      where += 63 * 8;
    }
  }
}

__attribute__((no_sanitize("address", "undefined"))) void apply_batch_relocations(int, char**, char**) {
  const std::uint64_t size = zelk_batch_relocations_record.relr_size;
  if (size == 0) return;
  const auto base = reinterpret_cast<std::uintptr_t>(__ehdr_start);
  const auto* table = reinterpret_cast<const std::uint64_t*>(base + zelk_batch_relocations_record.relr);
  const auto* end = table + size / 8;
  const std::uintptr_t applied_below = base + zelk_batch_relocations_record.applied_below;
  const std::uintptr_t relro_begin = base + zelk_batch_relocations_record.relro_begin;
  const std::uintptr_t relro_end = base + zelk_batch_relocations_record.relro_end;

  if (relro_end > relro_begin &&
      sys(kMprotect, static_cast<long>(relro_begin), static_cast<long>(relro_end - relro_begin), kReadWrite) != 0)
    fail();
  // One call per run faults its pages in. A kernel without MADV_POPULATE_WRITE refuses it, and
  // the writes then fault page by page.
  const std::uint64_t runs = zelk_batch_relocations_record.run_count;
  for (std::uint64_t i = 0; i < runs && i < 32; ++i) {
    const std::uintptr_t begin = base + zelk_batch_relocations_record.runs[i][0];
    const std::uintptr_t end_of_run = base + zelk_batch_relocations_record.runs[i][1];
    sys(kMadvise, static_cast<long>(begin), static_cast<long>(end_of_run - begin), kPopulateWrite);
  }
  Ranges ranges;
  read_ranges(ranges, base);
  apply(table, end, base, applied_below, ranges, false);
  if (relro_end > relro_begin &&
      sys(kMprotect, static_cast<long>(relro_begin), static_cast<long>(relro_end - relro_begin), kRead) != 0)
    fail();
}

pthread_mutex_t deferred_lock = PTHREAD_MUTEX_INITIALIZER;

// The first entry into a deferred library: its pages faulted in per range, its relocations applied,
// its RELRO pages read-only again. Threads entering at once wait on the lock; the flag is set last.
__attribute__((no_sanitize("address", "undefined"))) void relocate_deferred_locked() {
  const std::uint64_t ranges = zelk_batch_relocations_record.deferred_count;
  const std::uint64_t size = zelk_batch_relocations_record.relr_size;
  if (ranges == 0 || size == 0) return;
  const auto base = reinterpret_cast<std::uintptr_t>(__ehdr_start);
  const auto* table = reinterpret_cast<const std::uint64_t*>(base + zelk_batch_relocations_record.relr);
  const std::uintptr_t relro_begin = base + zelk_batch_relocations_record.deferred_relro_begin;
  const std::uintptr_t relro_end = base + zelk_batch_relocations_record.deferred_relro_end;
  if (relro_end > relro_begin &&
      sys(kMprotect, static_cast<long>(relro_begin), static_cast<long>(relro_end - relro_begin), kReadWrite) != 0)
    fail();
  Ranges deferred;
  read_ranges(deferred, base);
  for (std::uint64_t i = 0; i < deferred.count; ++i) {
    const std::uintptr_t begin = deferred.at[i][0] & ~(kPage - 1);
    const std::uintptr_t end_of_range = (deferred.at[i][1] + kPage - 1) & ~(kPage - 1);
    sys(kMadvise, static_cast<long>(begin), static_cast<long>(end_of_range - begin), kPopulateWrite);
  }
  apply(table, table + size / 8, base, base + zelk_batch_relocations_record.applied_below, deferred, true);
  if (relro_end > relro_begin &&
      sys(kMprotect, static_cast<long>(relro_begin), static_cast<long>(relro_end - relro_begin), kRead) != 0)
    fail();
}

}  // namespace

extern "C" [[gnu::visibility("hidden")]] void zelk_relocate_deferred() {
  pthread_mutex_lock(&deferred_lock);
  if (__atomic_load_n(&zelk_deferred_relocations_ready, __ATOMIC_ACQUIRE) == 0) {
    relocate_deferred_locked();
    __atomic_store_n(&zelk_deferred_relocations_ready, 1, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&deferred_lock);
}

// The entries' slow path: the target in r11 and the call's arguments in their registers as the
// caller left them (integer, vector and the vector count of a variadic call), the stack as at the
// call. They are kept across the relocation, then the call goes on to its target.
asm("  .pushsection .text\n"
    "  .globl zelk_deferred_entry_slow\n"
    "  .hidden zelk_deferred_entry_slow\n"
    "  .type zelk_deferred_entry_slow, @function\n"
    "zelk_deferred_entry_slow:\n"
    ZELK_ENTRY_KEEP_ARGUMENTS
    "  call zelk_relocate_deferred\n"
    ZELK_ENTRY_RESTORE_ARGUMENTS
    "  jmp *%r11\n"
    "  .size zelk_deferred_entry_slow, .-zelk_deferred_entry_slow\n"
    "  .popsection\n");

std::uint64_t zelk::app::batch_relocations_deferred_bytes() { return zelk_batch_relocations_record.relr_size; }

std::uint64_t zelk::app::batch_relocations_waiting_ranges() {
  return __atomic_load_n(&zelk_deferred_relocations_ready, __ATOMIC_ACQUIRE) != 0
             ? 0
             : zelk_batch_relocations_record.deferred_count;
}

namespace {

// The loader relocates this entry itself: it lies in the arrays the tool leaves to it.
[[gnu::used, gnu::section(".preinit_array")]] void (*const zelk_batch_relocations_entry)(int, char**, char**) =
    apply_batch_relocations;

}  // namespace

#else

std::uint64_t zelk::app::batch_relocations_deferred_bytes() { return 0; }
std::uint64_t zelk::app::batch_relocations_waiting_ranges() { return 0; }

#endif
