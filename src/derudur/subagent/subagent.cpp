// The subagent verbs: a coding agent run to its end with its output echoed and recorded, the
// detached background run, wait, monitor and the provider list.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

#include "derudur/subagent/subagent.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::subagent {

namespace {

// What a run keeps of each stream; the echo of standard output goes on past it, and the
// session file keeps only the first 16,000 bytes anyway.
constexpr std::size_t kCaptureCap = std::size_t{16} << 20;

// A null provider tells the caller to stop; the message has already been printed and the code says
// why: 2 for an unknown id, 3 for a program that is not available.
struct Resolved {
  zelk_agents::ProviderHandle provider;
  int code = 0;  // 2 or 3 when there is no provider
};

Resolved resolve_provider(const repo::Context& ctx, std::string_view id, std::ostream& err) {
  auto catalog = zelk_agents::registry(ctx);
  auto provider = catalog->get(id);
  if (!provider) {
    err << "zelk subagent: unknown provider '" << id << "'. Available: claude, gemini, codex, cursor\n";
    return {nullptr, 2};
  }
  if (!provider->is_available()) {
    err << "zelk subagent: '" << id << "' binary not found in PATH. Install it or pick another provider.\n";
    return {nullptr, 3};
  }
  return {provider, 0};
}

// "NAME=value" entries: the context's environment with `set` applied (nullopt removes).
std::vector<std::string> environment(const repo::Context& ctx,
                                     const std::vector<std::pair<std::string, std::optional<std::string>>>& set) {
  // Entries of `set` overwrite those of the context. A removal stays in the map as an empty
  // optional and is skipped when the list is built: A=1, B=2 with A removed and B set to 3 gives
  // just "B=3".
  std::map<std::string, std::optional<std::string>, std::less<>> merged;
  for (const auto& [k, v] : ctx.env) merged[k] = v;
  for (const auto& [k, v] : set) merged[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) {
    if (v) out.push_back(k + "=" + *v);
  }
  return out;
}

// Makes the null-terminated array that posix_spawn expects for arguments and environment. The
// pointers borrow from `texts`, which must outlive the call and not be changed in the meantime.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  fs::UniqueFd read;
  fs::UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these descriptors from leaking into started programs. A stray copy of a
  // write end would hold the pipe open and keep drain from seeing its end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fs::errno_text(errno));
  return Pipe{fs::UniqueFd(fds[0]), fs::UniqueFd(fds[1])};
}

struct Child {
  pid_t pid = -1;
  fs::UniqueFd out;
  fs::UniqueFd err;
};

// Starts the program with standard input from the null device and both output streams on pipes.
Result<Child> start_piped(const std::string& program, const std::vector<std::string>& args,
                          std::vector<std::string> env) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  // By convention the first argument is the program itself; the provider's arguments follow it.
  std::vector<std::string> argv_texts;
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers(argv_texts);
  auto envp = pointers(env);

  // The actions run in the child in this order. dup2 leaves the new descriptors without
  // close-on-exec, so the streams survive the exec while the original pipe ends close.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so `program` must already be a path; run_subagent_sync
  // resolves it first.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) return fail(fs::errno_text(rc));
  // Only the read ends move out. The write ends stay in the locals and close on return; if the
  // parent kept them, drain would wait for an end of file that never comes.
  return Child{pid, std::move(out->read), std::move(err->read)};
}

