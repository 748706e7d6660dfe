#pragma once
// `zelk memory`: add, edit, forget, search, why, consolidate, import-claude-code
// and reflect over the checkout's project memory. The body renders each
// outcome as prose (texts of the memory file with their control characters
// replaced) or as JSON; the JSON of `add --json` is what the desktop
// application parses.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "memory/reconcile/reconcile.hpp"
#include "memory/store/store.hpp"
#include "zelk/error.hpp"
#include "zelk/paint.hpp"

namespace zelk::memory::cli {

struct Add {
  std::string content;
  std::string section = "context";
  std::optional<std::string> tags;
  std::optional<std::string> symbol;
  bool json = false;
};
struct Edit {
  std::string id;
  std::string content;
  std::optional<std::string> tags;
  bool json = false;
};
struct Forget {
  std::string id;
  bool hard = false;
  bool json = false;
};
struct Search {
  std::string query;
  bool json = false;
  bool all = false;
};
struct Why {
  std::string id;
  bool json = false;
};
struct Consolidate {
  std::optional<std::string> section;
  bool json = false;
};
struct ImportClaudeCode {
  std::optional<std::string> source_dir;
  std::string agent = "claude";
  bool dry_run = false;
  bool json = false;
};
struct Reflect {
  std::optional<std::uint64_t> window_hours;
  bool dry_run = false;
  bool json = false;
};
using MemoryAction = std::variant<Add, Edit, Forget, Search, Why, Consolidate, ImportClaudeCode, Reflect>;

// Help texts, in the order of `--help`.
struct SubcommandHelp {
  std::string_view name;
  std::string_view help;
};
extern const SubcommandHelp kSubcommandHelp[8];
inline constexpr std::string_view kHelp =
    "Local project memory (.zelk/memory.json) — provenance-stamped facts with hybrid ranked recall. `add` stamps "
    "every entry with the HEAD commit, the latest signed intent and an optional code symbol fingerprint; `search` "
    "ranks with BM25 + embeddings + recency (RRF-fused) and flags entries whose source code has drifted; `why` "
    "shows where a fact came from and whether it is still true of the code. Sibling to `memory-cloud` (the "
    "org-wide store) — this one is the per-repo file the MCP `zelk_memory_*` tools read and write";

// What the body may call out to.
struct Services {
  reconcile::WriteServices write;
  // The agent id of the active agent session, if any.
  std::function<std::optional<std::string>()> session_agent;
};

std::vector<std::string> split_tags(std::string_view text);
std::string resolve_author(const repo::Context& context, const Services& services);

// Runs one action; an error is the message the command fails with.
Result<void> run(const MemoryAction& action, const MemoryStore& store, const Services& services,
                 std::ostream& out, const term::Paint& paint);

// The provenance report of one entry.
Result<Json> why_json(const MemoryStore& store, std::string_view id,
                      const provenance::ParserFactory& parsers = provenance::default_parser_factory());
Result<std::string> why_report(const MemoryStore& store, std::string_view id,
                               const provenance::ParserFactory& parsers = provenance::default_parser_factory());

}  // namespace zelk::memory::cli
