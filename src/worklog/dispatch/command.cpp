// The `zelk dispatch` body: the window, the roots, one report each, and the
// chosen form printed or written.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "worklog/dispatch/dispatch.hpp"
#include "worklog/dispatch_report/render.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"

namespace zelk::dispatch {

namespace {

std::uint64_t now_seconds(const repo::Context& context) { return time::epoch_seconds(context.now()); }

}  // namespace

Outcome failure(std::string_view message, bool json) {
  Outcome o;
  o.status = 1;
  if (json) {
    Json err = Json::object();
    err["error"] = message;
    o.out = json::dump(err) + "\n";
  } else {
    o.err = "✗ " + std::string(message) + "\n";
  }
  return o;
}

Result<void> write_out(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fs::errno_text(errno));
  const bool ok = fs::write_all(fd, text);
  // Saved before close(), which may overwrite errno; when both calls fail, the write error is the
  // one reported.
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!ok) return fail(fs::errno_text(err));
  // A failing close counts as a failed write, since some file systems report delayed write errors
  // only at this point.
  if (!closed) return fail(fs::errno_text(errno));
  return {};
}

Outcome run(const Options& options, const repo::Context& context, const why::history::Histories& histories,
            bool colour, Counters* counters) {
  const std::uint64_t now = now_seconds(context);
  dispatch_report::Dispatch d;
  // The default passes through the same parser as user text, so the window's label and its start
  // come from one string.
  d.window = options.since.value_or("1w");
  auto since = parse_since(d.window, now);
  if (!since)
    return failure("could not read `--since " + d.window + "` — try `1d`, `1w`, `30d` or `2026-01-01`", options.json);
  auto roots = roots_from(options.repos, context);
  if (!roots) return failure(roots.error().message, options.json);
  d.since = *since;
  // Taken once before the loop, so every repository gets the same bounds; for_repo skips commits
  // dated after this moment.
  d.until = now_seconds(context);
  for (const auto& root : *roots) d.repos.push_back(for_repo(root, options.branch, d.since, d.until, histories, counters));

  std::string doc;
  // JSON wins over the other forms: with both `json` and `out` set, the file receives JSON, while
  // `out` alone means markdown.
  if (options.json) {
    doc = json::dump_pretty(dispatch_report::render::to_json(d));
  } else if (options.out || options.markdown) {
    doc = dispatch_report::render::markdown(d);
  } else {
    // The terminal text is returned as rendered, without an added newline, and is the one form
    // that uses `colour`.
    Outcome o;
    o.out = dispatch_report::render::terminal(d, colour);
    return o;
  }
  Outcome o;
  if (options.out) {
    std::filesystem::path target = *options.out;
    // Resolved against the context's directory, not the process's own; the messages still show the
    // path as the user typed it.
    if (target.is_relative()) target = context.cwd / target;
    if (auto w = write_out(target, doc); !w)
      return failure("could not write " + *options.out + ": " + w.error().message, options.json);
    o.out = "✓ wrote " + *options.out + "\n";
    return o;
  }
  o.out = doc + "\n";
  return o;
}

}  // namespace zelk::dispatch