// Collects the child's status, retrying when a signal interrupts the wait. An exit with 3 gives 3;
// a child killed by a signal, or a failed wait, gives 1.
int wait_exit(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct Captured {
  std::string out;
  std::string err;
};

// Appends just what still fits under the cap and drops the rest silently, so the caller can go on
// reading and the child does not block. The cut may fall inside a character; record_completion
// replaces invalid bytes later.
void keep(std::string& into, std::string_view piece) {
  if (into.size() < kCaptureCap) into.append(piece.substr(0, kCaptureCap - into.size()));
}

// Reads both pipes to their end at once, so an agent that writes much to standard error never
// stalls on a full pipe: each complete standard-output line is echoed (and flushed) as it comes;
// standard error is held and echoed after, as the run's report follows the agent's own output.
Captured drain(Child& child, std::ostream& echo) {
  Captured got;
  // Holds the unfinished last line between reads. Conversion to UTF-8 happens per line, so a
  // character split across two reads is joined again before it is converted.
  std::string pending;
  auto emit = [&](std::string_view line) {
    const std::string text = json::utf8_lossy(line);
    echo << text;
    echo.flush();
    keep(got.out, text);
  };
  // poll ignores entries with a negative descriptor, so setting fd to -1 below retires a stream
  // while the other is still read. The descriptors stay owned by `child`.
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up with no data left is reported as POLLHUP, and
      // the read below then returns 0 and retires the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      const std::string_view piece(buf, static_cast<std::size_t>(n));
      if (i == 1) {
        keep(got.err, piece);
        continue;
      }
      pending.append(piece);
      std::size_t start = 0;
      // Emits each complete line with its newline. If pending is "ab\ncd\ne", "ab\n" and "cd\n" go
      // out, start ends at 6 and "e" waits for the next read.
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        emit(std::string_view(pending).substr(start, nl + 1 - start));
      }
      pending.erase(0, start);
    }
  }
  // A last line without a newline goes out as it is, with none added.
  if (!pending.empty()) emit(pending);
  return got;
}

// Runs one agent to its end. Each way out passes through `record`, because a recorded task would
// otherwise stay "running" and wait would keep polling for it. Codes 4 and 5 mean the agent was
// not started; otherwise the result is that of wait_exit.
int run_subagent_sync(const repo::Context& ctx, const zelk_agents::AgentProvider& provider, std::string_view prompt,
                      const std::optional<std::string>& session_id, std::optional<std::uint64_t> task_id,
                      const Io& io) {
  auto record = [&](int code, std::string_view output) {
    if (session_id && task_id) record_completion(ctx, *session_id, *task_id, code, output);
  };
  zelk_agents::InvokeRequest request;
  request.prompt = std::string(prompt);
  request.mode = zelk_agents::InvokeMode::OneShot;
  auto invocation = provider.build_invocation(request);
  if (!invocation) {
    io.err << "zelk subagent: build invocation failed: " << invocation.error().message << "\n";
    record(4, "build invocation failed: " + invocation.error().message);
    return 4;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> set;
  for (const auto& [k, v] : invocation->env) set.emplace_back(k, v);
  // Added last, so the removal wins even over a value the provider sets. The agent therefore does
  // not inherit the session id, and a zelk subagent command it runs with that environment does not
  // record into this session.
  set.emplace_back(std::string(kSessionVar), std::nullopt);
  // The search uses the context's PATH. A program that is not found becomes the same kind of error
  // as a failed spawn, so both take the branch below.
  const auto found = proc::which(invocation->program, ctx.var("PATH"));
  Result<Child> child = found ? start_piped(found->string(), invocation->args, environment(ctx, set))
                              : Result<Child>(fail(fs::errno_text(ENOENT)));
  if (!child) {
    io.err << "zelk subagent: spawn " << invocation->program << " failed: " << child.error().message << "\n";
    record(5, "spawn failed: " + child.error().message);
    return 5;
  }
  // The pipes must be read to their end before waiting: a child blocked on a full pipe would not
  // exit, and the wait would not return.
  Captured got = drain(*child, io.out);
  if (!got.err.empty()) {
    io.err << got.err;
    io.err.flush();
  }
  const int code = wait_exit(child->pid);
  std::string output = std::move(got.out);
  // Standard error joins the record only on failure. When standard output was empty, the text
  // begins with blank lines, so first_line takes its fallback and the failure event starts with
  // "--- stderr ---".
  if (code != 0 && !got.err.empty()) output += "\n\n--- stderr ---\n" + got.err;
  record(code, output);
  return code;
}

std::string label_of(const zelk_agents::AgentProvider& provider) { return provider.label(); }

}  // namespace

