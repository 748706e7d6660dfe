// `zelk live sync status|commits|backfill|graph`: the repository of the
// current directory found, its identity named, and the cloud asked or the
// global-sync operation run.

#include <fmt/format.h>

#include "cloud/global_sync/global_sync.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "identity/repo_slug/repo_slug.hpp"
#include "live/event_context/event_context.hpp"
#include "live/live_cmd/live_cmd.hpp"
#include "signed/outbox/outbox.hpp"
#include "zelk/text.hpp"
#include "zelk/git.hpp"

namespace zelk::live_cmd {

namespace {

// The reset sequence is added only together with a colour, so with `colour` off the text comes
// back byte for byte and redirected output holds no escapes.
std::string paint(const Io& io, std::string_view code, std::string_view text) {
  return io.colour ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
}

// Zero takes the "s" as well: "0 commits", "1 commit", "2 commits".
std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// A missing address and an empty one both come back as nullopt, so callers have a single case to
// test before falling back.
std::optional<std::string> origin_of(git_repository* repo) {
  auto url = git::config_string(repo, "remote.origin.url");
  if (!url || url->empty()) return std::nullopt;
  return url;
}

// The repository found from the current directory upwards, as git finds it.
Result<git::Repository> discovered(const repo::Context& ctx) {
  // The upward search lets the command run from a subdirectory of the checkout. Git's own message
  // is kept behind the "not a git repository" prefix.
  auto repo = git::open(ctx.cwd, git::Search::upwards);
  if (!repo) return std::unexpected(Error{"not a git repository: " + repo.error().message});
  return repo;
}

// The identity the cloud knows the repository by: the origin's address, else
// the slug of the current directory.
std::string identity(const repo::Context& ctx, git_repository* repo) {
  // The origin comes first, so two clones in differently named directories share one identity. The
  // directory slug is used only when there is no usable origin.
  if (auto url = origin_of(repo)) return *url;
  return repo_slug::of_cwd(ctx.cwd);
}

// "  ✓ <n> <noun>[s] <rest>"
void done_line(const Io& io, std::string_view noun, std::uint64_t n, std::string_view rest) {
  // With noun "commit", n = 1 gives "1 commit" and n = 0 gives "0 commits". Only the tick and the
  // number are coloured.
  io.out << fmt::format("  {} {} {}{} {}\n", paint(io, "\x1b[32m", "✓"), paint(io, "\x1b[36m", std::to_string(n)), noun,
                        plural(n), rest);
}

}  // namespace

// The heading is printed and flushed before the repository is looked up, so it also stands above
// an error. The returned count goes straight into the closing line, and a count of zero is still
// reported as done.
Result<void> sync_commits(const repo::Context& ctx, std::uint64_t limit, Io io) {
  io.out << paint(io, "\x1b[1m", "🌿 Zelk Sync — Commits") << "\n";
  io.out.flush();
  auto repo = discovered(ctx);
  if (!repo) return std::unexpected(repo.error());
  const std::string id = identity(ctx, repo->get());
  const global_sync::Sync sync{ctx, io.out, io.colour};
  const std::uint64_t n = global_sync::sync_commits(sync, id, repo->get(), limit);
  done_line(io, "commit", n, "now visible in the Console");
  return {};
}

bool sync_status(const repo::Context& ctx, Io io) {
  io.out << paint(io, "\x1b[1m", "🔄 Zelk Sync — Status") << "\n\n";
  // Control characters are replaced before `paint` adds its own escapes. In the opposite order the
  // replacement would hit the colour codes too.
  io.out << fmt::format("  {} {} on {}\n", paint(io, "\x1b[2m", "↳"),
                        paint(io, "\x1b[36m", text::controls_replaced(event_context::repo_name(ctx))),
                        paint(io, "\x1b[32m", text::controls_replaced(event_context::current_branch(ctx))));
  // Flushed before the request, so the user sees which repository and branch is being asked about
  // while the answer is awaited.
  io.out.flush();
  // The five-second limit keeps a status query from hanging on a slow service.
  auto answer = live_sync::fetch_sync_status_within(ctx, std::chrono::seconds(5));
  if (!answer) {
    io.out << fmt::format("  {} Could not fetch sync status: {}\n", paint(io, "\x1b[31m", "✗"),
                          text::controls_replaced(answer.error().message));
    // The early return leaves out the outbox line as well as the counts, so a failed fetch ends
    // the report at its error line.
    return false;
  }
  // A count the service leaves out, or gives as something else, reads 0.
  auto count = [&](const char* key) -> std::int64_t {
    // The type check comes before the conversion: "3" as a string or 3.0 as a float counts as 0
    // instead of raising an error in the middle of the report.
    auto it = answer->find(key);
    return it != answer->end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  };
  // Read once, because the value decides both the colour of its line and whether the pull hint
  // follows.
  const std::int64_t pending = count("pending_changes");
  const std::string dot = paint(io, "\x1b[2m", "•");
  io.out << "\n";
  io.out << fmt::format("  {} synced functions: {}\n", dot,
                        paint(io, "\x1b[36m", std::to_string(count("total_synced_functions"))));
  io.out << fmt::format("  {} pending from others: {}\n", dot,
                        pending == 0 ? paint(io, "\x1b[32m", "0") : paint(io, "\x1b[33m", std::to_string(pending)));
  io.out << fmt::format("  {} active pushers (5m): {}\n", dot,
                        paint(io, "\x1b[36m", std::to_string(count("active_pushers"))));
  if (pending > 0) {
    io.out << fmt::format("\n  {} Run {} to apply teammate changes\n", "💡",
                          paint(io, "\x1b[36m", "zelk live sync pull"));
  }
  // This count comes from the local outbox and not from the reply. An empty outbox prints no line.
  if (const std::size_t queued = outbox::len(ctx.cwd); queued > 0) {
    io.out << fmt::format("  {} queued in local outbox: {} — run {} to retry\n", dot,
                          paint(io, "\x1b[33m", std::to_string(queued)), paint(io, "\x1b[36m", "zelk outbox --flush"));
  }
  return true;
}

// Having no repository is no error here, unlike in `sync_commits` and `sync_graph`: the address
// just stays empty and the backfill still runs.
void sync_backfill(const repo::Context& ctx, Io io) {
  io.out << paint(io, "\x1b[1m", "🔄 Zelk Sync — Backfill Snapshots") << "\n";
  io.out.flush();
  std::optional<std::string> url;
  if (auto repo = git::open(ctx.cwd)) url = origin_of(repo->get());  // outside a repository: no address
  const global_sync::Sync sync{ctx, io.out, io.colour};
  const std::uint64_t n = global_sync::backfill_snapshots(sync, url);
  io.out << fmt::format("  {} Pushed {} snapshot{} to cloud\n", paint(io, "\x1b[32m", "✓"),
                        paint(io, "\x1b[36m", std::to_string(n)), plural(n));
}

Result<void> sync_graph(const repo::Context& ctx, Io io) {
  io.out << paint(io, "\x1b[1m", "🧠 Zelk Sync — Code Graph") << "\n";
  io.out.flush();
  auto repo = discovered(ctx);
  if (!repo) return std::unexpected(repo.error());
  // The working tree is scanned rather than the current directory, so a run from a subdirectory
  // still covers the whole checkout.
  auto root = git::workdir(repo->get());
  if (!root) return std::unexpected(Error{"a bare repository has no working tree to scan"});
  std::filesystem::path tree = root->lexically_normal();
  // A path ending in a slash has an empty last component, and normalising keeps that slash.
  // "/w/app/" therefore becomes "/w/app", while "/" is its own parent and stays as it is.
  if (!tree.has_filename() && tree.has_parent_path()) tree = tree.parent_path();
  const std::string id = identity(ctx, repo->get());
  const global_sync::Sync sync{ctx, io.out, io.colour};
  const std::uint64_t n = global_sync::sync_graph_worktree(sync, id, tree);
  done_line(io, "node", n, "now searchable in Trace › Graph");
  return {};
}

}  // namespace zelk::live_cmd
