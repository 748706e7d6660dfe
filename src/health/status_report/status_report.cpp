/*
 * Prints a status report for a working directory as a run of sections. print loads the
 * configuration and calls the section helpers in a fixed order; they write through one Screen,
 * which decides whether colour codes appear. Most helpers print nothing when they have nothing to
 * show, so a missing session, cloud setup or signing report shortens the output instead of
 * stopping it. libgit2 has to be initialised before a section opens a repository, so print does
 * that first. short_id and repo_name supply text to the sections but can also be called on their
 * own.
 */
#include "health/status_report/status_report.hpp"

#include <git2.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "guard/grants/grants.hpp"
#include "history/readers/history.hpp"
#include "identity/authority/authority.hpp"
#include "identity/signing_health/signing_health.hpp"
#include "code/checkpoint/store.hpp"
#include "plugins/registry/registry.hpp"
#include "session/cost_reporter/cost_reporter.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/git.hpp"
#include "zelk/text.hpp"
#include "zelk_hooks/hook_installer.hpp"

namespace zelk::status_report {

namespace stdfs = std::filesystem;

namespace {

// Keeps a reference to the stream, which must outlive it. Each painted piece ends with a full
// reset, so painting inside painted text would lose the outer style after the inner piece; heading
// therefore passes bold and cyan as one code.
class Screen {
 public:
  Screen(std::ostream& out, bool colour) : out_(out), colour_(colour) {}
  std::string paint(std::string_view code, std::string_view text) const {
    return colour_ ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
  }
  std::string bold(std::string_view t) const { return paint("\x1b[1m", t); }
  std::string dim(std::string_view t) const { return paint("\x1b[2m", t); }
  std::string red(std::string_view t) const { return paint("\x1b[31m", t); }
  std::string green(std::string_view t) const { return paint("\x1b[32m", t); }
  std::string yellow(std::string_view t) const { return paint("\x1b[33m", t); }
  std::string blue(std::string_view t) const { return paint("\x1b[34m", t); }
  std::string magenta(std::string_view t) const { return paint("\x1b[35m", t); }
  std::string cyan(std::string_view t) const { return paint("\x1b[36m", t); }
  std::string heading(std::string_view t) const { return paint("\x1b[1m\x1b[36m", t); }
  void put(std::string_view text) { out_ << text; }

 private:
  std::ostream& out_;
  bool colour_;
};

std::string work_dir_of(git_repository* repo) {
  // libgit2 gives null for a bare repository, and a std::string must not be built from null. The
  // empty string stands for that case, and guards stops on it.
  const char* wd = git_repository_workdir(repo);
  return wd ? std::string(wd) : std::string();
}

void gatekeeper(const config::ZelkConfig& cfg, Screen& s) {
  s.put(fmt::format("  {} {}: {}\n", s.cyan("⚙️ "), s.bold("Gatekeeper Strict Mode"),
                    cfg.strict_gatekeeper_mode ? s.red("ON (Blocking)") : s.green("OFF (Warn-Only)")));
  s.put(fmt::format("  {} {}: {}\n", s.yellow("⚡"), s.bold("Dev Mode (Fast Init)"),
                    cfg.dev_mode ? s.green("Active") : s.dim("Inactive (Enterprise)")));
}

// What the installed guards stop, for the checkout found upwards from the directory.
void guards(const repo::Context& context, const config::ZelkConfig& cfg, Screen& s) {
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), context.cwd.c_str(), 0, nullptr) != 0) return;
  const std::string wd = work_dir_of(repo.get());
  if (wd.empty()) return;
  authority::AuthorityInputs in;
  in.root = stdfs::path(wd);
  in.hooks_dir = zelk_hooks::HookInstaller::hooks_dir(in.root);
  in.strict = cfg.strict_gatekeeper_mode;
  // Both the hash and the salt must be set; one alone counts as not locked.
  in.locked = cfg.strict_mode_passcode_hash.has_value() && cfg.strict_mode_passcode_salt.has_value();
  in.dev_mode = cfg.dev_mode;
  in.taste_strict = cfg.taste_strict;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  // A clock set before 1970 gives negative seconds, which would wrap to a huge unsigned time, so
  // it is held at 0.
  const std::uint64_t now = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  s.put(fmt::format("\n  {} {}\n", s.bold("🛡️ "), s.heading("What Zelk will stop")));
  for (const std::string& line : authority::lines(authority::read(in, grants::grant_states(in.root, now)))) s.put(fmt::format("    {} {}\n", "↳", line));
}

