// Saving, reading and listing reviews.

#include "pr/pr_review/saved.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::pr {
namespace {

// Saving, reading and listing all take the folder from here, so they agree on it. It only builds
// the path and creates nothing.
std::filesystem::path reviews_dir(const std::filesystem::path& dir) { return dir / ".zelk" / "reviews"; }

// The number of attempts at the next free id before giving up: far more
// reviews than any second holds.
constexpr int kIdAttempts = 1000;

}  // namespace

// The last four members are counts, although the saved review holds arrays under the same names.
Json ReviewSummary::to_json() const {
  Json o = Json::object();
  o["ts"] = ts;
  o["base_branch"] = base_branch;
  o["total_changes"] = total_changes;
  o["risk_score"] = risk_score;
  o["risk_label"] = risk_label;
  o["invariant_violations"] = invariant_violations;
  o["blast_radius"] = blast_radius;
  o["cross_branch_conflicts"] = cross_branch_conflicts;
  o["omni_graph_impact"] = omni_graph_impact;
  return o;
}

// Tries ids upwards from the given second until a write succeeds. With 1700000000 taken, the
// review is saved as 1700000001.
Result<std::int64_t> persist_review(const std::filesystem::path& dir, const Json& report, std::int64_t seconds) {
  auto folder = reviews_dir(dir);
  if (auto made = fs::create_directories(folder); !made) return std::unexpected(made.error());
  std::string text = report.dump(2);
  // A time before the epoch starts at 0, so no file name begins with a minus sign.
  std::int64_t id = std::max<std::int64_t>(seconds, 0);
  for (int attempt = 0; attempt < kIdAttempts; ++attempt, ++id) {
    fs::WriteOptions options;
    // The write itself reports a taken name, so there is no separate look for the file beforehand
    // and a saved review is not overwritten.
    options.no_replace = true;
    auto written = fs::write_bytes(folder / (std::to_string(id) + ".json"), text, options);
    if (written) return id;
    // Just a taken name is worth another attempt; any other error would hide behind the retries,
    // so it is returned at once.
    if (written.error().reason != Reason::exists) return std::unexpected(written.error());
  }
  return fail("no free review id near " + std::to_string(seconds), Reason::io);
}

// Takes the id that persist_review returned. A failed read and text that does not parse both come
// back as errors.
Result<Json> read_review(const std::filesystem::path& dir, std::int64_t id) {
  auto text = fs::read_file(reviews_dir(dir) / (std::to_string(id) + ".json"));
  if (!text) return std::unexpected(text.error());
  return json::parse(*text);
}

// Files that cannot be read or parsed are left out, so one bad file does not cost the whole list.
// Members that are missing or of another type fall back to a default.
std::vector<ReviewSummary> list_review_summaries(const std::filesystem::path& dir) {
  std::vector<ReviewSummary> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::filesystem::directory_iterator it(reviews_dir(dir), ec);
  if (ec) return out;
  for (const auto& entry : it) {
    const auto& path = entry.path();
    if (path.extension() != ".json") continue;
    auto text = fs::read_file(path);
    if (!text) continue;
    auto doc = json::parse_node(*text);
    if (!doc) continue;
    ReviewSummary s;
    std::string stem = path.stem().string();
    std::string_view digits = stem;
    // std::from_chars does not accept a leading plus, so one is removed first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t ts = 0;
    auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), ts);
    // The whole stem has to be a number: "12abc" stops after 12 and gives 0, and so does a number
    // too large for the type.
    s.ts = err == std::errc() && p == digits.data() + digits.size() ? ts : 0;
    auto member = [&](std::string_view key) { return doc->find(key); };
    auto count_of = [&](std::string_view key) -> std::uint64_t {
      const auto* n = member(key);
      return n && n->kind == json::Node::Kind::Array ? n->items.size() : 0;
    };
    // A value of any other kind, such as a string, counts as 0.
    auto unsigned_of = [&](std::string_view key) -> std::uint64_t {
      const auto* n = member(key);
      return n && n->kind == json::Node::Kind::Unsigned ? n->u : 0;
    };
    if (const auto* b = member("base_branch"); b && b->kind == json::Node::Kind::String) s.base_branch = b->s;
    if (const auto* l = member("risk_label"); l && l->kind == json::Node::Kind::String) s.risk_label = l->s;
    s.total_changes = unsigned_of("total_changes");
    s.risk_score = unsigned_of("risk_score");
    s.invariant_violations = count_of("invariant_violations");
    s.blast_radius = count_of("blast_radius");
    s.cross_branch_conflicts = count_of("cross_branch_conflicts");
    s.omni_graph_impact = count_of("omni_graph_impact");
    out.push_back(std::move(s));
  }
  // Several files can share the id 0 from the fallback above, and the stable sort keeps their
  // order.
  std::stable_sort(out.begin(), out.end(), [](const ReviewSummary& a, const ReviewSummary& b) { return a.ts > b.ts; });
  return out;
}

}  // namespace zelk::pr
