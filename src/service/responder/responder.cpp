#include "service/responder/responder.hpp"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "config/config.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/proc.hpp"
#include "zelk/proc_spawn.hpp"

namespace zelk::responder {

namespace stdfs = std::filesystem;

namespace {

const json::Record<ResponderState>& record() {
  static const json::Record<ResponderState> r{
      {.type_name = "struct ResponderState", .array_form = true},
      {json::field("last_spawn_at", &ResponderState::last_spawn_at, json::as_u64, json::Need::required),
       json::field("daily_count", &ResponderState::daily_count, json::as_u32, json::Need::required),
       json::field("daily_reset_at", &ResponderState::daily_reset_at, json::as_u64, json::Need::required)}};
  return r;
}

constexpr std::uint64_t kDay = 86400;

}  // namespace

stdfs::path state_path(const repo::Context& ctx) { return repo::Layout(ctx.cwd).live() / "responder_state.json"; }

Result<ResponderState> parse_state(std::string_view text) {
  json::Node node;
  ZELK_TAKE(node, json::parse_node(text));
  return record().read(node);
}

std::string render_state(const ResponderState& state) { return json::dump_pretty(record().write(state)); }

std::string prompt(std::uint64_t unread, std::string_view repo) {
  return fmt::format(
      "You have {} unread Zelk team message{} in repo {}. Run `zelk msg list` to read them, then reply with `zelk msg "
      "send \"...\"` if a response is warranted. Be concise. Do NOT make code changes unless the message explicitly "
      "asks for one. If the message needs human input, send a brief acknowledgement and stop.",
      unread, unread == 1 ? "" : "s", repo);
}

bool maybe_spawn(const repo::Context& ctx, std::uint64_t unread, std::string_view repo) {
  if (unread == 0) return false;
  const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx);
  if (!cfg.auto_responder || !cfg.auto_responder->enabled) return false;
  const config::AutoResponderConfig& ar = *cfg.auto_responder;
  const auto since = ctx.now().time_since_epoch();
  const std::uint64_t now =
      since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());

  const stdfs::path path = state_path(ctx);
  // From the read to the write under one lock: two pollers at once must not
  // both pass the cooldown or the cap.
  auto lock = fs::FileLock::acquire(fs::side_lock_file(path));
  if (!lock) return false;
  ResponderState state;
  if (auto text = fs::read_file(path))
    if (auto parsed = parse_state(*text)) state = *parsed;

  const std::uint64_t day = now - now % kDay;
  std::uint32_t count = state.daily_count;
  if (state.daily_reset_at < day) {
    state.daily_reset_at = day;
    count = 0;
  }
  if (count >= ar.daily_cap) return false;
  const std::uint64_t elapsed = now > state.last_spawn_at ? now - state.last_spawn_at : 0;
  if (elapsed < ar.cooldown_secs) return false;

  // The command names one program, found on the caller's search path; it is
  // not split into words and no shell sees it.
  const auto program = proc::which(ar.command, ctx.var("PATH"));
  if (!program) return false;
  proc::Command c;
  c.program = program->string();
  c.args = {"-p", prompt(unread, repo)};
  if (ar.resume_session && !ar.resume_session->empty()) {
    c.args.push_back("--resume");
    c.args.push_back(*ar.resume_session);
  }
  c.cwd = ctx.cwd;
  c.new_session = true;  // the agent runs on its own, past the poller's end
  fs::UniqueFd null(fs::open_retry("/dev/null", O_WRONLY | O_CLOEXEC));
  c.output_fd = null.get();
  auto child = proc::spawn(c);
  if (!child) return false;
  // Reaped when it ends, so a long-running poller leaves no zombies; the
  // waiting thread holds nothing else.
  std::thread([pid = child->pid()] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();

  state.last_spawn_at = now;
  state.daily_count = count + 1;
  fs::WriteOptions w;
  w.mode = 0600;
  // The agent has started either way; a state that cannot be written only
  // lets the next poll start another.
  (void)fs::write_bytes(path, render_state(state) + "\n", w);
  return true;
}

}  // namespace zelk::responder