// Expects an id that session_from has accepted, as spawn_bg passes, since it goes into the file
// name as it stands.
stdfs::path log_path(const repo::Context& ctx, std::string_view session_id, std::uint64_t task_id) {
  const stdfs::path base = ctx.home ? repo::HomeLayout(*ctx.home).derudur_sessions() : stdfs::path("/tmp/.zelk/derudur-sessions");
  return base / "logs" / (std::string(session_id) + "-t" + std::to_string(task_id) + ".log");
}

int spawn(const repo::Context& ctx, const Dispatch& dispatch, const Io& io) {
  Resolved r = resolve_provider(ctx, dispatch.provider, io.err);
  // The provider is resolved before anything is recorded, so a wrong or uninstalled one leaves no
  // task behind.
  if (!r.provider) return r.code;
  const auto session = session_from(ctx);
  std::optional<std::uint64_t> task;
  // Recording is optional here: if there is no session or the dispatch cannot be stored, the agent
  // still runs, just without a task. spawn_bg treats both cases as errors.
  if (session) task = record_dispatch(ctx, *session, dispatch);
  if (task) {
    io.err << "\xE2\x86\xAA zelk subagent \xE2\x86\x92 " << label_of(*r.provider) << " (" << dispatch.provider
           << ") [task #" << *task << "]\n";
    return run_subagent_sync(ctx, *r.provider, dispatch.prompt, session, task, io);
  }
  io.err << "\xE2\x86\xAA zelk subagent \xE2\x86\x92 " << label_of(*r.provider) << " (" << dispatch.provider << ")\n";
  return run_subagent_sync(ctx, *r.provider, dispatch.prompt, std::nullopt, std::nullopt, io);
}

