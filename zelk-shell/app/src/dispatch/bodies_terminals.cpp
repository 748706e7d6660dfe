// The terminal commands: the page's arguments are read here and the
// terminal modules do the work.

#include <cctype>
#include <charconv>
#include <limits>
#include <cstdio>
#include <string>

#include "cmd_native_term/native_term.hpp"
#include "cmd_terminal_profiles/cmd_terminal_profiles.hpp"
#include "dispatch/bodies.hpp"
#include "terminal/daemon_client.hpp"
#include "terminal/registry.hpp"
#include "terminal/scrollback.hpp"
#include "terminal/terminals.hpp"
#include "zelk_cli/zelk_program.hpp"
#include "zelk/fs.hpp"

namespace zelk_shell::dispatch::bodies {

namespace t = zelk_shell::terminal;
namespace dc = zelk_shell::terminal::daemon_client;

namespace {

// The modules report failure as plain text. Wrapped here, it reaches the page as a JSON string.
zelk::Json text_error(const std::string& s) { return zelk::Json(s); }

// Reads an unsigned integer from 0 to Max, and name only labels the error text. An integer outside
// the range is reported as a wrong value, anything that is not an integer as a wrong type. With
// Max 255, the number 255 passes, 256 and -1 are invalid values, and "7" in quotes is an invalid
// type.
template <std::uint64_t Max>
zelk::Result<std::uint64_t> as_bounded(const zelk::json::Node& node, std::string_view name) {
  using K = zelk::json::Node::Kind;
  if (node.kind == K::Unsigned && node.u <= Max) return node.u;
  if (node.kind == K::Unsigned || node.kind == K::Signed) return std::unexpected(zelk::json::invalid_value(node, name));
  return std::unexpected(zelk::json::invalid_type(node, name));
}

zelk::Result<std::uint16_t> as_u16(const zelk::json::Node& node) {
  auto v = as_bounded<65535>(node, "u16");
  if (!v) return std::unexpected(v.error());
  // The bound of 65535 was checked above, so the narrowing cast cannot drop bits. The same holds
  // for the byte cast in as_bytes.
  return static_cast<std::uint16_t>(*v);
}

// Terminal data arrives as a JSON list of numbers, one per byte. Each element passes the 0 to 255
// check on its own, so 256 is refused instead of wrapping to 0.
zelk::Result<std::vector<std::uint8_t>> as_bytes(const zelk::json::Node& node) {
  return zelk::json::as_list(node, [](const zelk::json::Node& item) -> zelk::Result<std::uint8_t> {
    auto v = as_bounded<255>(item, "u8");
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint8_t>(*v);
  });
}

zelk::Result<std::vector<std::string>> as_texts(const zelk::json::Node& node) {
  return zelk::json::as_list(node, zelk::json::as_text);
}

// Builds a new Host for each call from the services the call carries. Terminals are not kept in
// it: they are found through the registry, which callers pass beside it.
std::shared_ptr<t::Host> host_of(const Call& call) {
  auto host = std::make_shared<t::Host>();
  host->context = call.services.context;
  host->events = call.services.events;
  host->runtime = call.services.runtime;
  host->client = dc::Client::for_program(call.services.context);
  host->log = [](std::string_view line) {
    // A string_view need not end in a zero byte, which fputs requires, so the line is copied
    // first. Adding the newline to the copy also lets text and line end go out in one write.
    std::string text(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
  };
  // A new terminal runs the profile asked for (else the default one): its
  // program, arguments, environment and shell integration.
  host->resolve_launch = [context = call.services.context](const std::string& repo_root,
                                                           const std::optional<std::string>& profile) {
    auto l = zelk_shell::cmd_terminal_profiles::resolve_terminal_launch(context, repo_root, profile);
    return t::LaunchRecord{std::move(l.program), std::move(l.args), std::move(l.env), l.shell_integration};
  };
  return host;
}

// Gives null when no PtyRegistry is managed. Callers must test for that before dereferencing and
// answer with no_registry, which names the command in its text.
std::shared_ptr<t::PtyRegistry> registry_of(const Call& call) { return call.services.state.get<t::PtyRegistry>(); }
zelk::Json no_registry(const Call& call) { return zelk::Json(state_not_managed("registry", call.entry.name)); }

// Keeps three states apart: not given, false and true. A body that is not JSON, a missing key and
// an explicit null all count as not given, while any other value must pass the strict boolean
// read. So {"interactive": null} gives an empty optional, and {"interactive": false} gives one
// holding false.
Arg<std::optional<bool>> opt_bool(const Args& a, std::string_view key, const Call& call) {
  const zelk::Json* body = std::get_if<zelk::Json>(&call.body);
  // The tests run left to right, so the key is looked up only in an object already known to
  // contain it.
  if (!body || !body->is_object() || !body->contains(std::string(key)) || (*body)[std::string(key)].is_null())
    return std::optional<bool>();
  auto v = a.boolean(key);
  if (!v) return std::unexpected(v.error());
  return std::optional<bool>(*v);
}

}  // namespace

// Reads the arguments one at a time and returns at the first bad one, so the order here decides
// which error the page sees. The registry is looked up only after that, and nothing is started
// until everything has been read.
Outcome pty_open(Call& call) {
  Args a(call);
  t::OpenArgs o;
  auto cwd = a.opt_text("cwd");
  if (!cwd) return std::unexpected(cwd.error());
  // Both sizes are required and must fit 16 bits. Zero passes this check and is handed on as it
  // is.
  auto cols = a.read("cols", as_u16);
  if (!cols) return std::unexpected(cols.error());
  auto rows = a.read("rows", as_u16);
  if (!rows) return std::unexpected(rows.error());
  auto shell = a.opt_text("shell");
  if (!shell) return std::unexpected(shell.error());
  auto profile = a.opt_text("profile");
  if (!profile) return std::unexpected(profile.error());
  auto integration = opt_bool(a, "shellIntegration", call);
  if (!integration) return std::unexpected(integration.error());
  auto reconnect = a.opt_text("reconnectId");
  if (!reconnect) return std::unexpected(reconnect.error());
  auto label = a.opt_text("label");
  if (!label) return std::unexpected(label.error());
  auto root = a.opt_text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto registry = registry_of(call);
  if (!registry) return std::unexpected(no_registry(call));
  o.cwd = *cwd;
  o.cols = *cols;
  o.rows = *rows;
  o.shell = *shell;
  o.profile = *profile;
  o.shell_integration = *integration;
  o.reconnect_id = *reconnect;
  o.label = *label;
  o.repo_root = *root;
  // Opening receives the shared host itself. Write, resize and close below only borrow one for the
  // length of the call.
  auto handle = t::pty_open(host_of(call), *registry, o);
  if (!handle) return std::unexpected(text_error(handle.error()));
  return t::to_json(*handle);
}

Outcome pty_write(Call& call) {
  Args a(call);
  auto id = a.text("id");
  if (!id) return std::unexpected(id.error());
  auto data = a.read("data", as_bytes);
  if (!data) return std::unexpected(data.error());
  auto registry = registry_of(call);
  if (!registry) return std::unexpected(no_registry(call));
  // The host made here is a temporary that lives until the end of this statement, which covers the
  // whole write.
  auto r = t::pty_write(*host_of(call), *registry, *id, std::move(*data));
  if (!r) return std::unexpected(text_error(r.error()));
  return nullptr;
}

Outcome pty_resize(Call& call) {
  Args a(call);
  auto id = a.text("id");
  if (!id) return std::unexpected(id.error());
  auto cols = a.read("cols", as_u16);
  if (!cols) return std::unexpected(cols.error());
  auto rows = a.read("rows", as_u16);
  if (!rows) return std::unexpected(rows.error());
  auto registry = registry_of(call);
  if (!registry) return std::unexpected(no_registry(call));
  auto r = t::pty_resize(*host_of(call), *registry, *id, *cols, *rows);
  if (!r) return std::unexpected(text_error(r.error()));
  return nullptr;
}

// The close yields no result that is looked at, so once the id and registry are found the reply is
// null.
Outcome pty_close(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  auto registry = registry_of(call);
  if (!registry) return std::unexpected(no_registry(call));
  t::pty_close(*host_of(call), *registry, *id);
  return nullptr;
}

Outcome pty_list_alive_plain(Call& call) {
  auto registry = registry_of(call);
  if (!registry) return std::unexpected(no_registry(call));
  // Starting from an array makes an empty listing answer [] and not null.
  zelk::Json out = zelk::Json::array();
  for (const auto& s : t::pty_list_alive_plain(*host_of(call), *registry)) out.push_back(t::to_json(s));
  return out;
}

// Works from AgentPtyRegistry, a managed state separate from the PtyRegistry used by the other pty
// commands, so one can be missing while the other is present.
Outcome pty_list_alive(Call& call) {
  auto agents = call.services.state.get<t::AgentPtyRegistry>();
  if (!agents) return std::unexpected(zelk::Json(state_not_managed("state", call.entry.name)));
  zelk::Json out = zelk::Json::array();
  for (const auto& s : t::pty_list_alive(*host_of(call), *agents)) out.push_back(t::to_json(s));
  return out;
}

Outcome pty_recent_commands(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  auto registry = registry_of(call);
  if (!registry) return std::unexpected(no_registry(call));
  zelk::Json out = zelk::Json::array();
  for (const auto& c : registry->recent_commands_for(*id)) out.push_back(t::to_json(c));
  return out;
}

Outcome pty_replay_bytes(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  auto registry = registry_of(call);
  if (!registry) return std::unexpected(no_registry(call));
  return t::bytes_json(registry->replay_bytes(*id));
}

// Saves under the repo root and terminal id without consulting the registry, so the terminal need
// not be registered for this call to go through.
Outcome pty_scrollback_save(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto term = a.text("termId");
  if (!term) return std::unexpected(term.error());
  auto data = a.read("data", as_bytes);
  if (!data) return std::unexpected(data.error());
  auto r = t::scrollback::save(call.services.context, *root, *term, *data);
  if (!r) return std::unexpected(text_error(r.error()));
  return nullptr;
}

Outcome pty_scrollback_load(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto term = a.text("termId");
  if (!term) return std::unexpected(term.error());
  // Loading has no error branch here: whatever load returns becomes the answer.
  return t::scrollback::load(call.services.context, *root, *term);
}

Outcome pty_scrollback_prune(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  // The keep list must be read in full before prune runs, so a malformed list ends the command
  // with nothing pruned.
  auto keep = a.read("keepTermIds", as_texts);
  if (!keep) return std::unexpected(keep.error());
  t::scrollback::prune(call.services.context, *root, *keep);
  return nullptr;
}

Outcome pty_daemon_enabled(Call& call) { return dc::enabled(call.services.context); }

// Three kinds of failure are told apart: a failed exchange gives its own text, an error answer
// from the daemon is prefixed "server: ", and any reply other than Pong is prefixed "protocol: ".
// Only a Pong leads to the status object.
Outcome pty_daemon_ping(Call& call) {
  auto host = host_of(call);
  auto answer = dc::ping(host->client);
  if (!answer) return std::unexpected(text_error(answer.error().display()));
  if (auto* err = std::get_if<dc::proto::resp::Err>(&*answer)) return std::unexpected(text_error("server: " + err->message));
  if (!std::holds_alternative<dc::proto::resp::Pong>(*answer))
    return std::unexpected(text_error("protocol: unexpected response: " + dc::debug_form(*answer)));
  zelk::Json out = zelk::Json::object();
  out["ok"] = true;
  // The pid stays null when there is no pid path, the file cannot be read or its text is not a
  // valid number. None of these fails the ping.
  out["pid"] = nullptr;
  if (auto pid = dc::pid_path(host->client)) {
    if (auto text = zelk::fs::read_file(*pid)) {
      // The view points into text, so trimming moves only its ends and copies nothing. The casts
      // to unsigned char matter because isspace is undefined for negative char values.
      std::string_view s(*text);
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
      // from_chars does not accept a leading plus, so a single one is dropped first: "+42" is read
      // as 42. A second sign is left in place and refused below.
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      std::uint32_t value = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
      // The number must fill the whole trimmed text and fit 32 bits. "4242" gives 4242, "42 7"
      // stops at the space and is refused, and "4294967296" overflows and is refused through ec.
      if (!s.empty() && s.front() != '+' && s.front() != '-' && ec == std::errc() && end == s.data() + s.size())
        out["pid"] = value;
    }
  }
  auto socket = dc::socket_path(host->client);
  // A path may hold bytes that are not valid UTF-8, which JSON text cannot carry, so it is
  // converted with possible loss.
  out["socket"] = socket ? zelk::Json(zelk::json::utf8_lossy(*socket)) : zelk::Json(nullptr);
  // The version comes from the protocol constant built into this program, not from the daemon's
  // answer.
  out["version"] = std::string(dc::proto::kVersion);
  return out;
}

// Needs only the client part of the host, and answers with the count that pre_relaunch returns.
Outcome pty_pre_relaunch_signal(Call& call) {
  auto count = dc::pre_relaunch(host_of(call)->client);
  if (!count) return std::unexpected(text_error(count.error().display()));
  return *count;
}

namespace {
// Environment shared by the command-line program calls below. Its warnings go to stderr, each as
// one terminated line, so they do not mix with the JSON answer.
zelk_shell::zelk_cli::Env cli_env(const Call& call) {
  auto env = zelk_shell::zelk_cli::Env::for_program(call.services.context);
  env.warn = [](std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
  };
  return env;
}
}  // namespace

Outcome zelk_cli_version_check(Call& call) { return zelk_shell::zelk_cli::to_json(zelk_shell::zelk_cli::version_check(cli_env(call))); }

Outcome zelk_doctor_json(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto doc = zelk_shell::zelk_cli::doctor_json(cli_env(call), *root);
  if (!doc) return std::unexpected(text_error(doc.error()));
  // doc is an expected wrapping the document, not an Outcome, so the explicit move is what avoids
  // copying the document out of it.
  return std::move(*doc);
}

Outcome zelk_cli_install_bundled(Call& call) {
  Args a(call);
  auto interactive = opt_bool(a, "interactive", call);
  if (!interactive) return std::unexpected(interactive.error());
  // An omitted or null flag counts as false here, so an interactive install has to be asked for
  // explicitly.
  auto check = zelk_shell::zelk_cli::install_bundled(cli_env(call), interactive->value_or(false));
  if (!check) return std::unexpected(text_error(check.error()));
  return zelk_shell::zelk_cli::to_json(*check);
}

Outcome zelk_taste_rules(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto doc = zelk_shell::zelk_cli::taste_rules(cli_env(call), *root);
  if (!doc) return std::unexpected(text_error(doc.error()));
  return std::move(*doc);
}

Outcome worktree_plane(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto with_status = opt_bool(a, "withGitStatus", call);
  if (!with_status) return std::unexpected(with_status.error());
  // The optional is passed on whole, unlike the flag of zelk_cli_install_bundled, so
  // worktree_plane can tell an omitted flag from false.
  auto doc = zelk_shell::zelk_cli::worktree_plane(cli_env(call), *root, *with_status);
  if (!doc) return std::unexpected(text_error(doc.error()));
  return std::move(*doc);
}

Outcome worktree_say(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto message = a.text("message");
  if (!message) return std::unexpected(message.error());
  auto to = a.opt_text("toWorktree");
  if (!to) return std::unexpected(to.error());
  auto doc = zelk_shell::zelk_cli::worktree_say(cli_env(call), *root, *message, *to);
  if (!doc) return std::unexpected(text_error(doc.error()));
  return std::move(*doc);
}

namespace {

namespace nt = zelk_shell::cmd_native_term;

// Null when no NativeTerms is managed. Each native_term command tests this after reading its
// arguments, so a bad argument is reported first.
std::shared_ptr<nt::NativeTerms> native_of(const Call& call) { return call.services.state.get<nt::NativeTerms>(); }
zelk::Json no_native(const Call& call) { return zelk::Json(state_not_managed("state", call.entry.name)); }

// The node kind decides which bound is tested. 2147483647 and -2147483648 pass, 2147483648 and
// -2147483649 are invalid values, and text is an invalid type.
zelk::Result<std::int32_t> as_i32(const zelk::json::Node& node) {
  using K = zelk::json::Node::Kind;
  if (node.kind == K::Unsigned && node.u <= 2147483647u) return static_cast<std::int32_t>(node.u);
  if (node.kind == K::Signed && node.i >= -2147483648LL) return static_cast<std::int32_t>(node.i);
  if (node.kind == K::Unsigned || node.kind == K::Signed) return std::unexpected(zelk::json::invalid_value(node, "i32"));
  return std::unexpected(zelk::json::invalid_type(node, "i32"));
}

// All four keys are required and are read in the order listed, each into the field paired with it.
// The first failure returns at once and the partly filled frame is dropped. No sign or size is
// checked here.
Arg<nt::Frame> frame_of(const Args& a) {
  nt::Frame f;
  for (auto [key, slot] : {std::pair{"x", &f.x}, {"y", &f.y}, {"width", &f.width}, {"height", &f.height}}) {
    auto v = a.f64(key);
    if (!v) return std::unexpected(v.error());
    *slot = *v;
  }
  return f;
}

// Copies byte for byte with no UTF-8 check. The length comes from the vector, so zero bytes inside
// the data are kept.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

Outcome native_term_open(Call& call) {
  Args a(call);
  auto id = a.text("termId");
  if (!id) return std::unexpected(id.error());
  auto cwd = a.opt_text("cwd");
  if (!cwd) return std::unexpected(cwd.error());
  auto frame = frame_of(a);
  if (!frame) return std::unexpected(frame.error());
  auto scale = a.f64("scale");
  if (!scale) return std::unexpected(scale.error());
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  // The braces fill the open request by position, so this order must match the order of its
  // fields.
  auto r = terms->open({*id, *cwd, *frame, *scale});
  if (!r) return std::unexpected(text_error(r.error()));
  return nullptr;
}

Outcome native_term_write(Call& call) {
  Args a(call);
  auto id = a.text("termId");
  if (!id) return std::unexpected(id.error());
  auto data = a.read("data", as_bytes);
  if (!data) return std::unexpected(data.error());
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  auto r = terms->write(*id, as_text(*data));
  if (!r) return std::unexpected(text_error(r.error()));
  return nullptr;
}

Outcome native_term_scroll(Call& call) {
  Args a(call);
  auto id = a.text("termId");
  if (!id) return std::unexpected(id.error());
  // The count is signed, so negative values are accepted as well as positive ones.
  auto lines = a.read("lines", as_i32);
  if (!lines) return std::unexpected(lines.error());
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  terms->scroll(*id, *lines);
  return nullptr;
}

Outcome native_term_select(Call& call) {
  Args a(call);
  auto id = a.text("termId");
  if (!id) return std::unexpected(id.error());
  auto phase = a.text("phase");
  if (!phase) return std::unexpected(phase.error());
  auto fx = a.f64("fx");
  if (!fx) return std::unexpected(fx.error());
  auto fy = a.f64("fy");
  if (!fy) return std::unexpected(fy.error());
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  // The phase is passed on as free text. Only select judges it, and its error text goes back to
  // the page.
  auto r = terms->select(*id, *phase, *fx, *fy);
  if (!r) return std::unexpected(text_error(r.error()));
  return nullptr;
}

Outcome native_term_copy(Call& call) {
  auto id = Args(call).text("termId");
  if (!id) return std::unexpected(id.error());
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  auto r = terms->copy(*id);
  if (!r) return std::unexpected(text_error(r.error()));
  return zelk::Json(*r);
}

Outcome native_term_context(Call& call) {
  Args a(call);
  auto id = a.text("termId");
  if (!id) return std::unexpected(id.error());
  // Looked at as raw JSON first, to tell a limit that is absent or null from one that is given.
  // Only a given limit goes through the strict read below.
  auto given = a.opt_json("maxLines");
  if (!given) return std::unexpected(given.error());
  std::optional<std::uint64_t> max_lines;
  if (*given && !(*given)->is_null()) {
    auto v = a.read("maxLines", [](const zelk::json::Node& n) {
      // With the largest 64-bit value as Max, no unsigned number is too big. The check still
      // refuses negative numbers and values that are not integers.
      return as_bounded<std::numeric_limits<std::uint64_t>::max()>(n, "u64");
    });
    if (!v) return std::unexpected(v.error());
    max_lines = *v;
  }
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  auto r = terms->context(*id, max_lines);
  if (!r) return std::unexpected(text_error(r.error()));
  return zelk::Json(*r);
}

Outcome native_term_focus(Call& call) {
  Args a(call);
  auto id = a.text("termId");
  if (!id) return std::unexpected(id.error());
  auto focused = a.boolean("focused");
  if (!focused) return std::unexpected(focused.error());
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  terms->focus(*id, *focused);
  return nullptr;
}

Outcome native_term_set_bounds(Call& call) {
  Args a(call);
  auto id = a.text("termId");
  if (!id) return std::unexpected(id.error());
  auto frame = frame_of(a);
  if (!frame) return std::unexpected(frame.error());
  auto scale = a.f64("scale");
  if (!scale) return std::unexpected(scale.error());
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  // Takes the same frame and scale as native_term_open, but there is no failure to report from the
  // call itself.
  terms->set_bounds(*id, *frame, *scale);
  return nullptr;
}

Outcome native_term_close(Call& call) {
  auto id = Args(call).text("termId");
  if (!id) return std::unexpected(id.error());
  auto terms = native_of(call);
  if (!terms) return std::unexpected(no_native(call));
  terms->close(*id);
  return nullptr;
}

}  // namespace zelk_shell::dispatch::bodies
