/*
 * Holds a parsed `zelk live` command as two nested variants: Live carries one verb, and Sync,
 * itself one of those, carries a second. Empty structs stand for verbs without arguments.
 */
#pragma once
// zelk live: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::live {

struct Start {
  bool collab = false;
};
struct Stop {};
struct Status {};
struct Impacts {
  bool json = false;
};
struct Resolve {
  std::optional<std::string> alert_id;
  bool all = false;
  bool json = false;
};
struct SyncPush {
  std::string file;
};
struct SyncPull {
  // The reader fills these by position, so their order matters.
  bool dry_run = false;
  bool allow_red = false;
};
struct SyncStatus {};
struct SyncBackfill {};
struct SyncGraph {};
struct SyncCommits {
  // Matches the default declared for `--limit`; change both together.
  std::uint64_t limit = 100;
};
using SyncSubcommands = std::variant<SyncPush, SyncPull, SyncStatus, SyncBackfill, SyncGraph, SyncCommits>;
struct Sync {
  SyncSubcommands command;
};
struct Check {
  std::optional<std::string> file;
};
using LiveSubcommands = std::variant<Start, Stop, Status, Impacts, Resolve, Sync, Check>;
struct Live {
  LiveSubcommands command;
};
Result<Live> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::live
