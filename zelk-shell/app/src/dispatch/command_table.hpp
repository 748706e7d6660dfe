#pragma once
// The names the page may invoke, each with its kind and the area that owns
// its body. The table is constant data; the lookup neither allocates nor
// hashes.

#include <array>
#include <cstdint>
#include <string_view>

namespace zelk_shell::dispatch {

enum class Kind : std::uint8_t {
  async,  // runs as a task on the runtime; the dispatcher returns at once
  sync,   // runs and answers on the event-loop thread before dispatch returns
};

struct Owner {
  int number;
  std::string_view name;
};

struct CommandEntry {
  std::string_view name;
  Kind kind;
  int owner;
};

inline constexpr std::size_t kCommandCount = 820;
inline constexpr std::size_t kMinNameLength = 7;
inline constexpr std::size_t kMaxNameLength = 37;

// Sorted by (length, name).
extern const std::array<CommandEntry, kCommandCount> kCommands;
extern const std::array<Owner, 43> kOwners;

// The entry with exactly this name (bytes, case-sensitive, whole length), or
// nullptr. Only names of the request's length are compared.
const CommandEntry* find_command(std::string_view name) noexcept;

// The owner's name ("Task tracker"); "" for a number that owns nothing.
std::string_view owner_name(int number) noexcept;

}  // namespace zelk_shell::dispatch
