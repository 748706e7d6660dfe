#include "work/git_remote_helper/git_remote_helper.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::git_remote_helper {
namespace {

constexpr std::string_view kUsage =
    "git-remote-zelk: expected `<remote> <url>` from git — this is a git remote helper, not meant to be run directly. "
    "Try `git clone zelk://<host>/<repo-id>`.";

// An empty string is refused, so a colon with nothing after it does not count as a port.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool insecure_switch(const std::optional<std::string>& value) {
  if (!value || !text::is_utf8(*value)) return false;
  const std::string v = text::to_lower_ascii(text::trim(*value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

Result<std::string> rewrite_url(std::string_view url, bool insecure) {
  if (!url.starts_with("zelk://")) return fail(fmt::format("not an zelk:// URL: {}", url));
  const std::string_view rest = url.substr(7);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  const std::string no_host = fmt::format("zelk:// URL has no host: {}", url);
  if (authority.empty()) return fail(no_host);
  // The last `@` divides, since a password may hold one: `me:pw@x@localhost` gives the user part
  // `me:pw@x@` and the host `localhost`. The user part keeps its `@` so that it can be put back
  // unchanged.
  const std::size_t at = authority.rfind('@');
  const std::string_view userinfo = at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
  const std::string_view host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host_part.empty()) return fail(no_host);
  // Used only for the loopback test below; the output is built from host_part, which keeps case,
  // brackets and port.
  std::string_view host = host_part;
  bool port = false;
  // Brackets are handled first, because the colons of an IPv6 address would otherwise look like a
  // port separator: `[::1]:7` gives host `::1` with a port.
  if (host_part.starts_with('[') && host_part.find(']') != std::string_view::npos) {
    const std::size_t close = host_part.find(']');
    host = host_part.substr(1, close - 1);
    port = close + 1 < host_part.size() && host_part[close + 1] == ':';
  } else if (const std::size_t colon = host_part.rfind(':');
             colon != std::string_view::npos && all_digits(host_part.substr(colon + 1))) {
    host = host_part.substr(0, colon);
    port = true;
  }
  const std::string lower = text::to_lower_ascii(host);
  const bool loopback = lower == "localhost" || lower == "127.0.0.1" || lower == "::1";
  const std::string scheme = insecure || loopback ? "http" : "https";
  std::string out = fmt::format("{}://{}{}", scheme, userinfo, host_part);
  // Only http without a port gets 9419; https is left to its own default.
  if (scheme == "http" && !port) out += ":9419";
  out += path;
  return out;
}

int delegate(const std::string& program, const std::string& remote, const std::string& url, std::ostream& err) {
  // execv wants non-const pointers and a null pointer at the end of the array.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(remote.c_str()),
                             const_cast<char*>(url.c_str()), nullptr};
  // A successful exec discards this process's memory, and unflushed text with it.
  err.flush();
  ::execv(program.c_str(), argv.data());
  // Reached only when execv has returned, which means it failed.
  err << fmt::format("git-remote-zelk: failed to exec {}: {}\n", program, fs::errno_text(errno));
  return 1;
}

int run(const std::vector<std::string>& args, const std::optional<std::string>& insecure,
        const std::optional<std::string>& path_var, std::ostream& err) {
  if (args.empty()) {
    err << kUsage << '\n';
    return 2;
  }
  const std::string& remote = args[0];
  // A lone argument serves as both the remote's name and its URL.
  const std::string& url = args.size() >= 2 ? args[1] : args[0];
  auto report = [&](std::string_view text) {
    err << "git-remote-zelk: " << text << '\n';
    return 2;
  };
  auto rewritten = rewrite_url(url, insecure_switch(insecure));
  if (!rewritten) return report(rewritten.error().message);
  proc::Command git;
  git.program = "git";
  // When the lookup finds nothing the plain name stays, and the run below reports the failure.
  if (auto found = proc::which("git", path_var)) git.program = found->string();
  git.args = {"--exec-path"};
  // The query gets input of its own, since this process's standard input carries git's commands
  // for git-remote-http.
  git.stdin_data = std::string();
  auto ran = proc::run(git);
  if (!ran) return report(fmt::format("could not run git (is it installed and on PATH?): {}", ran.error().message));
  if (!ran->success()) return report("`git --exec-path` failed — is git installed?");
  // Git ends the path with a newline, which would otherwise become part of the directory name.
  const std::string exec_dir(text::trim(json::utf8_lossy(ran->out)));
  const std::filesystem::path program = std::filesystem::path(exec_dir) / "git-remote-http";
  std::error_code ec;
  (void)std::filesystem::status(program, ec);
  if (ec || !std::filesystem::exists(program, ec))
    return report(fmt::format("git-remote-http not found (looked in {}) — it ships with a standard git install and is "
                              "required to speak smart-HTTP to the Zelk node",
                              exec_dir));
  return delegate(program.string(), remote, *rewritten, err);
}

}  // namespace zelk::git_remote_helper
