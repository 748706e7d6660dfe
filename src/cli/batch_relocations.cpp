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
// Nothing before .preinit_array reads this data: the loader reads only the dynamic section and
// the arrays, and the libraries' own initialisers run after it. The function uses no relocated
// word itself (it reaches its record and the table relative to the program counter) and calls
// the kernel directly, since libc's entry points are reached through the relocated GOT.

#include "cli/batch_relocations.hpp"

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
};

}  // namespace

// The tool finds this record by its magic and fills in the rest; volatile keeps the compiler from
// folding the zeroes it was built with.
extern "C" {
[[gnu::used, gnu::aligned(8)]] const volatile BatchRecord zelk_batch_relocations_record = {
    {'z', 'e', 'l', 'k', '-', 'b', 'a', 't', 'c', 'h', '-', 'r', 'e', 'l', 'r', '\0'}, 0, 0, 0, 0, 0, 0, {}, {}};
extern const char __ehdr_start[] __attribute__((visibility("hidden")));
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

// Adds `base` to every word the packed table names at or above `from`.
[[gnu::always_inline]] inline void apply(const std::uint64_t* entry, const std::uint64_t* end, std::uintptr_t base,
                                         std::uintptr_t from) {
  std::uintptr_t where = 0;
  const auto relocate = [&](std::uintptr_t at) {
    if (at >= from) *reinterpret_cast<std::uintptr_t*>(at) += base;
  };
  for (; entry != end; ++entry) {
    const std::uint64_t word = *entry;
    if ((word & 1) == 0) {
      where = base + word;
      relocate(where);
      where += 8;
    } else {
      for (std::uint64_t bits = word >> 1; bits != 0; bits &= bits - 1)
        relocate(where + 8 * static_cast<std::uintptr_t>(__builtin_ctzll(bits)));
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
  apply(table, end, base, applied_below);
  if (relro_end > relro_begin &&
      sys(kMprotect, static_cast<long>(relro_begin), static_cast<long>(relro_end - relro_begin), kRead) != 0)
    fail();
}

}  // namespace

std::uint64_t zelk::app::batch_relocations_deferred_bytes() { return zelk_batch_relocations_record.relr_size; }

namespace {

// The loader relocates this entry itself: it lies in the arrays the tool leaves to it.
[[gnu::used, gnu::section(".preinit_array")]] void (*const zelk_batch_relocations_entry)(int, char**, char**) =
    apply_batch_relocations;

}  // namespace

#else

std::uint64_t zelk::app::batch_relocations_deferred_bytes() { return 0; }

#endif
