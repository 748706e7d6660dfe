// Running an agent once on a prompt: waiting for its output, or streaming it as events.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "zelk/fs.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/text.hpp"
#include "zelk_agents/agent_policy.hpp"
#include "zelk_agents/cmd_agents.hpp"

namespace zelk_agents::cmd_agents {
namespace {

namespace stdfs = std::filesystem;

zelk::proc::Command command_of(const Invocation& invocation, const stdfs::path& repo_root) {
  zelk::proc::Command command;
  command.program = invocation.program;
  command.args = invocation.args;
  command.cwd = repo_root;
  // In order: a later pair with the same name wins.
  for (const auto& [name, value] : invocation.env) command.env.emplace_back(name, value);
  return command;
}

ssize_t read_retry(int fd, char* buf, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Hands every line of the stream to `line` (without its LF, or CR LF), the
// last one also without a terminator. A line that is not UTF-8 ends the
// forwarding; the rest is still read, so the agent is never stopped by a
// pipe nobody drains.
template <class F>
void for_each_line(int fd, F&& line) {
  char buf[8192];
  std::string pending;
  bool forwarding = true;
  auto deliver = [&](std::string_view text) {
    if (!forwarding) return;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!zelk::json::is_valid_utf8(text)) {
      forwarding = false;
      return;
    }
    line(std::string(text));
  };
  for (;;) {
    const ssize_t n = read_retry(fd, buf, sizeof buf);
    if (n <= 0) break;  // end of the stream, or a read error
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      deliver(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) deliver(pending);
}

}  // namespace

zelk::Result<Invocation> build_one_shot_invocation(const Registry& registry, std::string_view agent_id,
                                                   std::string_view prompt, bool continue_session) {
  (void)continue_session;  // the one-shot request has no field for it
  ProviderHandle provider = registry.get(agent_id);
  if (!provider) return zelk::fail(fmt::format("unknown agent: {}", agent_id));
  InvokeRequest request;
  request.prompt = std::string(prompt);
  request.mode = InvokeMode::OneShot;
  auto invocation = provider->build_invocation(request);
  if (!invocation) return zelk::fail(fmt::format("build invocation for {}: {}", agent_id, invocation.error().message));
  // The policy is keyed by the id as the page gave it, and read from the home
  // the catalog was built for.
  agent_policy::apply_to_invocation(registry.context(), agent_id, *invocation);
  return std::move(*invocation);
}

zelk::Result<std::string> run_send(const Invocation& invocation, const stdfs::path& repo_root) {
  auto child = zelk::proc::spawn(command_of(invocation, repo_root), /*inherit_stdin=*/true);
  if (!child) return std::unexpected(child.error());
  zelk::fs::UniqueFd out = child->take_stdout();
  zelk::fs::UniqueFd err = child->take_stderr();
  std::string out_text, err_text;
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* into[2] = {&out_text, &err_text};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read_retry(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  auto code = child->wait();
  if (!code) return std::unexpected(code.error());
  std::string decoded_out = zelk::json::utf8_lossy(out_text);
  if (*code == 0) return decoded_out;
  const std::string joined = decoded_out + "\n" + zelk::json::utf8_lossy(err_text);
  return zelk::fail(std::string(zelk::text::trim(joined)));
}

zelk::Result<void> run_send_streaming(const Invocation& invocation, const stdfs::path& repo_root,
                                      const std::string& channel, std::shared_ptr<EventSink> sink) {
  auto child = zelk::proc::spawn(command_of(invocation, repo_root), /*inherit_stdin=*/true);
  if (!child) return std::unexpected(child.error());
  zelk::fs::UniqueFd out = child->take_stdout();
  zelk::fs::UniqueFd err = child->take_stderr();
  if (!out) return zelk::fail("no stdout pipe");
  if (!err) return zelk::fail("no stderr pipe");
  const std::string stream_event = "agent-stream:" + channel;
  const std::string done_event = "agent-done:" + channel;

  // Three independent tasks; none waits for another, and nothing waits for them.
  std::thread([fd = std::move(out), sink, stream_event] {
    for_each_line(fd.get(), [&](std::string line) { (void)sink->emit(stream_event, zelk::Json(std::move(line))); });
  }).detach();
  std::thread([fd = std::move(err), sink, stream_event] {
    for_each_line(fd.get(),
                  [&](std::string line) { (void)sink->emit(stream_event, zelk::Json("[stderr] " + line)); });
  }).detach();
  std::thread([child = std::move(*child), sink, done_event]() mutable {
    auto code = child.wait();
    (void)sink->emit(done_event, zelk::Json(code ? *code : -1));
  }).detach();
  return {};
}

zelk::Result<std::string> agent_send(const Registry& registry, std::string_view agent_id, std::string_view prompt,
                                     const stdfs::path& repo_root, bool continue_session) {
  auto invocation = build_one_shot_invocation(registry, agent_id, prompt, continue_session);
  if (!invocation) return std::unexpected(invocation.error());
  return run_send(*invocation, repo_root);
}

zelk::Result<void> agent_send_streaming(const Registry& registry, std::string_view agent_id, std::string_view prompt,
                                        const stdfs::path& repo_root, bool continue_session,
                                        const std::string& channel, std::shared_ptr<EventSink> sink) {
  auto invocation = build_one_shot_invocation(registry, agent_id, prompt, continue_session);
  if (!invocation) return std::unexpected(invocation.error());
  return run_send_streaming(*invocation, repo_root, channel, std::move(sink));
}

}  // namespace zelk_agents::cmd_agents
