/*
 * Runs the live commands: sharing and pulling function bodies, the watch session and daemon, team
 * status, conflicts, branch merges and team knowledge. Most functions take a repo context, ask a
 * cloud helper for data, then print rows through `Io`, handing failures back or printing them.
 * `start` and `daemon` each write their process id to a record file that `stop` later reads, so
 * the file names and the command lines checked by `is_ours` must stay in step.
 * `program_companions` builds the callbacks that `start` passes to the sync worker, and one path
 * channel can link the file tracker to the push loop.
 */
#include "live/live_cmd/live_cmd.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "capture/commit_capture/save.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/conflicts/conflicts.hpp"
#include "zelk/http.hpp"
#include "live/buffer/buffer.hpp"
#include "live/crdt/crdt.hpp"
#include "live/event_context/event_context.hpp"
#include "live/impacts/impacts.hpp"
#include "live/live_events/live_events.hpp"
#include "live/function_sync/function_sync.hpp"
#include "live/live_ws/live_ws.hpp"
#include "live/transport/transport.hpp"
#include "live/ws_listen/ws_listen.hpp"
#include "service/responder/responder.hpp"
#include "live/tracker/tracker.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/text.hpp"

namespace zelk::live_cmd {

namespace {

namespace stdfs = std::filesystem;

// The reset code is added only together with a colour, so plain output stays free of escape
// sequences.
std::string paint(const Io& io, std::string_view code, std::string_view text) {
  return io.colour ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
}

// Control characters of a teammate's text shown as U+FFFD, so a row cannot
// move the cursor or rewrite the terminal.
std::string shown(std::string_view s) {
  std::string out;
  // The bytes are read as unsigned: with a signed char, each byte of a non-ASCII letter would be
  // negative, compare below 0x20 and be replaced. Newlines and tabs are replaced too, which keeps
  // a row on one line.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) out += "\xef\xbf\xbd";
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

// An absent key and a value that is not a string both give an empty string, so callers can print
// or test the result without a type check.
std::string text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void write_pid(const stdfs::path& file) {
  fs::WriteOptions o;
  // The record is of use only while this process runs, so it need not outlast a crash of the
  // machine.
  o.durable = false;
  (void)fs::write_bytes(file, std::to_string(::getpid()), o);  // ignored: `live stop` then finds nothing to stop
}

// The process still is one of ours: its command line names zelk and `role`,
// and it runs in `root`.
bool is_ours(pid_t pid, const stdfs::path& root, std::string_view role) {
  // Process ids are reused, so a number from an old record may belong to a stranger by now. The
  // kernel lists the arguments here, each ended by a NUL byte; a process that is gone cannot be
  // read and counts as not ours.
  auto cmdline = fs::read_file("/proc/" + std::to_string(pid) + "/cmdline", fs::ReadOptions{.max_bytes = 1 << 20,
                                                                                            .follow_links = true,
                                                                                            .regular_only = false});
  if (!cmdline) return false;
  std::vector<std::string> args;
  std::string cur;
  for (char c : *cmdline) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The program name may be a full path, so a substring match is used.
  if (args.empty() || args[0].find("zelk") == std::string::npos) return false;
  bool role_found = false;
  // These positions mirror how the processes are launched: `zelk daemon`, as `start_daemon` does,
  // and `zelk live start`. An option placed before the subcommand would shift the arguments and
  // the process would not be recognised.
  if (role == "daemon") {
    role_found = args.size() >= 2 && args[1] == "daemon";
  } else {
    role_found = args.size() >= 3 && args[1] == "live" && args[2] == "start";
  }
  if (!role_found) return false;
  std::error_code ec;
  // The link names the directory the process works in. `equivalent` compares the directories
  // themselves and not their spelling, so a root reached through a symbolic link still matches. An
  // error at either step gives false, and the process is left alone.
  const stdfs::path cwd = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  return !ec && stdfs::equivalent(cwd, root, ec);
}

}  // namespace

Result<void> sync_push(const repo::Context& ctx, const std::string& file, Io io) {
  auto payloads = function_sync::payloads_for_file(ctx, file);
  if (!payloads) return std::unexpected(payloads.error());
  // A file without recognisable functions is a normal outcome, reported in words and not as an
  // error.
  if (payloads->empty()) {
    io.out << "No identifiable functions found in file.\n";
    return {};
  }
  auto reply = function_sync::push_function_bodies(ctx, *payloads);
  if (!reply) return std::unexpected(reply.error());
  // The number sent is the fallback; the server's own count replaces it when the reply holds a
  // non-negative integer under "pushed".
  std::uint64_t pushed = payloads->size();
  if (auto p = reply->find("pushed"); p != reply->end() && p->is_number_unsigned()) pushed = p->get<std::uint64_t>();
  io.out << fmt::format("{} Pushed {} functions from {} to Zelk Cloud for teammates to pull.\n",
                        paint(io, "\x1b[1m\x1b[32m", "✓"), pushed, file);
  return {};
}

Result<void> sync_pull(const repo::Context& ctx, bool dry_run, bool allow_red, Io io) {
  // Setting ZELK_TRACE to anything, even an empty value, turns tracing on, because only its
  // presence is tested.
  std::ostream* trace = ctx.env.contains("ZELK_TRACE") ? &io.err : nullptr;
  // The pull runs for a dry run as well; only the later writing to files is left out.
  auto reply = function_sync::pull_function_bodies(ctx, allow_red, trace);
  if (!reply) return std::unexpected(reply.error());
  std::vector<Json> rows;
  // A reply whose "functions" is absent or not an array leaves `rows` empty and reads as up to
  // date.
  if (auto f = reply->find("functions"); f != reply->end() && f->is_array())
    for (const auto& r : *f) rows.push_back(r);
  if (rows.empty()) {
    io.out << fmt::format("  {} Already up to date — no function updates from teammates\n",
                          paint(io, "\x1b[1m\x1b[32m", "✓"));
    return {};
  }
  if (dry_run) {
    io.out << fmt::format("  {} function update(s) from teammates (dry run, nothing written):\n", rows.size());
    for (const auto& r : rows) {
      std::string by = text_of(r, "pushed_by");
      io.out << fmt::format("    • {}::{}{}\n", shown(text_of(r, "file_path")), shown(text_of(r, "function_name")),
                            by.empty() ? "" : " (by " + shown(by) + ")");
    }
    return {};
  }
  // Skipped functions are only counted in the printed line; they do not turn the pull into an
  // error.
  auto done = function_sync::apply_pulled_functions(ctx, rows, false);
  io.out << fmt::format("Pulled {} function update(s): {} applied, {} skipped.\n", rows.size(), done.applied, done.skipped);
  return {};
}

// Gives back how many files could not be pushed, so the caller decides whether that counts as
// failure. One refused file does not stop the ones after it.
Result<std::size_t> share(const repo::Context& ctx, Io io) {
  std::vector<std::string> files;
  // Outside a git repository the list stays empty, which ends in the "No modified functions" line.
  if (auto repo = git::open(ctx.cwd)) files = commit_capture::changed_files_since_head(repo->get());
  std::size_t failed = 0;
  std::size_t shared = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    // `symlink_status` does not follow links, so a symbolic link is passed over, as is a file that
    // was deleted since the last commit and no longer exists on disk.
    if (!stdfs::is_regular_file(stdfs::symlink_status(ctx.cwd / f, ec))) continue;
    if (!tracker::language_tag(f)) continue;
    auto payloads = function_sync::payloads_for_file(ctx, f);
    // A file that cannot be read into payloads is passed over in silence: it adds to neither
    // count.
    if (!payloads || payloads->empty()) continue;
    auto pushed = function_sync::push_function_bodies(ctx, *payloads);
    if (!pushed) {
      ++failed;
      io.out << fmt::format("  {} {}: {}\n", paint(io, "\x1b[1m\x1b[31m", "✗"), f, pushed.error().message);
      continue;
    }
    shared += payloads->size();
    io.out << fmt::format("  {} {} ({} functions)\n", paint(io, "\x1b[1m\x1b[32m", "✓"), f, payloads->size());
  }
  // With failures already printed, this line would mislead, so both counts must be zero.
  if (shared == 0 && failed == 0) {
    io.out << fmt::format("  {} No modified functions to share\n\n", paint(io, "\x1b[34m", "ℹ"));
  }
  return failed;
}

// Each role has a record of its own, so a live session and a daemon can run in one root without
// overwriting each other's id.
stdfs::path live_pid_file(const stdfs::path& root) { return repo::Layout(root).live() / "live.pid"; }
stdfs::path daemon_pid_file(const stdfs::path& root) { return repo::Layout(root).live() / "daemon.pid"; }

// Signals the live session and the daemon of this root, and returns how many signals were
// delivered. It does not wait for the processes to end.
std::size_t stop(const repo::Context& ctx, Io io) {
  std::size_t stopped = 0;
  for (auto [file, role] : {std::pair{live_pid_file(ctx.cwd), "live"}, std::pair{daemon_pid_file(ctx.cwd), "daemon"}}) {
    auto text = fs::read_file(file);
    if (!text) continue;
    const std::string_view digits = text::trim_ascii(*text);
    pid_t pid = 0;
    // Only one to nine digits are accepted, since 999999999 still fits a 32-bit process id.
    bool ok = !digits.empty() && digits.size() < 10;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      else pid = pid * 10 + (c - '0');
    }
    // The order matters: cheap checks first, then the look into /proc, and the signal last. To
    // `kill`, 0 means the caller's whole process group and 1 is the init process, so both are
    // ruled out, as is this process itself.
    if (ok && pid > 1 && pid != ::getpid() && is_ours(pid, ctx.cwd, role) && ::kill(pid, SIGTERM) == 0) ++stopped;
    (void)fs::remove_file(file);  // ignored: a stale record names no process of ours
  }
  io.out << fmt::format("{} Zelk Live stopped{}\n", paint(io, "\x1b[1m\x1b[32m", "✓"),
                        stopped == 0 ? " (nothing was running here)" : "");
  return stopped;
}

