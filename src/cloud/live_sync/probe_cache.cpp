/*
 * Keeps each probe result in a small JSON file named after its key, stamped with the clock's time
 * in milliseconds. put writes the stamp, the outcome and the value; get derives the same file name
 * and judges the age only when it reads. No state is held in memory, so processes share results
 * through the directory alone.
 */
#include "cloud/live_sync/probe_cache.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::live_sync {

namespace stdfs = std::filesystem;

ProbeCache::ProbeCache(std::optional<stdfs::path> dir, std::function<std::chrono::system_clock::time_point()> clock)
    : dir_(std::move(dir)), clock_(std::move(clock)) {}

ProbeCache ProbeCache::global(const repo::Context& ctx) {
  std::optional<stdfs::path> dir;
  // The folder the agent policy cache shares: ~/.zelk/cache.
  if (!ctx.var("ZELK_NO_PROBE_CACHE") && ctx.home) dir = repo::HomeLayout(*ctx.home).agent_policy_cache().parent_path();
  return ProbeCache(std::move(dir), ctx.clock);
}

std::string ProbeCache::file_name(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Taken as unsigned, since a negative char would be sign-extended and change the upper bits of
  // the hash.
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return fmt::format("probe-{:016x}.json", h);
}

std::uint64_t ProbeCache::now_ms() const {
  const auto since = clock_().time_since_epoch();
  // A time before 1970 would turn into a huge unsigned number, so it counts as 0.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<CachedProbe> ProbeCache::get(std::string_view key) const {
  if (!dir_) return std::nullopt;
  auto text = fs::read_file(*dir_ / file_name(key), {.max_bytes = 1u << 20});
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto at = doc->find("at_ms");
  auto ok = doc->find("ok");
  if (at == doc->end() || !at->is_number_unsigned() || ok == doc->end() || !ok->is_boolean()) return std::nullopt;
  const std::uint64_t stored = at->get<std::uint64_t>();
  const std::uint64_t now = now_ms();
  // Has to come before the subtraction, which would wrap round for a stamp ahead of the clock, as
  // after the clock is set back.
  if (now < stored) return std::nullopt;
  const std::uint64_t age = now - stored;
  const bool success = ok->get<bool>();
  // The limit itself is already stale: after a failure, age 4999 is a hit and 5000 a miss.
  if (age >= (success ? 20000u : 5000u)) return std::nullopt;
  auto value = doc->find("value");
  if (value == doc->end()) return std::nullopt;
  return CachedProbe{*value, age, success};
}

void ProbeCache::put(std::string_view key, bool ok, const Json& value) const {
  const std::uint64_t now = now_ms();
  if (!dir_) return;
  Json entry = Json::object();
  entry["at_ms"] = now;
  entry["ok"] = ok;
  entry["value"] = value;
  // One whole file renamed into place: a reader sees the old entry or the
  // new one, never a mix of two writers.
  fs::WriteOptions options;
  options.durable = false;
  if (auto written = fs::write_bytes(*dir_ / file_name(key), json::dump(entry), options); !written) {
    // A cache that cannot be written costs only a fresh probe next time.
  }
}

}  // namespace zelk::live_sync
