#pragma once
// One member's share of a box that several people run runners on: the CPU,
// memory, swap, file-size and task caps written into the runner's unit when
// an install asks for `auto`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::runner_limits {

inline constexpr std::uint64_t kMiB = 1024ull * 1024;
inline constexpr std::uint64_t kGiB = 1024ull * kMiB;

struct Limits {
  std::string cpu_quota;        // "175%"
  std::string memory_max;       // "3584M"
  std::string memory_swap_max;  // "3584M", or "0" without swap
  std::uint64_t fsize_bytes = 0;
  std::uint32_t tasks_max = 0;
  bool no_swap = false;
};

// What the share is worked out from.
struct Box {
  std::uint64_t memory = 0;  // bytes
  std::uint64_t swap = 0;    // bytes
  std::uint64_t cpus = 1;
  std::uint64_t disk = 0;    // bytes of the file system holding the home directory
  std::uint32_t members = 1;
};

// Where the box is read from; tests point these at fixtures.
struct Sources {
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path passwd = "/etc/passwd";
};

// A `/proc/meminfo` field ("MemTotal:") in bytes.
std::optional<std::uint64_t> meminfo(std::string_view text, std::string_view prefix);
// Human accounts of an `/etc/passwd` text (uid 1000-65533 with a login
// shell), at least 1; 1 without a text.
std::uint32_t count_accounts(std::optional<std::string_view> passwd);

// The share of one of `box.members` people.
Limits share(const Box& box);

// Measures the box and divides it: nothing unless `any_auto`, or when the
// total memory cannot be read. `members` 0 counts as not given.
std::optional<Limits> box_limits(const std::filesystem::path& home, std::optional<std::uint32_t> members,
                                 bool any_auto, const Sources& sources = {});

// An install option against its computed value: absent or blank gives
// nothing, `auto` (any case, blanks around) the computed value, anything else
// the trimmed option.
std::optional<std::string> resolve_limits(const std::optional<std::string>& option,
                                          const std::optional<std::string>& computed);
bool is_auto(const std::optional<std::string>& option);

}  // namespace zelk::runner_limits