// Builds the callbacks the sync worker uses to start its side loops. They may run long after this
// call returns, so each captures a copy of the context and not the caller's reference.
sync_worker::Companions program_companions(const repo::Context& ctx, std::shared_ptr<crdt_daemon::PathChannel> saved) {
  sync_worker::Companions c;
  const repo::Context context = ctx;
  c.start_live_ws = [context](const std::string& base, const std::string& token, sync_worker::Running running) {
    live_ws::WorkerOptions options;
    options.base = context.cwd;
    // The certificate pin is looked up when the socket is started, not when the callbacks are
    // built.
    options.ws.pinned_cert_sha256 = ws_listen::target_for(context).pinned_cert_sha256;
    // Without a thread the session goes on; markers then come from the pull.
    if (auto thread = live_ws::spawn(base, token, std::move(running), std::move(options))) thread->detach();
  };
  // Decided once, here; a setting changed during the session is not seen through this flag.
  c.crdt_enabled = crdt_daemon::live_crdt_enabled(ctx);
  c.start_crdt = [context, saved](sync_worker::Running running) {
    // The session and transport outlive this call: both loops hold them.
    struct Loops {
      // Members are built in the order they are declared, and the session and transport are made
      // from the `context` member. It must therefore stay first, or they would be built from an
      // object that does not exist yet.
      explicit Loops(const repo::Context& ctx) : context(ctx), session(context), transport(context) {}
      repo::Context context;
      crdt::CrdtSession session;
      transport::CloudTransport transport;
    };
    // Both detached threads hold this pointer, so the pair is freed when the last of them ends.
    auto loops = std::make_shared<Loops>(context);
    // A channel given by the caller is the one that `start` fills with saved paths. Without one,
    // the push loop gets a private channel that nothing here writes to.
    auto channel = saved ? saved : std::make_shared<crdt_daemon::PathChannel>();
    std::thread([loops, channel, running] {
      crdt_daemon::push_loop(loops->context, loops->session, loops->transport, *channel, running);
    }).detach();
    std::thread([loops, running] {
      crdt_daemon::pull_loop(loops->context, loops->session, loops->transport, running);
    }).detach();
  };
  c.on_unread_messages = [context](std::uint64_t unread, const std::string& repo) {
    (void)responder::maybe_spawn(context, unread, repo);  // false is no failure: a cap, a cool-down or no agent
  };
  return c;
}

