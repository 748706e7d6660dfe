#pragma once
// `zelk migrate`: finds the instruction files other AI tools keep
// (.cursorrules, .cursor/rules/, .windsurfrules, .clinerules, Copilot's,
// GEMINI.md) and mirrors them into one marked block of AGENTS.md, each with
// a SHA-256 fingerprint so an unchanged source is never written again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::migrate {

struct Discovered {
  std::string path;  // relative, "/"-separated
  std::string tool;
  std::string hash;  // 64 lower-case hex digits over the trimmed body
  std::string body;
  std::optional<std::string> note;
};

// Every source with text, sorted by path. A source is read only when it is a
// regular file that resolves inside the root, and at most a few megabytes; a
// link leading out (say to a credentials file), a FIFO or a huge file is
// passed over like an unreadable one.
std::vector<Discovered> discover(const std::filesystem::path& root);
std::optional<Discovered> read_source(const std::filesystem::path& root, const std::string& path,
                                      const std::string& tool);

enum class Verdict { New, Changed, Unchanged };

struct Report {
  std::vector<std::pair<Discovered, Verdict>> sources;
  std::optional<std::string> backup;
  bool applied = false;
  bool wrote_agents_md = false;
  bool claude_md_left_in_place = false;
};

// The directory at or above `cwd` holding ".git", else `cwd`.
std::filesystem::path find_root(const std::filesystem::path& cwd);

// `now` is whole seconds since the epoch, for the backup's name. A backup
// never replaces another: a taken name gets a ".1", ".2" ... suffix.
Result<Report> run_in(const std::filesystem::path& root, bool apply, std::uint64_t now);

std::string render_json(const Report& report);
std::string render_text(const Report& report);

}  // namespace zelk::migrate