int spawn_bg(const repo::Context& ctx, const Dispatch& dispatch, const RunOptions& options, const Io& io) {
  // Either failure gives 2 here, while spawn tells 2 and 3 apart. The handle is dropped, as the
  // detached child resolves the provider again for itself.
  if (Resolved r = resolve_provider(ctx, dispatch.provider, io.err); !r.provider) return 2;
  const auto session = session_from(ctx);
  if (!session) {
    io.err << "zelk subagent spawn-bg: ZELK_DERUDUR_SESSION_ID not set. Background spawn requires a Derudur session "
              "for state tracking; use `zelk subagent spawn` outside a session.\n";
    return 6;
  }
  // The task is recorded before the child starts because its id is one of the child's arguments.
  // From here on each failure must also record a completion, or the task would stay "running".
  const auto task = record_dispatch(ctx, *session, dispatch);
  if (!task) {
    io.err << "zelk subagent spawn-bg: failed to record task in session JSON\n";
    return 7;
  }
  if (!options.self_exe) {
    const std::string why = "the running program's path is unknown";
    io.err << "zelk subagent spawn-bg: current_exe: " << why << "\n";
    record_completion(ctx, *session, *task, 8, "exec resolution failed: " + why);
    return 8;
  }
  const stdfs::path log = log_path(ctx, *session, *task);
  // A directory that cannot be made shows as a log that does not open: the run goes to the null device.
  if (auto made = fs::create_directories(log.parent_path()); !made) {
  }
  // A log left under the same name is emptied. O_NOFOLLOW makes the open fail if the name is a
  // symbolic link, and the run then goes to the null device.
  fs::UniqueFd log_fd(fs::open_retry(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  // A duplicate shares the file offset with the original, so standard output and standard error
  // append after one another in the log instead of overwriting each other.
  fs::UniqueFd log_dup(log_fd ? ::fcntl(log_fd.get(), F_DUPFD_CLOEXEC, 0) : -1);

  // The order must match what the run-detached verb reads: task id, provider, prompt. Task 3 for
  // codex runs as "zelk subagent run-detached 3 codex <prompt>".
  std::vector<std::string> args = {options.self_exe->string(), "subagent", "run-detached", std::to_string(*task),
                                    dispatch.provider, dispatch.prompt};
  auto argv = pointers(args);
  // The session id is set explicitly so that run_detached finds the same session and can complete
  // the task recorded above.
  auto env = environment(ctx, {{std::string(kSessionVar), *session}});
  auto envp = pointers(env);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (log_fd && log_dup) {
    ::posix_spawn_file_actions_adddup2(&actions, log_dup.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, log_fd.get(), STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // A session of its own: the run outlives this call and the terminal it came from.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // The result tells only whether the child was started. The child is not waited for; whatever
  // happens later is recorded by run_detached.
  const int rc = ::posix_spawn(&pid, options.self_exe->c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    const std::string why = fs::errno_text(rc);
    io.err << "zelk subagent spawn-bg: detached spawn failed: " << why << "\n";
    record_completion(ctx, *session, *task, 9, "background spawn failed: " + why);
    return 9;
  }
  // Standard output carries this one line alone, so a script can read the id from it; the readable
  // message goes to standard error.
  io.out << "task_id=" << *task << "\n";
  io.out.flush();
  io.err << "\xE2\x86\xAA zelk subagent (bg) \xE2\x86\x92 " << dispatch.provider << " [task #" << *task
         << "] log: " << log.string() << "\n";
  return 0;
}

int run_detached(const repo::Context& ctx, std::uint64_t task_id, std::string_view provider, std::string_view prompt,
                 const Io& io) {
  const auto session = session_from(ctx);
  Resolved r = resolve_provider(ctx, provider, io.err);
  if (!r.provider) {
    // The parent recorded the task and may already have exited, so a missing provider has to be
    // recorded from here; otherwise the task would stay "running".
    if (session) record_completion(ctx, *session, task_id, r.code, "provider " + std::string(provider) + " unavailable");
    return r.code;
  }
  // Without a session the agent still runs, and nothing is recorded.
  return run_subagent_sync(ctx, *r.provider, prompt, session, session ? std::optional(task_id) : std::nullopt, io);
}

int wait(const repo::Context& ctx, std::uint64_t task_id, std::uint64_t timeout_secs, const RunOptions& options,
         const Io& io) {
  const auto session = session_from(ctx);
  if (!session) {
    io.err << "zelk subagent wait: ZELK_DERUDUR_SESSION_ID not set. `wait` only makes sense inside a Derudur "
              "session.\n";
    return 6;
  }
  // A time-out past a century is no deadline at all (it could not be represented).
  constexpr std::uint64_t kNoDeadline = std::uint64_t{100} * 365 * 24 * 3600;
  std::optional<std::chrono::system_clock::time_point> deadline;
  // From 3,153,600,000 seconds upwards the deadline stays empty, and the loop runs until the task
  // ends or can no longer be read.
  if (timeout_secs < kNoDeadline) deadline = ctx.now() + std::chrono::seconds(timeout_secs);
  auto print_output = [&](const Json& task) {
    auto it = task.find("output");
    if (it == task.end() || !it->is_string()) return;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.empty()) return;
    io.out << text;
    if (text.back() != '\n') io.out << "\n";
    io.out.flush();
  };
  for (;;) {
    // The file is read afresh on every pass, without the lock, so waiting does not hold up the
    // writers. Nothing comes back either when the file is gone or when it is not valid JSON.
    auto read = read_session(ctx, *session);
    if (!read) {
      io.err << "zelk subagent wait: session " << *session << " disappeared\n";
      return 10;
    }
    const Json& doc = read->second;
    const Json* task = nullptr;
    if (doc.is_object()) {
      if (auto tasks = doc.find("tasks"); tasks != doc.end() && tasks->is_array()) {
        for (const Json& t : *tasks) {
          if (!t.is_object()) continue;
          auto id = t.find("id");
          if (id == t.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) continue;
          if (id->get<std::uint64_t>() == task_id) {
            task = &t;
            break;
          }
        }
      }
    }
    if (!task) {
      io.err << "zelk subagent wait: task #" << task_id << " not found\n";
      return 11;
    }
    auto st = task->find("status");
    // A missing or non-text status becomes "unknown", which matches none of the final states, so
    // polling goes on until the deadline.
    const std::string status = st != task->end() && st->is_string() ? st->get<std::string>() : "unknown";
    if (status == "failed") {
      print_output(*task);
      io.err << "\xE2\x9C\x97 task #" << task_id << " failed\n";
      return 1;
    }
    if (status == "done") {
      print_output(*task);
      auto sm = task->find("summary");
      const std::string summary = sm != task->end() && sm->is_string() ? sm->get<std::string>() : "";
      io.err << "\xE2\x9C\x93 task #" << task_id << " done \xE2\x80\x94 " << summary << "\n";
      return 0;
    }
    if (status == "skipped") {
      io.err << "\xE2\x80\x94 task #" << task_id << " skipped\n";
      return 0;
    }
    // Checked after the status, so a task that finished in time for the last read is reported with
    // its own result. A time-out of 0 thus still looks at the file once before returning 12.
    if (deadline && ctx.now() >= *deadline) {
      io.err << "zelk subagent wait: task #" << task_id << " still " << status << " after " << timeout_secs << "s\n";
      return 12;
    }
    std::this_thread::sleep_for(options.poll_interval);
  }
}

int list(const repo::Context& ctx, const Io& io) {
  auto catalog = zelk_agents::registry(ctx);
  io.out << "Available subagent providers:\n";
  for (const auto& p : catalog->providers()) {
    // Asked of each provider, installed or not; one without a version shows "?".
    const auto version = p->version();
    io.out << "  " << (p->is_available() ? "\xE2\x9C\x93" : "\xE2\x9C\x97") << " " << p->id() << " (" << p->label()
           << ") \xE2\x80\x94 " << (version ? *version : std::string("?")) << "\n";
  }
  return 0;
}

int monitor(const repo::Context& ctx, std::string_view session_id, std::uint64_t task_id, std::uint64_t tail,
            const Io& io) {
  if (!ctx.home) {
    io.err << "HOME not set\n";
    return 1;
  }
  // Built before the id is checked so that the error message can name it. Session "s1" and task 3
  // give "s1-3.tail" beside the session files, which is a different file from the one log_path
  // names.
  const stdfs::path path = repo::HomeLayout(*ctx.home).derudur_sessions() /
                           (std::string(session_id) + "-" + std::to_string(task_id) + ".tail");
  // An id that is not plain is turned into an error without touching the file system, and ends in
  // the same message as a failed read.
  Result<std::string> text = is_plain_session_id(session_id) ? fs::read_file(path)
                                                             : Result<std::string>(fail("not a plain session id"));
  if (!text) {
    io.err << "no tail for session " << session_id << " task " << task_id << " (looked at " << path.string() << ")\n";
    return 2;
  }
  // The lines are views into `text`, which therefore has to stay alive and unchanged until they
  // are printed.
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The carriage return goes only when a newline followed it; an unterminated last line keeps
    // its own. A final newline adds no empty line: "a\nb\n" gives two.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // A tail of 0 counts as 1. Taking the minimum first keeps a huge request within size_t. With 10
  // lines and a tail of 3, want is 3 and printing starts at index 7; an empty file prints nothing.
  const std::size_t want = tail == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(tail, lines.size()));
  const std::size_t from = lines.size() > want ? lines.size() - want : 0;
  for (std::size_t i = from; i < lines.size(); ++i) io.out << lines[i] << "\n";
  return 0;
}

}  // namespace zelk::subagent
