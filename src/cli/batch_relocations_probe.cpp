// A program whose data is all relocations, linked and processed as the zelk program is: it checks
// that every pointer in its read-only and its writable data holds its target at start, already for
// its constructors, and that its RELRO pages are read-only again. It prints how many bytes of the
// packed table it applied itself and exits 0 when all holds; it prints what failed and exits 1
// otherwise.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <typeinfo>

#include "cli/batch_relocations.hpp"
#include "cli/probe_maps.hpp"

using zelk::app::probe::writable_mapping;

namespace {

// Text the tables point into, each entry at its own offset.
constexpr int kCount = 6000;
alignas(64) constexpr char kText[kCount + 1] = {};

struct Table {
  const char* at[kCount];
};

constexpr Table make_table() {
  Table t{};
  for (int i = 0; i < kCount; ++i) t.at[i] = kText + i;
  return t;
}

// Some 47 KB of pointers, each with its relative relocation: read-only after start (RELRO).
constinit const Table kReadOnly = make_table();
// The same in writable data.
constinit Table writable = make_table();

struct Shape {
  virtual ~Shape() = default;
  virtual int sides() const = 0;
};
struct Square final : Shape {
  int sides() const override { return 4; }
};
struct Triangle final : Shape {
  int sides() const override { return 3; }
};
int twice(int x) { return 2 * x; }
int thrice(int x) { return 3 * x; }
using Call = int (*)(int);
constinit const Call kCalls[] = {twice, thrice};

// Reads an entry without letting the compiler substitute the initialiser it knows.
const char* entry(const Table& table, int i) {
  return *static_cast<const char* const volatile*>(&table.at[i]);
}

int bad_entries(const Table& table) {
  int bad = 0;
  for (int i = 0; i < kCount; ++i)
    if (entry(table, i) != kText + i) ++bad;
  return bad;
}

// What a constructor saw of the tables: they must be relocated before any constructor runs.
struct AtStart {
  int read_only = bad_entries(kReadOnly);
  int writable_data = bad_entries(writable);
};
AtStart at_start;

}  // namespace

int main(int argc, char**) {
  int failed = 0;
  const auto report = [&](bool ok, const char* what) {
    if (!ok) {
      std::printf("failed: %s\n", what);
      ++failed;
    }
  };
  report(at_start.read_only == 0, "read-only pointers seen by a constructor");
  report(at_start.writable_data == 0, "writable pointers seen by a constructor");
  report(bad_entries(kReadOnly) == 0, "read-only pointers");
  report(bad_entries(writable) == 0, "writable pointers");
  writable.at[kCount - 1] = nullptr;
  report(entry(writable, kCount - 1) == nullptr, "writable data takes a write");

  Square square;
  Triangle triangle;
  const Shape* shapes[] = {&square, &triangle};
  const Shape* volatile pick = shapes[argc % 2];
  report(pick->sides() == (argc % 2 ? 3 : 4), "virtual call");
  int (*volatile call)(int) = kCalls[argc % 2];
  report(call(7) == (argc % 2 ? 21 : 14), "call through a table of functions");
  report(std::strcmp(typeid(*pick).name(), argc % 2 ? typeid(Triangle).name() : typeid(Square).name()) == 0,
         "type information");

  report(writable_mapping(&kReadOnly.at[kCount / 2]) == 0, "read-only data is read-only again");
  report(writable_mapping(&writable.at[kCount / 2]) == 1, "writable data is writable");

  std::printf("deferred %llu\n", static_cast<unsigned long long>(zelk::app::batch_relocations_deferred_bytes()));
  return failed == 0 ? 0 : 1;
}