// Runs a watch session from start to end: record the process id, start the worker, watch files,
// then wind everything down. A watch error is returned only after the clean-up, so the record does
// not stay behind.
Result<void> start(const repo::Context& ctx, std::shared_ptr<std::atomic<bool>> running,
                   sync_worker::Companions companions, Io io, std::shared_ptr<crdt_daemon::PathChannel> saved) {
  // Created first, so that a parser failure returns before any record is written or thread
  // started.
  auto parser = parser::SemanticParser::create();
  if (!parser) return std::unexpected(parser.error());
  (void)fs::create_directories(repo::Layout(ctx.cwd).live());  // a failure shows when a file in it is written
  write_pid(live_pid_file(ctx.cwd));
  // `std::thread::join` has no time limit. The promise gives the shutdown below something it can
  // wait on for a bounded time.
  std::promise<void> worker_done;
  auto finished = worker_done.get_future();
  std::thread worker;
  // A worker that cannot be created is not fatal: files are still watched, only without cloud
  // sync.
  if (auto w = sync_worker::LiveSyncWorker::create(ctx, running, io.out, io.colour)) {
    io.out << fmt::format("  {} Cloud sync worker started (every 5s)\n", paint(io, "\x1b[36m", "☁"));
    auto inner = std::move(*w).start(std::move(companions));
    // This outer thread joins the real worker and then fulfils the promise. The lambda is
    // `mutable` because joining and fulfilling both change the captured objects.
    worker = std::thread([t = std::move(inner), p = std::move(worker_done)]() mutable {
      t.join();
      p.set_value();
    });
  } else {
    worker_done.set_value();
  }
  tracker::ContinuousTracker tracker(ctx, std::move(*parser), true, io.out, io.err);
  // Passes each saved path on to the channel, where the CRDT push loop picks it up if the
  // companions were built with the same `saved` pointer.
  if (saved) tracker.on_saved([saved](const std::string& relative) { saved->push(relative); });
  auto watched = tracker.watch(running.get());
  // A watch that ends in an error leaves the flag set, so it is cleared here to make the worker
  // and the companion loops stop.
  running->store(false);
  // The worker's last push and outbox pass get two seconds; what is left
  // stays in the event file and the outbox for the next session.
  if (worker.joinable()) {
    // After a timeout the thread must be detached, because destroying a joinable `std::thread`
    // terminates the program.
    if (finished.wait_for(std::chrono::seconds(2)) == std::future_status::ready) worker.join();
    else worker.detach();
  }
  (void)fs::remove_file(live_pid_file(ctx.cwd));  // one already gone is what was wanted
  if (!watched) return std::unexpected(watched.error());
  return {};
}

std::string host_line(const live_sync::HostStatus& host, bool colour) {
  // A local version is needed because this function gets a plain colour flag and no `Io`.
  const auto paint = [colour](std::string_view code, std::string_view text) {
    return colour ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
  };
  if (!host.online) {
    return fmt::format("  {} Mothership: {} (buffering locally)\n", paint("\x1b[31m", "●"),
                       paint("\x1b[1m\x1b[31m", "offline"));
  }
  // A reading younger than a second shows the latency alone. An older one shows its age too: a
  // latency of 42 and an age of 3000 give "42ms, checked 3s ago".
  const std::string detail = host.age_ms < 1000 ? fmt::format("{}ms", host.latency_ms)
                                                : fmt::format("{}ms, checked {}s ago", host.latency_ms, host.age_ms / 1000);
  return fmt::format("  {} Mothership: {} ({}, {} peer{})\n", paint("\x1b[32m", "●"),
                     paint("\x1b[1m\x1b[32m", "online"), detail, host.peers, host.peers == 1 ? "" : "s");
}