// The newest checkpoint of the repository opened at the directory itself.
void checkpoint_section(const repo::Context& context, Screen& s) {
  git::Repository repo;
  // This flag tries cwd alone, where the 0 in guards searches upwards. In a subdirectory of a
  // checkout the guard lines can therefore appear, followed by the message below.
  if (git_repository_open_ext(git::out_ptr(repo), context.cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    s.put(fmt::format("  {} {}\n", s.red("✗"), s.bold("Not a Git repository.")));
    return;
  }
  // The store gets a raw pointer to the repository, so `repo` has to stay declared before it and
  // is then destroyed after it.
  const checkpoint::CheckpointStore store(repo.get());
  auto latest = store.latest_checkpoint();
  // There are two layers to test: the outer one is a failed read, the inner one a successful read
  // that found no checkpoint.
  if (!latest) {
    s.put(fmt::format("  {} {}\n", s.yellow("⚠️"), s.dim("Could not read semantic history.")));
  } else if (!*latest) {
    s.put(fmt::format("  {} {}\n", s.blue("ℹ️ "),
                      s.dim("No semantic checkpoints found. Run `zelk capture-context` or `git commit` to start "
                            "tracking.")));
  } else {
    const checkpoint::CheckpointData& c = **latest;
    s.put(fmt::format("  {} {}: {}\n", s.blue("📍"), s.bold("Latest Checkpoint"), s.cyan(short_id(c.id))));
    s.put(fmt::format("  {} {}: {} logic nodes tracked\n", s.magenta("🧠"), s.bold("Merkle-Graph Size"),
                      s.yellow(std::to_string(c.ast_nodes.size()))));
  }
}

void session_section(const repo::Context& context, std::uint32_t pid, Screen& s) {
  const session::SessionDerudur sessions(context, pid);
  const auto active = sessions.get_active_session();
  if (!active) return;
  s.put(fmt::format("\n  {} {}\n", s.bold("📊"), s.heading("Active Session")));
  s.put(fmt::format("    {} Session: {}\n", "↳", s.cyan(active->session_id)));
  s.put(fmt::format("    {} Agent: {}\n", "↳", s.green(active->agent_id)));
  s.put(fmt::format("    {} Turns: {}\n", "↳", s.yellow(std::to_string(sessions.turn_count(active->session_id)))));
  const auto [count, types] = sessions.subagent_summary(active->session_id);
  if (count != 0) {
    std::string joined;
    for (const auto& t : types) joined += (joined.empty() ? "" : ", ") + t;
    s.put(fmt::format("    {} Subagents: {} ({})\n", "↳", s.yellow(std::to_string(count)), s.dim(joined)));
  }
  if (const auto& u = active->token_usage) {
    s.put(fmt::format("    {} Tokens: {} in / {} out ({} API calls)\n", "↳", s.yellow(std::to_string(u->input_tokens)),
                      s.yellow(std::to_string(u->output_tokens)), u->api_call_count));
    if (u->cache_read_tokens != 0)
      s.put(fmt::format("    {} Cache: {} read / {} created\n", "↳", s.dim(std::to_string(u->cache_read_tokens)),
                        s.dim(std::to_string(u->cache_creation_tokens))));
  }
  // When no cost can be worked out the line is left out, rather than shown as zero.
  if (auto cost = cost_reporter::calculate_session_cost(sessions, active->session_id))
    s.put(fmt::format("    {} Cost: {}\n", "↳", s.yellow(cost->format_compact())));
}

void opencode_section(const repo::Context& context, Screen& s) {
  if (const auto found = history::detect_opencode(context))
    s.put(fmt::format("\n  {} OpenCode detected (via {})\n", s.bold("🔗"), s.cyan(found->method)));
}

void team_section(const repo::Context& context, Screen& s) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  const std::string name = repo_name(context);
  const bool team = std::find(cfg.team_repos.begin(), cfg.team_repos.end(), name) != cfg.team_repos.end();
  // Cloud counts as set up only when both an address and a token are found.
  const bool cloud =
      cloud_endpoint::origin(context, cfg.cloud_url) && cloud_endpoint::token(context, cfg.cloud_api_token);
  // Either condition is enough to show the section. With the cloud set up but the repository not
  // in team_repos, it is labelled personal, and an empty name leaves just the heading.
  if (!team && !cloud) return;
  s.put(fmt::format("\n  {} {}\n", s.bold("Team"), s.heading("Collaboration")));
  if (team)
    s.put(fmt::format("  {} Repo: {} ({})\n", s.dim("•"), s.cyan(name), s.green("team-derudud")));
  else if (!name.empty())
    s.put(fmt::format("  {} Repo: {} ({})\n", s.dim("•"), s.cyan(name), s.yellow("personal")));
}

