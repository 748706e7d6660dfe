#pragma once
// Reflection: the intent log and the pre-edit snapshots of a window, grouped
// by file, go through three fixed evidence rules (recurring bug fixes,
// sustained multi-day focus, short-window churn); each pattern found is
// written through the reconciled write, so one already remembered changes
// nothing. A watermark (`.zelk/memory-reflect.json`) keeps the newest
// evidence an applying run has seen, so a re-run finds nothing until newer
// history arrives. Deterministic: no model is asked to find patterns.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "memory/reconcile/reconcile.hpp"
#include "memory/store/store.hpp"
#include "zelk/paint.hpp"

namespace zelk::memory::reflect {

inline constexpr std::uint64_t kDefaultWindowHours = 720;

struct Candidate {
  std::string rule;
  std::string section;
  std::string file;
  std::string content;
  std::vector<std::string> tags;
  std::size_t evidence_count = 0;
  std::uint64_t newest_ts = 0;
};

struct ReflectReport {
  std::uint64_t window_hours = 0;
  std::size_t signals = 0;
  std::size_t patterns_found = 0;
  std::size_t promoted = 0;
  std::size_t noop = 0;
  bool dry_run = true;
  std::vector<Candidate> candidates;
  Json to_json() const;
};

// The path made relative to `root` with "/" separators; none for an empty
// path, one outside the root, or one that climbs with "..".
std::optional<std::string> repo_relative(std::string_view path, const std::filesystem::path& root);
// " — latest: \"<first 160 characters>\"", or empty without a reason.
std::string quote(const std::optional<std::string>& reason);

// One run in the checkout of the store's context; prints the report.
Result<ReflectReport> run(const MemoryStore& store, std::optional<std::uint64_t> window_hours, bool apply, bool json,
                          const reconcile::WriteServices& services, std::ostream& out, const term::Paint& paint);

}  // namespace zelk::memory::reflect