namespace {

// The events of the last `limit` lines of the buffer that read as events,
// oldest first: a line that does not read takes its place among the ten.
std::vector<live_events::LiveEvent> latest_events(const stdfs::path& root, std::size_t limit) {
  std::vector<live_events::LiveEvent> out;
  auto lines = fs::read_lines(repo::Layout(root).live() / "events.jsonl", fs::ReadOptions{.max_bytes = 256u << 20});
  if (!lines) return out;
  // These views point into the strings of `lines`, which must stay alive and unchanged until
  // parsing is done.
  std::vector<std::string_view> kept;
  for (const std::string& line : *lines)
    if (!line.empty()) kept.push_back(line);
  // With 25 non-empty lines and a limit of 10 this starts at index 15. With 4 lines it starts at
  // 0, where an unguarded subtraction would wrap round to a huge number.
  const std::size_t from = kept.size() > limit ? kept.size() - limit : 0;
  for (std::size_t i = from; i < kept.size(); ++i)
    if (auto e = live_events::parse_event(kept[i])) out.push_back(std::move(*e));
  return out;
}

}  // namespace

// Prints local facts first and team presence last, so a failing cloud still leaves a useful page.
// Nothing is returned: a failure becomes a printed line or ends the output early.
void status(const repo::Context& ctx, Io io) {
  io.out << paint(io, "\x1b[1m", "🔴 Zelk Live — Team Status") << "\n\n";
  io.out << host_line(live_sync::check_mothership_status(ctx), io.colour) << "\n";
  const std::string user = event_context::git_user(ctx);
  const std::string repo_name = event_context::repo_name(ctx);
  io.out << fmt::format("  {} {} on {} ({})\n", paint(io, "\x1b[1m", "You:"), paint(io, "\x1b[36m", user),
                        paint(io, "\x1b[32m", event_context::current_branch(ctx)), paint(io, "\x1b[2m", repo_name));
  io.out << fmt::format("  {} {} events buffered locally\n\n", paint(io, "\x1b[2m", "Buffer:"), buffer::count(ctx.cwd));
  const auto recent = latest_events(ctx.cwd, 10);
  if (!recent.empty()) {
    io.out << fmt::format("  {} Recent local activity:\n", paint(io, "\x1b[1m", "Activity:"));
    for (const auto& e : recent) {
      std::string changes;
      for (std::size_t i = 0; i < e.changes.size(); ++i)
        changes += (i ? ", " : "") + live_events::compact_form(e.changes[i], io.colour);
      io.out << fmt::format("    {} {} → {}\n", paint(io, "\x1b[2m", "•"), paint(io, "\x1b[2m", e.file_path), changes);
    }
  }
  live_sync::Target target = live_sync::target(ctx);
  // Without a token no presence request is made.
  if (!target.token) {
    io.out << fmt::format("\n  {} Team presence requires Zelk Cloud connection.\n", paint(io, "\x1b[34m", "ℹ️ "));
    io.out << fmt::format("  {} Configure with: {}\n", paint(io, "\x1b[2m", "↳"),
                          paint(io, "\x1b[36m", "zelk config set cloud-token <token>"));
    return;
  }
  // Trailing slashes are removed because the path added below begins with one.
  std::string base = target.origin;
  while (base.ends_with('/')) base.pop_back();
  http::Request req;
  req.method = "GET";
  // The name is a query value: a "&" or "#" in a remote's name stays in it.
  req.url = base + "/api/v1/live/presence?repo=" + live_sync::query_value(repo_name);
  req.headers.push_back({"Authorization", "Bearer " + *target.token, true});
  auto res = target.client.send(std::move(req));
  if (!res) {
    io.out << fmt::format("\n  {} Cloud unreachable, showing local data only\n", paint(io, "\x1b[33m", "⚠️"));
    return;
  }
  // Anything outside 200 to 299 counts as a failure, redirects included.
  if (res->status < 200 || res->status > 299) {
    io.out << fmt::format("\n  {} Cloud returned {}\n", paint(io, "\x1b[33m", "⚠️"), cloud_request::status_line(res->status));
    return;
  }
  auto body = json::parse(res->body);
  // A body that is not a JSON object ends the page quietly; the local part is already printed.
  if (!body || !body->is_object()) return;
  std::uint64_t total = 0;
  // The headline uses the server's total, not the number of rows listed below, so the two can
  // differ.
  if (auto t = body->find("total_active"); t != body->end() && t->is_number_unsigned()) total = t->get<std::uint64_t>();
  io.out << fmt::format("\n  {} {} active developer{}\n", paint(io, "\x1b[1m", "Team:"),
                        paint(io, "\x1b[36m", std::to_string(total)), total == 1 ? "" : "s");
  auto devs = body->find("developers");
  if (devs == body->end() || !devs->is_array()) return;
  for (const Json& d : *devs) {
    if (!d.is_object()) continue;
    auto text_at = [&](const char* key) {
      auto it = d.find(key);
      return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string name = text_at("username");
    // The raw name is compared with the local git user, and only the printed copy goes through
    // `shown`.
    const std::string who = name == user ? paint(io, "\x1b[36m", fmt::format("{} (you)", shown(name)))
                                         : paint(io, "\x1b[33m", shown(name));
    std::string active;
    if (auto fns = d.find("active_functions"); fns != d.end() && fns->is_array()) {
      bool first = true;
      for (const Json& f : *fns) {
        // An entry that is not a string is printed as its JSON text instead of being dropped.
        active += (first ? "" : ", ") + shown(f.is_string() ? f.get<std::string>() : json::dump(f));
        first = false;
      }
    } else {
      // Shown when the field is absent or is not an array.
      active = paint(io, "\x1b[2m", "idle");
    }
    io.out << fmt::format("    {} {} on {} → {}\n", paint(io, "\x1b[2m", "•"), who,
                          paint(io, "\x1b[32m", shown(text_at("branch"))), active);
  }
}

// With `json_out` a failure is printed as a JSON object on the same stream, so a program reading
// the output gets JSON either way.
void impacts(const repo::Context& ctx, bool json_out, Io io) {
  auto document = live_sync::fetch_impacts_json(ctx);
  if (!document) {
    if (json_out) {
      io.out << json::dump(Json{{"error", document.error().message}}) << "\n";
    } else {
      io.out << fmt::format("  {} {}\n", paint(io, "\x1b[33m", "⚠️"), shown(document.error().message));
      io.out << fmt::format("  {} Run: {}\n", paint(io, "\x1b[2m", "↳"),
                            paint(io, "\x1b[36m", "zelk config set cloud-token <your-token>"));
    }
    return;
  }
  if (json_out) {
    io.out << json::dump_pretty(*document) << "\n";
    return;
  }
  // Name lookup before `::` considers only namespaces and types, so this reaches the
  // `zelk::impacts` namespace although the enclosing function has the same name.
  impacts::render(*document, event_context::current_branch(ctx), io.out, io.colour);
}

// Launches `zelk daemon` in the background and returns its process id. The record file is not
// written here: the child does that itself in `daemon`.
Result<std::uint32_t> start_daemon(const std::string& program, const stdfs::path& dir) {
  // Must stay open until `spawn` has run, since the command holds only the bare descriptor number.
  fs::UniqueFd null(fs::open_retry("/dev/null", O_WRONLY | O_CLOEXEC, 0));
  if (!null) return std::unexpected(Error{"/dev/null: " + fs::errno_text(errno)});
  proc::Command c;
  c.program = program;
  c.args = {"daemon"};
  // The daemon keeps its record under its working directory, and `is_ours` compares that directory
  // with the root, so a wrong value here would hide the daemon from `stop`.
  c.cwd = dir;
  // Its own session: the daemon outlives the wizard and the terminal that ran it.
  c.new_session = true;
  c.output_fd = null.get();
  auto child = proc::spawn(c);
  if (!child) return std::unexpected(child.error());
  return static_cast<std::uint32_t>(child->pid());  // never waited for: it runs on
}

// Watches files in the foreground until the watch ends. `stop` also removes the record, so it goes
// away even if the signal ends this process before the last lines are reached.
Result<void> daemon(const repo::Context& ctx, Io io) {
  io.out << "Initializing Zelk (Agentic VCS) Core Engine...\n\n";
  auto parser = parser::SemanticParser::create();
  if (!parser) return std::unexpected(parser.error());
  io.out << fmt::format("{} Semantic AST Engine loaded.\n", paint(io, "\x1b[1m\x1b[32m", "✓"));
  write_pid(daemon_pid_file(ctx.cwd));
  tracker::ContinuousTracker tracker(ctx, std::move(*parser), false, io.out, io.err);
  // There is no flag to clear from outside, unlike in `start`, so this watch is ended by a signal
  // or by its own error.
  auto watched = tracker.watch(nullptr);
  (void)fs::remove_file(daemon_pid_file(ctx.cwd));  // one already gone is what was wanted
  if (!watched) return std::unexpected(watched.error());
  return {};
}

namespace {

Result<void> post_resolution(const conflicts::Client& c, const std::string& id, std::string_view resolution) {
  http::Request req;
  req.method = "POST";
  // The id is percent-encoded, so a slash or question mark inside it stays part of one path
  // segment.
  req.url = c.origin + "/api/v2/conflicts/" + http::percent_encode_unreserved(id) + "/resolve";
  req.headers.push_back({"Authorization", "Bearer " + c.token, true});
  req.headers.push_back({"Content-Type", "application/json"});
  Json body = Json::object();
  body["resolution"] = std::string(resolution);
  // The winner is named by `resolution` alone; no merged text is sent.
  body["resolved_body"] = nullptr;
  req.body = json::dump(body);
  req.timeout = c.timeout;
  cloud_endpoint::CloudClient client;
  client.timeout = c.timeout;
  auto res = client.send(std::move(req));
  if (!res) return fail(fmt::format("network: {}", res.error().message));
  if (res->status < 200 || res->status > 299) return fail(fmt::format("HTTP {}", cloud_request::status_line(res->status)));
  return {};
}

}  // namespace

// Lists the open conflicts or walks through them one at a time. `list` wins when both flags are
// set. During a walk each choice is posted at once, so stopping halfway keeps what was already
// settled.
Result<void> resolve(const repo::Context& ctx, bool list, bool walk, const Picker& pick, Io io) {
  auto client = conflicts::client(ctx);
  if (!client) return std::unexpected(client.error());
  auto open = conflicts::list_open(*client);
  if (!open) return std::unexpected(open.error());
  if (open->empty()) {
    io.out << fmt::format("{} No open conflicts.\n", paint(io, "\x1b[32m", "✓"));
    return {};
  }
  if (list || !walk) {
    io.out << fmt::format("{} {} open conflicts:\n", paint(io, "\x1b[33m", "⚠"), open->size());
    for (std::size_t i = 0; i < open->size(); ++i) {
      const auto& c = (*open)[i];
      // `substr` from position 0 accepts an id shorter than eight characters and returns it whole.
      io.out << fmt::format("  {}. [{}] {} :: {} on {}\n", i + 1, shown(c.id.substr(0, 8)), shown(c.file_path),
                            paint(io, "\x1b[36m", shown(c.function_name)), shown(c.branch));
    }
    if (!walk) {
      io.out << fmt::format("\n  {} Run `zelk resolve --interactive` to pick a winner per conflict.\n",
                            paint(io, "\x1b[2m", "→"));
    }
    return {};
  }
  std::size_t failed = 0;
  for (const auto& c : *open) {
    io.out << fmt::format("\n{} Conflict on {} :: {}\n", paint(io, "\x1b[1m\x1b[33m", "⚠"),
                          paint(io, "\x1b[1m", shown(c.file_path)), paint(io, "\x1b[36m", shown(c.function_name)));
    // The client is obtained again for each conflict and once more before posting. A failure there
    // costs only the conflict at hand: it is counted and the walk goes on.
    auto detail_client = conflicts::client(ctx);
    Result<conflicts::ConflictDetail> detail =
        detail_client ? conflicts::fetch_detail(*detail_client, c.id) : Result<conflicts::ConflictDetail>(std::unexpected(detail_client.error()));
    if (!detail) {
      io.out << fmt::format("  {} skipping ({})\n", paint(io, "\x1b[31m", "✗"), detail.error().message);
      ++failed;
      continue;
    }
    io.out << fmt::format("  {} local  ({}): {} chars\n", paint(io, "\x1b[2m", "•"), shown(detail->local_hash.value_or("?")),
                          detail->local_body.size());
    io.out << fmt::format("  {} remote ({}): {} chars\n", paint(io, "\x1b[2m", "•"),
                          shown(detail->remote_hash.value_or("?")), detail->remote_body.size());
    // Brings the rows onto the screen before the prompt asks about them.
    io.out.flush();
    auto choice = pick(fmt::format("Pick winner for {}", shown(detail->function_name)),
                       {"Keep local (server's current)", "Accept remote (incoming)", "Skip"});
    // A broken prompt would fail for the remaining conflicts too, so it ends the walk instead of
    // being counted.
    if (!choice) return fail(fmt::format("prompt: {}", choice.error().message));
    // The numbers follow the order of the choices given to `pick`: 0 local, 1 remote, 2 skip.
    // Reordering that list means changing them here as well. A skipped conflict stays open and is
    // not a failure.
    if (*choice == 2) continue;
    const std::string_view resolution = *choice == 0 ? "local" : "remote";
    auto post_client = conflicts::client(ctx);
    Result<void> posted = post_client ? post_resolution(*post_client, c.id, resolution) : Result<void>(std::unexpected(post_client.error()));
    if (posted) {
      io.out << fmt::format("  {} resolved as {}\n", paint(io, "\x1b[32m", "✓"), resolution);
    } else {
      io.out << fmt::format("  {} failed ({})\n", paint(io, "\x1b[31m", "✗"), posted.error().message);
      ++failed;
    }
  }
  // Reported once at the end, so one bad conflict does not keep the others from being offered.
  if (failed != 0) {
    return fail(fmt::format("{} conflict{} could not be resolved (fetch or post failed) — still live on the server; "
                            "re-run `zelk resolve`",
                            failed, failed == 1 ? "" : "s"));
  }
  return {};
}

// Brings functions from another branch into the working files. Answers are first gathered into
// `take` and written in a single call at the end, so leaving early changes no file. A dry run
// prints the same rows but asks nothing and writes nothing.
Result<void> merge(const repo::Context& ctx, const std::string& branch, bool dry_run, bool auto_accept,
                   const Picker& pick, Io io) {
  auto reply = function_sync::pull_branch_for_merge(ctx, branch);
  if (!reply) return std::unexpected(reply.error());
  std::vector<Json> rows;
  if (reply->is_object())
    if (auto f = reply->find("functions"); f != reply->end() && f->is_array())
      for (const auto& r : *f) rows.push_back(r);
  const auto actions = function_sync::classify_merge(ctx, rows);
  if (actions.empty()) {
    io.out << fmt::format("  {} Nothing to merge from {}\n", paint(io, "\x1b[1m\x1b[32m", "✓"), shown(branch));
    return {};
  }
  std::vector<Json> take;
  std::size_t identical = 0, conflicts = 0, kept = 0;
  // Builds a row with the field names pulled functions carry, so accepted ones can go through the
  // same apply step as in `sync_pull`.
  auto row = [](const std::string& file, const std::string& name, const std::string& body) {
    return Json{{"file_path", file}, {"function_name", name}, {"body", body}};
  };
  for (const auto& action : actions) {
    if (const auto* n = std::get_if<function_sync::MergeNew>(&action)) {
      io.out << fmt::format("  {} {} :: {} (new, by {})\n", paint(io, "\x1b[32m", "+"), shown(n->file_path),
                            shown(n->function_name), shown(n->pushed_by));
      if (dry_run) continue;
      // Automatic acceptance covers new functions only. A function that differs locally still
      // asks, because taking it would replace the developer's own text.
      bool accept = auto_accept;
      if (!accept) {
        auto choice = pick(fmt::format("Add {} to {}?", shown(n->function_name), shown(n->file_path)), {"Add it", "Skip"});
        // Ends the whole merge with nothing written, whereas a failed prompt on a conflict further
        // down keeps the local version and carries on.
        if (!choice) return fail(fmt::format("prompt: {}", choice.error().message));
        accept = *choice == 0;
      }
      if (accept) take.push_back(row(n->file_path, n->function_name, n->body));
      else ++kept;
    } else if (std::holds_alternative<function_sync::MergeIdentical>(action)) {
      ++identical;
    } else {
      // This relies on the variant having no other kinds than the three handled here; a fourth
      // would make `std::get` throw.
      const auto& c = std::get<function_sync::MergeConflict>(action);
      ++conflicts;
      io.out << fmt::format("  {} {} :: {} differs (by {}): {} local, {} incoming chars\n", paint(io, "\x1b[33m", "⚠"),
                            shown(c.file_path), shown(c.function_name), shown(c.pushed_by), c.local_body.size(),
                            c.incoming_body.size());
      if (dry_run) continue;
      auto choice = pick(fmt::format("Conflict in {} :: {}", shown(c.file_path), shown(c.function_name)),
                         {"Keep mine", "Take incoming"});
      if (!choice) {
        io.out << fmt::format("    {} kept yours ({})\n", paint(io, "\x1b[2m", "→"), choice.error().message);
        ++kept;
        continue;
      }
      // Only an explicit "Take incoming" replaces local code; any other answer keeps it.
      if (*choice == 1) take.push_back(row(c.file_path, c.function_name, c.incoming_body));
      else ++kept;
    }
  }
  if (dry_run) {
    // New functions have no counter of their own and are what remains: 7 actions with 3 identical
    // and 2 conflicting leave 2 new.
    io.out << fmt::format("\n  {} dry run: {} new, {} conflicting, {} identical — nothing written\n",
                          paint(io, "\x1b[2m", "→"), actions.size() - identical - conflicts, conflicts, identical);
    return {};
  }
  const auto applied = function_sync::apply_pulled_functions(ctx, take, false);
  // The first number is what was really written. Accepted functions that could not be applied
  // appear as skipped, and functions the developer declined as kept.
  io.out << fmt::format("\n{} Merged {} function{} from {} ({} identical, {} kept, {} skipped)\n",
                        paint(io, "\x1b[1m\x1b[32m", "✓"), applied.applied, applied.applied == 1 ? "" : "s", shown(branch),
                        identical, kept, applied.skipped);
  return {};
}

Result<Json> query_team_knowledge(const repo::Context& ctx, const std::optional<std::string>& search,
                                  const std::optional<std::string>& category, std::uint64_t limit) {
  // Checked first, so that a setup without a token gets the message about it and no request is
  // built.
  if (!live_sync::target(ctx).token) return fail(std::string(live_sync::kNoToken));
  std::string path = fmt::format("/api/v1/live/knowledge?repo={}&limit={}", live_sync::query_value(live_sync::repo_name(ctx)), limit);
  // Filters are added only when given. Encoding keeps an "&" in a search text from starting a new
  // parameter.
  if (search) path += "&search=" + live_sync::query_value(*search);
  if (category) path += "&category=" + live_sync::query_value(*category);
  auto response = live_sync::send(ctx, live_sync::make_call("GET", path));
  if (!response) return std::unexpected(response.error());
  return live_sync::checked_reply(*response);
}

Result<Json> store_team_knowledge(const repo::Context& ctx, const std::string& question, const std::string& answer,
                                  const std::optional<std::string>& category, const std::vector<std::string>& tags,
                                  const std::string& source) {
  if (!live_sync::target(ctx).token) return fail(std::string(live_sync::kNoToken));
  Json body = Json::object();
  // The same repo name is used in the query above, so stored entries are found again under it.
  body["repo_full_name"] = live_sync::repo_name(ctx);
  body["category"] = category.value_or("general");
  body["question"] = question;
  body["answer"] = answer;
  body["source"] = source;
  body["tags"] = tags;
  auto response = live_sync::send(ctx, live_sync::make_call("POST", "/api/v1/live/knowledge", body));
  if (!response) return std::unexpected(response.error());
  return live_sync::checked_reply(*response);
}

Result<Json> upvote_team_knowledge(const repo::Context& ctx, const std::string& id) {
  if (!live_sync::target(ctx).token) return fail(std::string(live_sync::kNoToken));
  auto response = live_sync::send(ctx, live_sync::make_call("POST", "/api/v1/live/knowledge/" + live_sync::path_id(id) + "/upvote"));
  if (!response) return std::unexpected(response.error());
  return live_sync::checked_reply(*response);
}

Result<void> knowledge_store(const repo::Context& ctx, const std::string& question, const std::string& answer,
                             const std::string& category, const std::vector<std::string>& tags, Io io) {
  // Marks the entry as written by a person; other callers of `store_team_knowledge` pass a source
  // of their own.
  auto reply = store_team_knowledge(ctx, question, answer, category, tags, "human");
  if (!reply) return std::unexpected(reply.error());
  // The entry is already accepted at this point, so a reply without an id prints "?" instead of
  // failing. An id that is not a string is shown as its JSON text.
  std::string id = "?";
  if (reply->is_object()) {
    if (auto it = reply->find("id"); it != reply->end()) id = it->is_string() ? it->get<std::string>() : json::dump(*it);
  }
  io.out << fmt::format("{} Stored team knowledge ({}): {}\n", paint(io, "\x1b[1m\x1b[32m", "✓"), shown(category), shown(id));
  return {};
}

Result<void> knowledge_query(const repo::Context& ctx, const std::optional<std::string>& search,
                             const std::optional<std::string>& category, std::uint64_t limit, bool as_json, Io io) {
  auto reply = query_team_knowledge(ctx, search, category, limit);
  if (!reply) return std::unexpected(reply.error());
  // The reply is printed as it came, before any check of its shape.
  if (as_json) {
    io.out << json::dump_pretty(*reply) << "\n";
    return {};
  }
  // Points into `reply`, so it is valid only as long as that object is.
  const Json* results = nullptr;
  if (reply->is_object())
    if (auto it = reply->find("results"); it != reply->end() && it->is_array()) results = &*it;
  if (!results || results->empty()) {
    io.out << "No team knowledge found.\n";
    return {};
  }
  // Null and absent fields become empty text, and other types their JSON form, so an upvote count
  // of 3 prints as "3".
  auto field = [](const Json& e, const char* k) {
    auto it = e.find(k);
    if (it == e.end() || it->is_null()) return std::string();
    return it->is_string() ? it->get<std::string>() : json::dump(*it);
  };
  for (const Json& e : *results) {
    if (!e.is_object()) continue;
    io.out << fmt::format("  [{}] {}\n    {}\n    {} {} · {} upvotes · {}\n", shown(field(e, "category")),
                          paint(io, "\x1b[1m", shown(field(e, "question"))), shown(field(e, "answer")),
                          paint(io, "\x1b[2m", "—"), shown(field(e, "username")), shown(field(e, "upvotes")),
                          shown(field(e, "id")));
  }
  return {};
}

Result<void> knowledge_upvote(const repo::Context& ctx, const std::string& id, Io io) {
  auto reply = upvote_team_knowledge(ctx, id);
  if (!reply) return std::unexpected(reply.error());
  io.out << fmt::format("{} Upvoted {}\n", paint(io, "\x1b[1m\x1b[32m", "✓"), shown(id));
  return {};
}

// Pushes what a save touched to the cloud. It returns nothing: failures are printed as warnings,
// so they cannot undo or block the save.
void save_sync(const repo::Context& ctx, const std::vector<std::string>& files, Io io) {
  std::vector<function_sync::ScaffoldPushPayload> scaffolds;
  for (const std::string& f : files) {
    if (tracker::language_tag(f)) {
      auto payloads = function_sync::payloads_for_file(ctx, f);
      if (payloads && !payloads->empty()) {
        if (auto pushed = function_sync::push_function_bodies(ctx, *payloads); !pushed)
          io.out << fmt::format("  {} {}: {}\n", paint(io, "\x1b[33m", "⚠"), f, pushed.error().message);
      }
    }
    // Tried for every file, source files included, so one file can contribute both function bodies
    // and a scaffold. Scaffolds are collected and sent in one request after the loop.
    if (auto s = function_sync::build_scaffold(ctx, f)) scaffolds.push_back(std::move(*s));
  }
  if (scaffolds.empty()) return;
  auto reply = function_sync::push_scaffolds(ctx, scaffolds);
  if (!reply) {
    io.out << fmt::format("  {} Scaffolds not pushed: {}\n", paint(io, "\x1b[33m", "⚠"), reply.error().message);
    return;
  }
  // Starts at zero, so a reply without a usable count reports 0, unlike `sync_push`, which falls
  // back to the number sent.
  std::uint64_t pushed = 0;
  if (reply->is_object())
    if (auto p = reply->find("pushed"); p != reply->end() && p->is_number_unsigned()) pushed = p->get<std::uint64_t>();
  io.out << fmt::format("  {} Pushed {} scaffold{} (imports, config, text files)\n", paint(io, "\x1b[36m", "☁"), pushed,
                        pushed == 1 ? "" : "s");
}

void beat(const repo::Context& ctx, const std::optional<std::string>& session, const std::string& agent,
          std::string_view stdin_text) {
  // The session id is worked out from the explicit argument and the text a hook receives on
  // standard input. When neither yields one there is nothing to report, and the call ends quietly.
  auto id = sync_worker::beat_session_id(session, stdin_text);
  if (!id) return;
  (void)sync_worker::beat_session(ctx, *id, agent);  // fire and forget: a hook never fails for it
}

}  // namespace zelk::live_cmd
