#pragma once
// The body of `zelk taste`: its fourteen subcommands, the Project Taste block
// of CLAUDE.md, and the exchange of rule sets with teammates through the cloud.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

struct git_repository;

namespace zelk::cmd_taste {

struct Status { bool json = false; };
struct List { std::optional<std::string> status; bool json = false; };
struct Mine { bool json = false; };
struct Approve { std::string id; };
struct Reject { std::string id; };
struct Off { std::string id; };
struct Explain { std::string id; bool json = false; };
struct SyncClaudeMd { bool force = false; };
struct Rules { std::string file; std::uint64_t limit = 20; };
struct Check { std::string ref = "HEAD"; bool staged = false; double threshold = 0.7; bool json = false; };
struct Push { std::optional<std::string> repo_full_name; bool all = false; bool json = false; };
struct Pull { std::optional<std::string> repo_full_name; bool dry_run = false; bool json = false; };
struct Observe { std::string sha; std::string agent = "human"; std::optional<std::string> intent_id; };
struct Signal { std::string kind; std::string file; std::optional<std::string> commit_sha; std::string agent = "human"; };

using TasteSubcommands = std::variant<Status, List, Mine, Approve, Reject, Off, Explain, SyncClaudeMd, Rules, Check,
                                      Push, Pull, Observe, Signal>;

struct Streams {
  std::ostream& out;
  std::ostream& err;
};

// The exit status (0, 1 for an unknown rule id or nothing to push, 2 for
// violations found), or the error the dispatcher reports.
Result<int> run(const TasteSubcommands& command, const repo::Context& ctx, Streams io);

// Renders the Project Taste block into CLAUDE.md at the root; the number of
// rule lines. A CLAUDE.md that exists but does not read is left untouched
// and is the error.
Result<std::size_t> sync_claude_md_inner(const std::filesystem::path& root);

// The bodies of `push` and `pull`.
Result<int> push(const Push& args, const repo::Context& ctx, Streams io);
Result<int> pull(const Pull& args, const repo::Context& ctx, Streams io);

// org/name from the `origin` remote.
std::optional<std::string> detect_repo_full_name(git_repository* repo);

}  // namespace zelk::cmd_taste
