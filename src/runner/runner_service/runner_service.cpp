#include "runner/runner_service/runner_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::runner_service {

namespace stdfs = std::filesystem;

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = trimmed(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

bool blank(const std::optional<std::string>& v) { return !v || trimmed(*v).empty(); }

bool present(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

bool bare_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._-=:+,@%").find(c) != std::string_view::npos;
}

Result<void> require_systemd(const System& sys) {
  if (!present(sys.systemd_marker))
    return fail(
        "this machine isn't running systemd, so there's nothing to install into. Start the runner yourself with "
        "`zelk runner serve --all-projects`.");
  return {};
}

stdfs::path unit_dir(const System& sys, const stdfs::path& home, bool user) {
  return user ? home / ".config/systemd/user" : sys.system_unit_dir;
}

std::string write_hint(const stdfs::path& path, int err, bool user) {
  if (!user && (err == EACCES || err == EPERM))
    return fmt::format(
        "can't write {} without root. Either re-run with sudo, or install a per-user runner with `zelk runner "
        "install --user` (which needs no root and is what a shared box wants anyway).",
        path.string());
  return fmt::format("couldn't write {}: {}", path.string(), fs::errno_text(err));
}

// The account the unit runs as.
Result<std::string> account(const System& sys) {
  if (auto s = sudo_user(sys)) return *s;
  if (auto u = sys.process.var("USER"); u && !trimmed(*u).empty()) return *u;
  auto id = sys.run("id", {"-un"});
  if (!id) return fail("run id -un: " + id.error().message);
  std::string name = trimmed(json::utf8_lossy(id->out));
  if (name.empty()) return fail("couldn't determine the current user");
  return name;
}

bool under(const stdfs::path& p, const stdfs::path& home) {
  auto rel = p.lexically_normal().lexically_relative(home.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// Mode changes on files of the account's own home; a link is never followed,
// so a planted link cannot turn this into a chmod of something else.
void tighten(const stdfs::path& p, const stdfs::path& home, mode_t mode) {
  if (!under(p, home)) return;
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  (void)::chmod(p.c_str(), mode);  // ignored by design: the install goes on without it
}

}  // namespace

System System::real(repo::Context process) {
  System s;
  s.process = std::move(process);
  s.run = [](const std::string& program, const std::vector<std::string>& args) -> Result<proc::Output> {
    proc::Command c;
    c.program = program;
    c.args = args;
    c.timeout = std::chrono::minutes(2);
    return proc::run(c);
  };
  s.exe = []() -> Result<stdfs::path> {
    std::error_code ec;
    auto p = stdfs::canonical("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return p;
  };
  return s;
}

std::string quote(std::string_view text) {
  if (text.empty()) return "\"\"";
  bool bare = true;
  for (char c : text) bare = bare && bare_char(c);
  std::string body;
  for (char c : text) {
    if (c == '%') body += "%%";
    else if (c == '$') body += "$$";
    else if (!bare && c == '\\') body += "\\\\";
    else if (!bare && c == '"') body += "\\\"";
    else body += c;
  }
  return bare ? body : "\"" + body + "\"";
}

std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

Result<void> unit_safe(std::string_view what, std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail(fmt::format("the {} holds a control character, which a unit file cannot carry", what));
  return {};
}

Result<std::string> render_unit(const UnitSpec& spec) {
  const std::vector<std::pair<std::string_view, std::string>> checked = {
      {"runner name", spec.name},
      {"account name", spec.user},
      {"token file path", spec.env_file.string()},
      {"credentials file path", spec.agent_env_file ? spec.agent_env_file->string() : std::string()},
      {"search path", spec.path},
      {"working directory", spec.working_dir.string()},
      {"program path", spec.exe.string()},
      {"log file path", spec.log_file.string()},
      {"CPU cap", spec.cpu_quota.value_or("")},
      {"memory cap", spec.memory_max.value_or("")},
      {"swap cap", spec.memory_swap_max.value_or("")},
  };
  for (const auto& [what, value] : checked)
    if (auto ok = unit_safe(what, value); !ok) return std::unexpected(ok.error());
  for (const std::string& a : spec.serve_args)
    if (auto ok = unit_safe("serve argument", a); !ok) return std::unexpected(ok.error());

  std::string u;
  auto line = [&u](std::string_view l) {
    u += l;
    u += '\n';
  };
  line("[Unit]");
  line(fmt::format("Description=Zelk cloud runner ({})", literal(spec.name)));
  line(fmt::format("Documentation={}", kDocsUrl));
  line("After=network-online.target");
  line("Wants=network-online.target");
  line("StartLimitIntervalSec=300");
  line("StartLimitBurst=10");
  line("");
  line("[Service]");
  line("Type=simple");
  if (!spec.user_unit) line(fmt::format("User={}", literal(spec.user)));
  // systemd reads these paths to the end of the line without unquoting, so
  // they stand bare; only "%" needs escaping there.
  line(fmt::format("EnvironmentFile={}", literal(spec.env_file.string())));
  if (spec.agent_env_file) line(fmt::format("EnvironmentFile=-{}", literal(spec.agent_env_file->string())));
  // Environment= splits at blanks, so a home with a space needs the whole
  // assignment quoted.
  line(fmt::format("Environment={}", quote("PATH=" + spec.path)));
  line(fmt::format("WorkingDirectory={}", literal(spec.working_dir.string())));
  std::string exec = fmt::format("ExecStart={} runner serve", quote(spec.exe.string()));
  for (const std::string& a : spec.serve_args) exec += " " + quote(a);
  line(exec);
  line("Restart=always");
  line("RestartSec=5");
  line("Nice=5");
  line("UMask=0077");
  line(fmt::format("StandardOutput=append:{}", literal(spec.log_file.string())));
  line(fmt::format("StandardError=append:{}", literal(spec.log_file.string())));
  if (!blank(spec.cpu_quota)) line(fmt::format("CPUQuota={}", *spec.cpu_quota));
  const bool memory = !blank(spec.memory_max);
  if (memory) line(fmt::format("MemoryMax={}", *spec.memory_max));
  if (memory && !blank(spec.memory_swap_max)) line(fmt::format("MemorySwapMax={}", *spec.memory_swap_max));
  if (spec.tasks_max && *spec.tasks_max != 0) line(fmt::format("TasksMax={}", *spec.tasks_max));
  if (spec.limit_fsize && *spec.limit_fsize != 0) line(fmt::format("LimitFSIZE={}", *spec.limit_fsize));
  line("");
  line("[Install]");
  line(spec.user_unit ? "WantedBy=default.target" : "WantedBy=multi-user.target");
  return u;
}

std::optional<std::string> sudo_user(const System& sys) {
  auto v = sys.process.var("SUDO_USER");
  if (!v) return std::nullopt;
  std::string t = trimmed(*v);
  if (t.empty() || t == "root") return std::nullopt;
  return t;
}

Result<stdfs::path> home_dir(const System& sys) {
  if (auto who = sudo_user(sys)) {
    if (auto entry = sys.run("getent", {"passwd", *who}); entry && entry->exit_code == 0) {
      std::string out = json::utf8_lossy(entry->out);
      while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (;;) {
        const std::size_t colon = out.find(':', start);
        fields.push_back(out.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
      if (fields.size() >= 6 && !fields[5].empty()) return stdfs::path(fields[5]);
    }
  }
  auto home = sys.process.var("HOME");
  if (!home) return fail("HOME isn't set, so there's no home directory to install into");
  return stdfs::path(*home);
}

Result<stdfs::path> discover_runner_env(const System& sys, const stdfs::path& home,
                                        const std::optional<std::string>& explicit_path, bool user_only) {
  if (auto p = non_blank(explicit_path)) {
    if (!present(*p)) return fail("no runner token at " + *p);
    return stdfs::path(*p);
  }
  std::vector<stdfs::path> candidates = {home / ".config/zelk/runner.env"};
  if (!user_only) candidates.push_back(sys.machine_token_file);
  std::vector<std::string> names;
  for (const auto& c : candidates) {
    if (present(c)) return c;
    names.push_back(c.string());
  }
  return fail(fmt::format(
      "no runner token found. Looked in: {}.\nRun `zelk runner register --name <name>` on your Mac first, then "
      "write ZELK_RUNNER_TOKEN=<token> into one of those files.",
      fmt::join(names, ", ")));
}

Result<void> run(const System& sys, const std::string& program, const std::vector<std::string>& args) {
  auto out = sys.run(program, args);
  if (!out) return fail(fmt::format("run {}: {}", program, out.error().message));
  if (out->exit_code != 0) {
    const std::string err = trimmed(json::utf8_lossy(out->err));
    return fail(fmt::format("{} {} failed{}", program, fmt::join(args, " "), err.empty() ? "" : ": " + err));
  }
  return {};
}

Result<void> systemctl(const System& sys, bool user, std::vector<std::string> args) {
  if (user) args.insert(args.begin(), "--user");
  return run(sys, "systemctl", args);
}

Result<Installed> install(const System& sys, const InstallOptions& o) {
  if (auto ok = require_systemd(sys); !ok) return std::unexpected(ok.error());
  stdfs::path home;
  ZELK_TAKE(home, home_dir(sys));
  std::string who;
  ZELK_TAKE(who, account(sys));
  auto exe = sys.exe();
  if (!exe) return fail("couldn't find this binary's own path: " + exe.error().message);
  stdfs::path env_file;
  ZELK_TAKE(env_file, discover_runner_env(sys, home, o.env_file, o.user));
  const stdfs::path parent = env_file.has_parent_path() ? env_file.parent_path() : stdfs::path(".");
  const stdfs::path agent_env = parent / "agent.env";

  std::vector<std::string> serve;
  if (auto r = non_blank(o.repo)) serve = {"--repo", *r};
  else serve = {"--all-projects"};
  if (auto a = non_blank(o.agent)) {
    serve.push_back("--agent");
    serve.push_back(*a);
  }

  const bool any_auto = runner_limits::is_auto(o.cpu_quota) || runner_limits::is_auto(o.memory_max) ||
                        runner_limits::is_auto(o.memory_swap_max);
  const auto limits = runner_limits::box_limits(home, o.members, any_auto, sys.box);
  auto computed = [&](std::string runner_limits::Limits::* field) -> std::optional<std::string> {
    if (!limits) return std::nullopt;
    return (*limits).*field;
  };

  std::string name;
  if (auto n = non_blank(o.name)) {
    name = *n;
  } else if (auto h = sys.run("hostname", {}); h && !trimmed(json::utf8_lossy(h->out)).empty()) {
    name = trimmed(json::utf8_lossy(h->out));
  } else {
    name = "zelk-runner";
  }

  UnitSpec spec;
  spec.name = name;
  spec.user_unit = o.user;
  spec.user = who;
  spec.env_file = env_file;
  spec.agent_env_file = agent_env;
  spec.path = fmt::format("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:{}/.local/bin:{}/.cargo/bin",
                          home.string(), home.string());
  spec.working_dir = home;
  spec.exe = *exe;
  spec.serve_args = serve;
  spec.log_file = home / "zelk-runner.log";
  spec.cpu_quota = runner_limits::resolve_limits(o.cpu_quota, computed(&runner_limits::Limits::cpu_quota));
  spec.memory_max = runner_limits::resolve_limits(o.memory_max, computed(&runner_limits::Limits::memory_max));
  spec.memory_swap_max =
      runner_limits::resolve_limits(o.memory_swap_max, computed(&runner_limits::Limits::memory_swap_max));
  if (limits) {
    spec.tasks_max = limits->tasks_max;
    spec.limit_fsize = limits->fsize_bytes;
  }
  std::string text;
  ZELK_TAKE(text, render_unit(spec));

  tighten(parent, home, 0700);
  tighten(env_file, home, 0600);
  tighten(agent_env, home, 0600);
  tighten(spec.log_file, home, 0600);

  const stdfs::path dir = unit_dir(sys, home, o.user);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(write_hint(dir, ec.value(), o.user));
  const stdfs::path unit_path = dir / kUnitName;
  fs::WriteOptions w;
  w.mode = 0644;
  if (auto wrote = fs::write_bytes(unit_path, text, w); !wrote) {
    const int err = ::access(dir.c_str(), W_OK) != 0 ? errno : EIO;
    if (err == EIO) return fail(fmt::format("couldn't write {}: {}", unit_path.string(), wrote.error().message));
    return fail(write_hint(unit_path, err, o.user));
  }
  if (o.user) (void)run(sys, "loginctl", {"enable-linger", who});  // ignored: lingering is a convenience
  if (auto ok = systemctl(sys, o.user, {"daemon-reload"}); !ok) return std::unexpected(ok.error());
  if (auto ok = systemctl(sys, o.user, {"enable", "--now", std::string(kUnitName)}); !ok)
    return std::unexpected(ok.error());
  Installed done;
  done.unit_path = unit_path;
  done.limits = limits;
  done.no_swap = limits && limits->no_swap;
  return done;
}

Result<void> uninstall(const System& sys, bool user) {
  if (auto ok = require_systemd(sys); !ok) return std::unexpected(ok.error());
  stdfs::path home;
  ZELK_TAKE(home, home_dir(sys));
  const stdfs::path unit_path = unit_dir(sys, home, user) / kUnitName;
  (void)systemctl(sys, user, {"disable", "--now", std::string(kUnitName)});  // the unit may already be gone
  if (present(unit_path)) {
    std::error_code ec;
    stdfs::remove(unit_path, ec);
    if (ec) return fail(fmt::format("couldn't remove {}: {}", unit_path.string(), ec.message()));
  }
  (void)systemctl(sys, user, {"daemon-reload"});  // nothing left to reload is no failure
  return {};
}

Result<std::string> service_status(const System& sys, bool user) {
  if (auto ok = require_systemd(sys); !ok) return std::unexpected(ok.error());
  std::vector<std::string> args = {"--no-pager", "status", std::string(kUnitName)};
  if (user) args.insert(args.begin(), "--user");
  auto out = sys.run("systemctl", args);
  if (!out) return fail("run systemctl: " + out.error().message);
  return trimmed(json::utf8_lossy(out->out) + json::utf8_lossy(out->err));
}

}  // namespace zelk::runner_service
