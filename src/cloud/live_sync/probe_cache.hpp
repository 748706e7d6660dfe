#pragma once
// The last result of a network probe per key, kept in a small file under
// ~/.zelk/cache so that every process of the user can reuse one that is a
// few seconds old: 20 seconds after a success, 5 after a failure. Nothing
// here fails: a damaged or missing entry is a miss, a failed write is
// dropped (the next probe simply runs again).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::live_sync {

struct CachedProbe {
  Json value;
  std::uint64_t age_ms = 0;
  bool ok = false;
};

class ProbeCache {
 public:
  // A disabled cache (no directory) misses and stores nothing.
  ProbeCache(std::optional<std::filesystem::path> dir, std::function<std::chrono::system_clock::time_point()> clock);
  // The user's cache: disabled when ZELK_NO_PROBE_CACHE is set to anything or
  // no home is known.
  static ProbeCache global(const repo::Context& context);

  std::optional<CachedProbe> get(std::string_view key) const;
  void put(std::string_view key, bool ok, const Json& value) const;

  // "probe-" and the key's 64-bit FNV-1a hash in 16 hex digits, ".json".
  static std::string file_name(std::string_view key);
  const std::optional<std::filesystem::path>& dir() const { return dir_; }

 private:
  std::uint64_t now_ms() const;
  std::optional<std::filesystem::path> dir_;
  std::function<std::chrono::system_clock::time_point()> clock_;
};

}  // namespace zelk::live_sync