std::string member_text(const Json& report, const char* key, std::string_view fallback) {
  auto it = report.find(key);
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

void signing_section(const repo::Context& context, Screen& s) {
  const Json report = signing_health::probe(context);
  if (!report.is_object()) return;
  const auto status = report.find("status");
  // A report without a textual status prints nothing, and so does a status that none of the
  // branches below names.
  if (status == report.end() || !status->is_string()) return;
  const std::string st = status->get<std::string>();
  const std::string label = fmt::format("  {} {}: ", s.bold("🔑"), s.bold("Signing Key"));
  if (st == "unreadable")
    s.put(fmt::format("{}{} — {}\n", label, s.red("UNREADABLE"), s.yellow(member_text(report, "error", "?"))));
  else if (st == "ok")
    s.put(fmt::format("{}{} ({})\n", label, s.green("healthy"), s.dim(member_text(report, "key_id", ""))));
  else if (st == "missing")
    s.put(fmt::format("{}{} ({})\n", label, s.dim("not yet minted"), s.dim("next sign-bearing op auto-creates")));
  else if (st == "no_path")
    s.put(fmt::format("{}{}\n", label, s.red("PATH UNRESOLVED — set $HOME")));
}

}  // namespace

// Lengths are in bytes. If byte 8 falls inside a multi-byte character the cut moves back to its
// start, so the result can be shorter than 8 bytes but does not end in half a character.
std::string short_id(std::string_view id) {
  if (id.size() <= 8) return std::string(id);
  return std::string(id.substr(0, text::floor_char_boundary(id, 8)));
}

// Derives an owner/name label from the origin URL, or "local" when there is no repository or no
// origin. What follows github.com is used whole, less leading slashes and colons:
// "github.com:acme/app.git" gives "acme/app". For other URLs the last two path parts are joined:
// "/srv/repos/app.git" gives "repos/app".
std::string repo_name(const repo::Context& context) {
  std::string url = "local";
  // Needed here too, because repo_name can be called without going through print.
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), context.cwd.c_str(), 0, nullptr) == 0) {
    // Read straight from the configuration: a remote lookup goes through libgit2's regex
    // matching, which leaks with the system's PCRE2.
    git::Config cfg;
    // libgit2 hands out string pointers only from a snapshot, not from a live configuration. The
    // pointer belongs to `cfg`, so it is copied into `url` before `cfg` goes out of scope.
    if (git_repository_config_snapshot(git::out_ptr(cfg), repo.get()) == 0) {
      const char* u = nullptr;
      if (git_config_get_string(&u, cfg.get(), "remote.origin.url") == 0 && u && *u) url = u;
    }
  }
  // Done before the URL is taken apart, so both ways of naming below get a name without the
  // suffix.
  if (url.ends_with(".git")) url.resize(url.size() - 4);
  if (const auto at = url.find("github.com"); at != std::string::npos) {
    std::string rest = url.substr(at + std::string_view("github.com").size());
    const auto start = rest.find_first_not_of("/:");
    // Nothing but separators after the host gives an empty name, which team_section checks for
    // before printing it as personal.
    return start == std::string::npos ? std::string() : rest.substr(start);
  }
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const auto slash = url.find('/', from);
    // The last piece is stored before the loop ends, so `parts` holds at least one entry even for
    // a URL without a slash, such as "local", which is then returned as it is.
    parts.push_back(url.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  if (parts.size() < 2) return url;
  return parts[parts.size() - 2] + "/" + parts.back();
}

void print(const repo::Context& context, std::uint32_t pid, bool colour, std::ostream& out, std::ostream* err) {
  git::init();
  Screen s(out, colour);
  s.put(fmt::format("\n{} {}\n", s.bold("🔍"), s.heading("Zelk Semantic Status")));
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  gatekeeper(cfg, s);
  guards(context, cfg, s);
  checkpoint_section(context, s);
  session_section(context, pid, s);
  // A null `err` leaves the plugin section out. Otherwise it writes straight to the stream that
  // Screen wraps, so its text falls between the session and OpenCode sections.
  if (err) plugin::print_status_section(context, out, *err, colour);
  opencode_section(context, s);
  team_section(context, s);
  signing_section(context, s);
  s.put("\n");
  out.flush();
}

}  // namespace zelk::status_report
