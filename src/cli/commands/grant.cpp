// zelk grant.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/grant.hpp"
#include "cli/commands/reading.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::grant {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kTtlMinsDefault = std::to_string(15);
  return cli::Command("grant")
      .about("Signed, expiring human grants for protected operations (AUDIT-SEC-04): delete / hard reset / "
             "force-push need a grant a human issues at a terminal — a logged intent alone never authorizes "
             "them")
      .sub(cli::Command("issue")
          .about("Issue a signed, expiring, one-time grant for a protected operation. Human-only: refuses "
                 "outside an interactive terminal and asks you to type the operation back. Signed with this "
                 "repo's identity key (`zelk identity` creates one)")
          .arg(Arg::option("op").required().help("The protected operation: delete | reset | force-push"))
          .arg(Arg::option("target").required().help(
              "What to authorize: a repo-relative path for `delete`, or the command form for shell ops (e.g. "
              "\"git reset --hard\")"))
          .arg(Arg::option("ttl_mins", Kind::U64).default_value(kTtlMinsDefault).help(
              "Minutes until the grant expires (default 15)"))
          .arg(Arg::flag("no_pin").help(
              "Skip pinning the current content/ref hash. Pinned grants (the default) void automatically if "
              "the file or HEAD moves")))
      .sub(cli::Command("list")
          .about("List pending grants with their validity")
          .arg(Arg::flag("json")))
      .sub(cli::Command("revoke")
          .about("Revoke a pending grant by id (always safe — no confirmation needed)")
          .arg(Arg::positional("grant_id").required().help("The grant id (from `zelk grant list`)")))
      .subcommand_required();
}

namespace {

Result<GrantAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "issue") {
    Issue r;
    ZELK_TAKE(r.op, reading::text(*sub, "op"));
    ZELK_TAKE(r.target, reading::text(*sub, "target"));
    ZELK_TAKE(r.ttl_mins, reading::u64(*sub, "ttl_mins"));
    r.no_pin = sub->flag("no_pin");
    return r;
  }
  if (name == "list") {
    List r;
    r.json = sub->flag("json");
    return r;
  }
  if (name == "revoke") {
    Revoke r;
    ZELK_TAKE(r.grant_id, reading::text(*sub, "grant_id"));
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Grant> read(const cli::Matches& m) { return reading::with_command<Grant>(read_nested(m)); }

namespace {

enum class ProtectedOp { Delete, Reset, ForcePush };

// The operation a typed text names: surrounding white space dropped, letters lower-cased, and
// the spellings people use for a force-push all accepted.
std::optional<ProtectedOp> parse_op(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string word;
  for (char c : text) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "delete") return ProtectedOp::Delete;
  if (word == "reset") return ProtectedOp::Reset;
  if (word == "forcepush" || word == "force-push" || word == "force_push") return ProtectedOp::ForcePush;
  return std::nullopt;
}

// The working directory of the git repository around the process's directory; none for a
// bare repository, or a directory that only holds zelk's own state.
std::optional<std::filesystem::path> work_tree(const repo::Context& process) {
  if (!process.root) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*process.root / ".git", ec))) return std::nullopt;
  return process.root;
}

constexpr std::uint64_t kMaxTtlMins = std::numeric_limits<std::uint64_t>::max() / 60;

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  if (!work_tree(ctx.process)) return Exit::error("zelk grant: not inside a git repository");
  if (const auto* issue = std::get_if<Issue>(&record->command)) {
    if (!parse_op(issue->op)) {
      return Exit::error(fmt::format("unknown operation `{}` — use delete, reset or force-push", issue->op));
    }
    if (issue->ttl_mins > kMaxTtlMins) {
      return Exit::error(fmt::format("--ttl-mins {} is too long: a grant lives at most {} minutes", issue->ttl_mins,
                                     kMaxTtlMins));
    }
  }
  return not_built(ctx, "identity keys and trust");
}

}  // namespace zelk::app::cmd::grant
