#include "runner/runner_creds/runner_creds.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"

namespace zelk::runner_creds {

namespace stdfs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::unexpected<Error> unknown(std::string_view agent) {
  return fail(fmt::format("don't know how to authenticate '{}'. Known agents: {}", agent, known_agents()));
}

// The file's text; nothing when it does not exist.
Result<std::optional<std::string>> read_existing(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().reason == Reason::not_found) return std::optional<std::string>();
  const int err = ::access(path.c_str(), R_OK) != 0 ? errno : EIO;
  if (err == EIO) return fail(fmt::format("couldn't read {}: {}", path.string(), text.error().message));
  return fail(perm_hint(path, err, "read"));
}

// Written whole through a temporary file that is 0600 before its first byte,
// then renamed: a crash leaves the old file or the new one, never a torn one.
Result<void> write_env(const stdfs::path& path, const std::map<std::string, std::string>& vars) {
  fs::WriteOptions w;
  w.mode = 0600;
  w.create_dirs = false;
  if (auto ok = fs::write_bytes(path, render_env(vars), w); !ok) {
    const int err = ::access(path.parent_path().c_str(), W_OK) != 0 ? errno : EIO;
    if (err == EIO) return fail(fmt::format("couldn't write {}: {}", path.string(), ok.error().message));
    return fail(perm_hint(path, err, "write"));
  }
  if (::chmod(path.c_str(), 0600) != 0)
    return fail(fmt::format("couldn't restrict {}: {}", path.string(), fs::errno_text(errno)));
  return {};
}

}  // namespace

const std::vector<AgentAuthWays>& table() {
  static const std::vector<AgentAuthWays> t = {
      {"claude", "ANTHROPIC_API_KEY", ".claude/.credentials.json", "claude setup-token"},
      {"codex", "OPENAI_API_KEY", ".codex/auth.json", "codex login"},
      {"gemini", "GEMINI_API_KEY", ".gemini/oauth_creds.json", "gemini"},
  };
  return t;
}

std::string known_agents() {
  std::vector<std::string_view> names;
  for (const auto& w : table()) names.push_back(w.agent);
  return fmt::format("{}", fmt::join(names, ", "));
}

std::optional<AgentAuthWays> ways_for(std::string_view agent) {
  std::string name(trim(agent));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& w : table())
    if (w.agent == name) return w;
  return std::nullopt;
}

Result<stdfs::path> creds_path(const runner_service::System& sys) {
  auto home = sys.process.var("HOME");
  if (!home) return fail("HOME isn't set, so there's nowhere to store credentials");
  if (auto token = runner_service::discover_runner_env(sys, *home, std::nullopt, false))
    return (token->has_parent_path() ? token->parent_path() : stdfs::path(".")) / "agent.env";
  return stdfs::path(*home) / ".config/zelk/agent.env";
}

std::map<std::string, std::string> parse_env(std::string_view text) {
  std::map<std::string, std::string> vars;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, eq));
    if (name.empty()) continue;
    vars[std::string(name)] = std::string(line.substr(eq + 1));
  }
  return vars;
}

std::string render_env(const std::map<std::string, std::string>& vars) {
  std::string out =
      "# Agent credentials for this Zelk runner.\n"
      "# Written by `zelk runner creds set`. Mode 0600 — keep it that way.\n";
  for (const auto& [name, value] : vars) out += name + "=" + value + "\n";
  return out;
}

std::string mask(std::string_view key) {
  // Characters, not bytes: a UTF-8 continuation byte does not start one.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < key.size(); ++i)
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() < 5) return "…";
  return "…" + std::string(key.substr(starts[starts.size() - 4]));
}

std::string perm_hint(const stdfs::path& path, int err, std::string_view verb) {
  if (err == EACCES || err == EPERM)
    return fmt::format(
        "can't {} {} — it belongs to root on this box.\nRe-run the same command with sudo:  sudo -E zelk runner "
        "creds …",
        verb, path.string());
  return fmt::format("couldn't {} {}: {}", verb, path.string(), fs::errno_text(err));
}

Result<stdfs::path> set(const runner_service::System& sys, std::string_view agent, std::string_view key) {
  auto ways = ways_for(agent);
  if (!ways) return unknown(agent);
  const std::string_view k = trim(key);
  if (k.empty()) return fail("that key is empty");
  if (k.size() >= 2 && ((k.front() == '"' && k.back() == '"') || (k.front() == '\'' && k.back() == '\'')))
    return fail("that key still has its surrounding quotes — paste the key itself");
  if (k.find('\n') != std::string_view::npos) return fail("that key contains a newline");
  // Any other control character (a carriage return inside) would end the
  // line for the unit's reader just the same.
  for (char c : k)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return fail("that key contains a control character");
  stdfs::path path;
  ZELK_TAKE(path, creds_path(sys));
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  if (ec) return fail(perm_hint(path.parent_path(), ec.value(), "create"));
  std::optional<std::string> existing;
  ZELK_TAKE(existing, read_existing(path));
  auto vars = existing ? parse_env(*existing) : std::map<std::string, std::string>{};
  vars[std::string(ways->env_var)] = std::string(k);
  if (auto ok = write_env(path, vars); !ok) return std::unexpected(ok.error());
  return path;
}

Result<bool> clear(const runner_service::System& sys, std::string_view agent) {
  auto ways = ways_for(agent);
  if (!ways) return unknown(agent);
  stdfs::path path;
  ZELK_TAKE(path, creds_path(sys));
  std::optional<std::string> existing;
  ZELK_TAKE(existing, read_existing(path));
  if (!existing) return false;
  auto vars = parse_env(*existing);
  if (vars.erase(std::string(ways->env_var)) == 0) return false;
  if (auto ok = write_env(path, vars); !ok) return std::unexpected(ok.error());
  return true;
}

Result<std::vector<CredSummary>> list(const runner_service::System& sys) {
  stdfs::path path;
  ZELK_TAKE(path, creds_path(sys));
  std::optional<std::string> existing;
  ZELK_TAKE(existing, read_existing(path));
  std::vector<CredSummary> out;
  if (!existing) return out;
  const auto vars = parse_env(*existing);
  for (const auto& w : table()) {
    auto it = vars.find(std::string(w.env_var));
    if (it == vars.end() || trim(it->second).empty()) continue;
    out.push_back({std::string(w.agent), std::string(w.env_var), mask(it->second)});
  }
  return out;
}

}  // namespace zelk::runner_creds
