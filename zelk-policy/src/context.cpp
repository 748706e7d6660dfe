// Rate windows.
#include "zelk_policy/context.hpp"

#include <limits>
#include <random>

namespace zelk_policy::context {
namespace {

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

// FNV-1a over the bytes, started from the seed, then a final mix.
std::uint64_t mix(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// now - seconds, or the earliest representable time when the window reaches
// further back than that.
TimePoint cutoff(TimePoint now, std::uint64_t seconds) {
  using Rep = TimePoint::rep;
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000ULL;
  const auto now_ns = static_cast<std::uint64_t>(now.time_since_epoch().count());
  const auto min_ns = static_cast<std::uint64_t>(std::numeric_limits<Rep>::min());
  const std::uint64_t span = now_ns - min_ns;  // distance to the earliest time, as unsigned
  if (seconds > span / kNanosPerSecond) return TimePoint(TimePoint::duration(std::numeric_limits<Rep>::min()));
  const std::uint64_t back = seconds * kNanosPerSecond;
  return TimePoint(TimePoint::duration(static_cast<Rep>(now_ns - back)));
}

}  // namespace

std::size_t WindowKeyHash::operator()(const WindowKey& key) const {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ process_seed();
  h = mix(h, key.rule_id);
  h = mix(h ^ 0xff, key.scope_key);  // separates ("ab","c") from ("a","bc")
  h ^= key.rule_id.size() * 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>(finish(h));
}

std::uint32_t RateState::tick(WindowKey key, TimePoint now, std::uint64_t window_seconds) {
  auto& queue = windows_[std::move(key)];
  queue.push_back(now);
  const TimePoint limit = cutoff(now, window_seconds);
  while (!queue.empty() && queue.front() < limit) queue.pop_front();
  return static_cast<std::uint32_t>(queue.size());
}

}  // namespace zelk_policy::context
