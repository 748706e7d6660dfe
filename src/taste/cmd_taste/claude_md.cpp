// The Project Taste block of CLAUDE.md: only that section is rewritten; every
// byte outside it stays as it was.

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "taste/cmd_taste/cmd_taste.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::cmd_taste {

namespace {

// Turns the learned rules into a Markdown section and puts it into CLAUDE.md. sync_claude_md_inner
// builds the whole block first, then reads the file, splices the block in and writes only if the
// text changed. An existing section reaches from its heading to the next second-level heading or
// the end of the file; without one the block is appended. Both search texts begin with a newline,
// so they match a heading only at the start of a line.
constexpr std::string_view kStart = "\n## Project Taste (learned)";
constexpr std::string_view kEnd = "\n## ";
constexpr std::size_t kMaxRules = 30;

// A rule statement (a pulled one comes from a teammate) as one line: a line
// break in it would start a heading of its own and move the section's end.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      out.push_back(' ');
    } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
      out.push_back(' ');  // U+2028, U+2029
      // Together with the loop's own step this passes all three bytes of the separator, which
      // become one space.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Drops the fraction of a weight for display, so 12.9 gives 12. The limits are tested first
// because converting a NaN or an out-of-range double to an integer is undefined; 9.2e18 lies just
// below the largest 64-bit value.
std::int64_t accepts(double w) {
  if (std::isnan(w)) return 0;
  if (w >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (w <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(w);
}

}  // namespace

Result<std::size_t> sync_claude_md_inner(const std::filesystem::path& root) {
  const auto set = taste::load_rules(root);
  std::string block = "\n## Project Taste (learned)\n\n";
  std::size_t lines = 0;
  for (const auto& r : set.rules) {
    // The limit counts written lines, not rules looked at, so candidates and deprecated rules use
    // up none of the 30. The order is the one load_rules returns.
    if (lines == kMaxRules) break;
    if (r.status != taste::RuleStatus::provisional && r.status != taste::RuleStatus::active) continue;
    block += fmt::format("- {} ({}, {} accepts){}\n", one_line(r.statement), one_line(r.language),
                         accepts(r.positive_weight), r.user_approved ? " ✓" : "");
    ++lines;
  }
  if (lines == 0) block += "_No taste rules learned yet — make a few commits and run `zelk taste mine`._\n";

  const auto path = root / "CLAUDE.md";
  std::string old;
  fs::ReadOptions read_options;
  read_options.follow_links = true;
  auto read = fs::read_file(path, read_options);
  if (read) {
    old = std::move(*read);
  } else if (read.error().reason != Reason::not_found) {
    return fail(fmt::format("read {}: {}", path.string(), read.error().message), read.error().reason);
  }
  if (!json::is_valid_utf8(old)) return fail(fmt::format("read {}: stream did not contain valid UTF-8", path.string()));

  std::string updated;
  const auto f = old.find(kStart);
  if (f != std::string::npos) {
    // The search starts one past f, because kEnd also matches the beginning of the section's own
    // heading.
    const auto e = old.find(kEnd, f + 1);
    const std::size_t end = e == std::string::npos ? old.size() : e;
    std::string trimmed = block;
    // Trailing white space is cut and one newline put back. The rest of the file starts with the
    // newline before the next heading, so one blank line separates them, and a repeated run yields
    // the same bytes.
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ' || trimmed.back() == '\t' ||
                                trimmed.back() == '\r')) {
      trimmed.pop_back();
    }
    updated = old.substr(0, f) + trimmed + "\n" + old.substr(end);
  } else {
    updated = old;
    if (updated.empty() || updated.back() != '\n') updated += "\n";
    updated += block;
  }
  if (updated != old) {
    fs::WriteOptions options;
    options.durable = false;
    auto done = fs::write_bytes(path, updated, options);
    if (!done) return std::unexpected(done.error());
  }
  return lines;
}

}  // namespace zelk::cmd_taste
