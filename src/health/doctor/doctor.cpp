/*
 * Diagnoses an installation and its repository, and offers the result in three forms: a structured
 * report with its JSON, an interactive run printed check by check, and a plain text report. All
 * three draw on the same helpers, which turn a Probe (paths, variables, working directory) and a
 * set of optional Services callbacks into small health records. collect_report only gathers and
 * counts. The interactive run passes one shared Doctor through an ordered table of checks, and
 * like the text report it also repairs as it goes. A callback that is not set is replaced by an
 * empty list, a zero or a fallback status.
 */
#include "health/doctor/doctor.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <set>
#include <system_error>

#include "guard/staged_index/staged_index.hpp"
#include "health/skill_rank/skill_rank.hpp"
#include "helpers/terminal/terminal.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk_hooks/hook_installer.hpp"

namespace zelk::doctor {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kShadowRef = "refs/heads/zelk/checkpoints";
// Added to the content size of each snapshot, so the disk estimate also grows with the number of
// entries and not just with their text.
constexpr std::uint64_t kSnapshotOverhead = 200;
// The limit itself still passes: 400 snapshots are not oversized, 401 are.
constexpr std::uint64_t kOversized = 400;
// Applies to each started program separately, so several hanging copies can add up to a multiple
// of this.
constexpr auto kProbeBound = std::chrono::seconds(3);
constexpr std::size_t kListed = 5;  // replay worktrees shown by name

// Strips quotes and semicolons from both ends only, so that a shell word such as "/opt/bin/zelk";
// with its quotes and semicolon becomes /opt/bin/zelk. The same characters inside the word stay,
// and a word made of nothing else becomes empty.
std::string trim_token(std::string_view t) {
  std::size_t a = 0, b = t.size();
  auto junk = [](char c) { return c == '"' || c == '\'' || c == ';'; };
  while (a < b && junk(t[a])) ++a;
  while (b > a && junk(t[b - 1])) --b;
  return std::string(t.substr(a, b - a));
}

// stat follows symbolic links, so a link to an executable passes while a directory of the same
// name does not. The mask 0111 accepts an execute bit for owner, group or others; it does not ask
// whether the current user holds it.
bool executable_file(const stdfs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> var(const repo::Context& ctx, std::string_view name) { return ctx.var(name); }

// The user's home: the context's, else the one home rule over its variables;
// nullopt when there is none, so that nothing is looked up at "/" or below
// the working directory in its place.
std::optional<stdfs::path> user_home(const repo::Context& ctx) {
  // An empty path in the context counts as no home and falls through to the variables.
  if (ctx.home && !ctx.home->empty()) return ctx.home;
  return fs::home_from(ctx.var("HOME"), ctx.var("USERPROFILE"));
}

}  // namespace

// Finds the first word of a hook script whose last path component is exactly zelk, and returns the
// whole word, path included. For a line like exec "/opt/bin/zelk" verify the result is
// /opt/bin/zelk. The text is split on blanks and not parsed as shell, so quoting with spaces
// inside is not understood. nullopt means that no line holds such a word.
std::optional<std::string> extract_hook_binary(std::string_view text) {
  std::size_t start = 0;
  // The bound is <= so that an empty remainder after a final newline is still a valid start; the
  // last line sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text::trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    // Comment lines go first, which also drops the #! line, so a mention of the program in a
    // comment is not taken for a call.
    if (line.empty() || line.starts_with('#')) continue;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
      if (j > i) {
        const std::string token = trim_token(line.substr(i, j - i));
        const auto slash = token.rfind('/');
        // The view points into token, so it must not be used once token goes out of scope at the
        // end of this block.
        const std::string_view base = slash == std::string::npos ? std::string_view(token)
                                                                 : std::string_view(token).substr(slash + 1);
        if (base == "zelk") return token;
      }
      i = j;
    }
  }
  return std::nullopt;
}

// Runs the program with --version and takes the second word of its first line, provided that the
// first word is zelk: "zelk 1.4.0 extra" gives 1.4.0. A failed start, a timeout or another shape
// of output gives "unknown", which the callers treat as a copy that does not work. The exit code
// is not looked at.
std::string version_of(const std::string& path) {
  proc::Command c;
  c.program = path;
  c.args = {"--version"};
  c.timeout = kProbeBound;  // a copy that hangs must not hold the doctor up
  auto r = proc::run(c);
  if (!r || r->timed_out) return "unknown";
  // The version goes on into JSON, which has to be valid UTF-8, so stray bytes from the program
  // are replaced here.
  const std::string out = json::utf8_lossy(r->out);
  // This view and the words cut from it refer to out; the result is copied into a string before
  // out is gone.
  std::string_view first = out;
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // Stops after two words, since the rest of the line has no bearing on the version.
  while (i < first.size() && words.size() < 2) {
    while (i < first.size() && std::isspace(static_cast<unsigned char>(first[i]))) ++i;
    std::size_t j = i;
    while (j < first.size() && !std::isspace(static_cast<unsigned char>(first[j]))) ++j;
    if (j > i) words.push_back(first.substr(i, j - i));
    i = j;
  }
  if (words.size() == 2 && words[0] == "zelk") return std::string(words[1]);
  return "unknown";
}

// Gathers the copies of the program that can be in play: the running one, those on PATH and the
// one named in the pre-commit hook. Then it compares their versions. Copies found on PATH are
// started to learn their version, as is a hook copy given with a path, so the call can take
// several seconds when they hang.
BinaryHealth probe_binaries(const Probe& probe) {
  const auto& ctx = probe.context;
  BinaryHealth h;
  // The running copy is not started again; its version is taken from the probe as given.
  h.running = {probe.running_path.empty() ? "zelk" : probe.running_path, probe.running_version};
  if (auto path = var(ctx, "PATH")) {
    std::set<std::string> seen;
    std::size_t start = 0;
    // With <= an empty last element is visited too: for "/bin:" the second round starts at 5,
    // equal to the size, and yields an empty directory. Joined with the name it gives a relative
    // path, looked up in the process's working directory.
    while (start <= path->size()) {
      const std::size_t colon = path->find(':', start);
      const std::string dir = path->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      start = colon == std::string::npos ? path->size() + 1 : colon + 1;
      for (const char* name : {"zelk", "zelk.exe"}) {
        const stdfs::path joined = stdfs::path(dir) / name;
        if (!executable_file(joined)) continue;
        std::error_code ec;
        auto canon = stdfs::canonical(joined, ec);
        // Duplicates are recognised by the resolved path, so a link and its target count once.
        // When resolving fails, the joined path serves as the key. What is listed is the path as
        // first met on PATH, not the resolved one.
        const std::string key = ec ? joined.string() : canon.string();
        if (!seen.insert(key).second) continue;
        h.on_path.push_back({joined.string(), version_of(joined.string())});
      }
    }
  }
  // The copy the pre-commit hook runs.
  stdfs::path hooks = ".git/hooks";
  {
    auto repo = staged_index::open(ctx.cwd, std::nullopt);
    // The common directory, not the one of a single worktree, since linked worktrees share the
    // hooks of their main repository.
    if (repo) hooks = stdfs::path(git_repository_commondir(repo->get())) / "hooks";
    else hooks = ctx.cwd / hooks;
  }
  fs::ReadOptions ro;
  ro.follow_links = true;
  // 1 << 20 is 1 MiB, far above the size of an ordinary hook script.
  ro.max_bytes = 1 << 20;
  // A hook that cannot be read or is not UTF-8 leaves hook_invokes empty, which is a different
  // result from a hook whose program has an unknown version.
  if (auto text = fs::read_file(hooks / "pre-commit", ro); text && json::is_valid_utf8(*text)) {
    if (auto token = extract_hook_binary(*text)) {
      std::string p = *token;
      // The shell expands a leading ~/, but starting a program directly does not. Both characters
      // have to go: joining home with "/bin/zelk" would discard home, because an absolute right
      // side replaces the left one.
      if (auto home = user_home(ctx); home && p.starts_with("~/")) p = (*home / p.substr(2)).string();
      std::string version;
      // A name with a slash is started as it stands. A bare name is resolved by the shell through
      // PATH, so the first copy found there gives its version, and without one the version is
      // unknown.
      if (p.find('/') != std::string::npos)
        version = version_of(p);
      else
        version = h.on_path.empty() ? "unknown" : h.on_path.front().version;
      h.hook_invokes = ZelkBinary{p, version};
    }
  }
  std::set<std::string> versions;
  // Unknown and empty versions stay out, so a broken copy alone never looks like a disagreement.
  // With 1.4.0 running, 1.4.0 on PATH and 1.3.0 in the hook the set holds two versions and
  // version_skew is true.
  auto add = [&](const std::string& v) {
    if (!v.empty() && v != "unknown") versions.insert(v);
  };
  add(h.running.version);
  for (const auto& b : h.on_path) add(b.version);
  if (h.hook_invokes) add(h.hook_invokes->version);
  h.version_skew = versions.size() > 1;
  return h;
}

// Counts checkpoint.json files in the tree at the tip of the shadow branch, in two layouts:
// shard/checkpoint/checkpoint.json, and shard/checkpoint/filing/checkpoint.json. A branch that
// cannot be looked up is a count of 0, not an error; an unreadable commit, root, shard or
// checkpoint tree is an error. The walk uses the object database, so the branch need not be
// checked out.
Result<std::uint64_t> count_shadow_checkpoints(git_repository* repo) {
  git::Reference ref;
  // libgit2 wants a terminated C string, which a string_view does not promise.
  const std::string name(kShadowRef);
  if (git_reference_lookup(git::out_ptr(ref), repo, name.c_str()) != 0) return 0;
  git::Object commit;
  if (git_reference_peel(git::out_ptr(commit), ref.get(), GIT_OBJECT_COMMIT) != 0)
    return std::unexpected(git::last_error("shadow branch is not a commit"));
  git::Tree root;
  // The cast holds because the peel above asked for a commit and succeeded.
  if (git_commit_tree(git::out_ptr(root), reinterpret_cast<git_commit*>(commit.get())) != 0)
    return std::unexpected(git::last_error("shadow tree unreadable"));
  // Loads the tree behind entry i of parent. The entry belongs to parent, so parent has to stay
  // alive during the call, while out owns what was loaded. Callers check is_tree first, since a
  // lookup of a blob as a tree fails.
  auto subtree = [&](const git_tree* parent, std::size_t i, git::Tree& out) {
    return git_tree_lookup(git::out_ptr(out), repo, git_tree_entry_id(git_tree_entry_byindex(parent, i))) == 0;
  };
  auto is_tree = [](const git_tree* t, std::size_t i) {
    return git_tree_entry_type(git_tree_entry_byindex(t, i)) == GIT_OBJECT_TREE;
  };
  std::uint64_t count = 0;
  for (std::size_t s = 0; s < git_tree_entrycount(root.get()); ++s) {
    if (!is_tree(root.get(), s)) continue;
    git::Tree shard;
    if (!subtree(root.get(), s, shard)) return std::unexpected(git::last_error("shard unreadable"));
    for (std::size_t c = 0; c < git_tree_entrycount(shard.get()); ++c) {
      if (!is_tree(shard.get(), c)) continue;
      git::Tree dir;
      if (!subtree(shard.get(), c, dir)) return std::unexpected(git::last_error("checkpoint unreadable"));
      // A file directly in the directory makes it one checkpoint, and its subdirectories are then
      // not searched. Otherwise each subdirectory holding the file counts. With
      // aa/1/checkpoint.json, aa/2/x/checkpoint.json and aa/2/y/checkpoint.json the total is 3.
      if (git_tree_entry_byname(dir.get(), "checkpoint.json")) {
        ++count;
        continue;
      }
      for (std::size_t n = 0; n < git_tree_entrycount(dir.get()); ++n) {
        if (!is_tree(dir.get(), n)) continue;
        git::Tree filing;
        // At this depth an unreadable tree is passed over and the count goes on, unlike at the
        // levels above, which give up with an error.
        if (!subtree(dir.get(), n, filing)) continue;
        if (git_tree_entry_byname(filing.get(), "checkpoint.json")) ++count;
      }
    }
  }
  return count;
}

namespace {

// Derives the totals from a list already fetched, so that the caller decides whether the store may
// be asked at all. An empty list gives zeros and is not oversized.
SnapshotHealth snapshot_health(const Probe& probe, const std::vector<SnapshotEntry>& all) {
  SnapshotHealth h;
  h.total = all.size();
  std::uint64_t bytes = 0;
  for (const auto& s : all) {
    std::error_code ec;
    stdfs::path p(s.file_path);
    // Relative paths are taken from the context's directory, which may differ from the process's
    // working directory.
    if (p.is_relative()) p = probe.context.cwd / p;
    (void)stdfs::status(p, ec);
    // Only the error code is looked at, so a file that cannot be reached, for instance for lack of
    // permission on a directory, counts as orphaned just like a deleted one.
    if (ec) ++h.orphaned;
    bytes += s.content_bytes + kSnapshotOverhead;
  }
  // Whole kilobytes, rounded down: two snapshots of 1000 bytes make 2 * (1000 + 200) = 2400 bytes,
  // reported as 2.
  h.approx_kb = bytes / 1024;
  h.oversized = h.total > kOversized;
  return h;
}

// Whether zelk's block in the pre-commit hook runs: the file holds one (the
// capture or the intent gate) and nothing before it keeps it from running.
struct HookState {
  bool present = false;              // a zelk block is in the file
  std::optional<std::string> never;  // why it never runs, when it does not
  // A block that is present but unreachable does not count as installed; callers that want to tell
  // the two apart read the fields themselves.
  bool installed() const { return present && !never; }
};

// Reads the pre-commit hook and looks for one of two marker words. No file, text that is not UTF-8
// and no marker all give the same default state, not present.
HookState hook_state(const Probe& probe) {
  HookState h;
  fs::ReadOptions ro;
  ro.follow_links = true;
  ro.max_bytes = 1 << 20;
  auto text = fs::read_file(zelk_hooks::HookInstaller::hooks_dir(probe.context.cwd) / "pre-commit", ro);
  if (!text || !json::is_valid_utf8(*text)) return h;
  // The first marker wins even if the second stands earlier in the file. The position is handed
  // on, since reachability is judged for that point of the script.
  std::size_t at = text->find("capture-context");
  if (at == std::string::npos) at = text->find("verify-intent");
  if (at == std::string::npos) return h;
  h.present = true;
  h.never = zelk_hooks::why_unreachable(*text, at);
  return h;
}

// The snapshot store lives in the repository's .zelk: outside a repository
// nothing is asked of it, since asking makes the directory.
std::vector<SnapshotEntry> repository_snapshots(const Probe& probe, const Services& services) {
  // The order matters: the repository is tried before the callback runs, because the callback is
  // what creates the directory.
  if (!services.snapshots || !staged_index::open(probe.context.cwd, std::nullopt)) return {};
  return services.snapshots();
}

// No repository and no branch both come back as exists == false. A caller that has to tell them
// apart must open the repository itself, as agent_report does.
ShadowHealth shadow_health(const Probe& probe) {
  ShadowHealth h;
  auto repo = staged_index::open(probe.context.cwd, std::nullopt);
  if (!repo) return h;
  git::Reference ref;
  const std::string name(kShadowRef);
  if (git_reference_lookup(git::out_ptr(ref), repo->get(), name.c_str()) != 0) return h;
  h.exists = true;
  // A tree that cannot be counted is reported as 0 checkpoints with exists still true; the error
  // text is dropped.
  h.checkpoints = count_shadow_checkpoints(repo->get()).value_or(0);
  return h;
}

// The ledger at ~/.zelk/agent_skills.json; none without a home.
SkillLedgerHealth ledger(const Probe& probe) {
  SkillLedgerHealth h;
  const auto home = user_home(probe.context);
  if (!home) return h;
  stdfs::path file = repo::HomeLayout(*home).agent_skills();
  if (file.is_relative()) file = probe.context.cwd / file;
  fs::ReadOptions ro;
  ro.follow_links = true;  // the user's own home, not a repository's .zelk
  auto text = fs::read_file(file, ro);
  if (!text) return h;
  h.present = true;
  auto lh = skill_rank::ledger_health(*text);
  if (!lh) return h;
  h.readable = true;
  h.recorded = lh->total_outcomes;
  h.dirty = lh->pending;
  h.total_cells = lh->cells;
  for (const auto& [cell, n] : lh->thin_cells) h.immature_cells.push_back({cell, n});
  return h;
}

// Gives an empty string when there is no status or it is not a string. The empty string matches no
// known status, so malformed answers land in the unexpected branch of the callers and count as an
// issue.
std::string status_of(const Json& j) {
  if (j.is_object()) {
    auto it = j.find("status");
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

bool non_empty_list(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_array() && !it->empty();
}

// An empty std::function throws when called, hence the test. The fallback chosen by the caller
// decides how a missing service is rated: no_path for signing counts as an issue, skipped for the
// rotation does not.
Json call_or(const std::function<Json()>& f, Json fallback) { return f ? f() : std::move(fallback); }

Json rotation_skipped() { return Json{{"status", "skipped"}, {"reason", "rotation chain check unavailable"}}; }

}  // namespace

// Runs the checks without repairing: stuck sessions are not ended, snapshots not pruned and replay
// worktrees only listed. It still starts the installed copies to learn their versions. Being
// outside a repository is not an error here; the parts that need one stay at their defaults.
DoctorReport collect_report(const Probe& probe, const Services& services) {
  DoctorReport r;
  if (services.stuck_sessions) r.stuck_sessions = services.stuck_sessions();
  r.snapshots = snapshot_health(probe, repository_snapshots(probe, services));
  r.hooks_installed = hook_state(probe).installed();
  r.shadow = shadow_health(probe);
  r.plugins_loaded = services.plugin_count ? services.plugin_count() : 0;
  r.signing = call_or(services.signing_health, Json{{"status", "no_path"}, {"error", "signing health unavailable"}});
  r.cloud_rotation = call_or(services.cloud_rotation, rotation_skipped());
  r.skill_ledger = ledger(probe);
  if (services.replay_orphans) r.replay_orphans = services.replay_orphans();
  r.binaries = probe_binaries(probe);

  // Each stuck session and each orphaned snapshot counts singly, the other checks by condition:
  // two sessions, three orphans and missing hooks make 6. Oversized snapshots and replay worktrees
  // are reported without being counted.
  std::uint64_t issues = r.stuck_sessions.size() + r.snapshots.orphaned;
  if (!r.hooks_installed) ++issues;
  // A missing key is no issue, whereas an absent or unfamiliar status is.
  if (const auto s = status_of(r.signing); s != "ok" && s != "missing") ++issues;
  if (const auto s = status_of(r.cloud_rotation); s == "ok") {
    // The bool adds 0 or 1, so drift in both directions is two issues however long the lists are.
    issues += non_empty_list(r.cloud_rotation, "local_only");
    issues += non_empty_list(r.cloud_rotation, "cloud_only");
  } else if (s != "skipped") {
    ++issues;
  }
  // Pending rows are an issue only while no credentials are there to send them with. The callback
  // is asked only when rows are pending.
  if (r.skill_ledger.dirty > 0 && !(services.cloud_credentials && services.cloud_credentials())) ++issues;
  if (r.binaries.version_skew) ++issues;
  // Separate from the skew above: unknown versions are left out of that comparison, so a hook that
  // cannot run its program would otherwise go uncounted.
  if (r.binaries.hook_invokes && r.binaries.hook_invokes->version == "unknown") ++issues;
  r.issues_found = issues;
  return r;
}

namespace {

Json binary_json(const ZelkBinary& b) { return Json{{"path", b.path}, {"version", b.version}}; }

}  // namespace

// Writes the same top-level keys for every report, so readers need not test for them: empty lists
// appear as [], and a hook without a recognised program as null. The signing and rotation values
// are passed through as the services gave them.
Json to_json(const DoctorReport& r) {
  Json j = Json::object();
  Json stuck = Json::array();
  for (const auto& s : r.stuck_sessions)
    stuck.push_back(Json{{"session_id", s.session_id},
                         {"agent_id", s.agent_id},
                         {"files_touched", s.files_touched},
                         {"reason", s.reason}});
  j["stuck_sessions"] = std::move(stuck);
  Json snaps = Json::object();
  snaps["total"] = r.snapshots.total;
  snaps["orphaned"] = r.snapshots.orphaned;
  snaps["approx_kb"] = r.snapshots.approx_kb;
  snaps["oversized"] = r.snapshots.oversized;
  j["snapshots"] = std::move(snaps);
  j["hooks_installed"] = r.hooks_installed;
  Json shadow = Json::object();
  shadow["exists"] = r.shadow.exists;
  shadow["checkpoints"] = r.shadow.checkpoints;
  j["shadow"] = std::move(shadow);
  j["plugins_loaded"] = r.plugins_loaded;
  j["signing"] = r.signing;
  j["cloud_rotation"] = r.cloud_rotation;
  Json led = Json::object();
  led["present"] = r.skill_ledger.present;
  led["readable"] = r.skill_ledger.readable;
  led["recorded"] = r.skill_ledger.recorded;
  led["dirty"] = r.skill_ledger.dirty;
  led["total_cells"] = r.skill_ledger.total_cells;
  led["min_samples"] = r.skill_ledger.min_samples;
  Json cells = Json::array();
  for (const auto& c : r.skill_ledger.immature_cells) {
    Json cell = Json::object();
    cell["cell"] = c.cell;
    cell["samples"] = c.samples;
    cells.push_back(std::move(cell));
  }
  led["immature_cells"] = std::move(cells);
  j["skill_ledger"] = std::move(led);
  Json orphans = Json::array();
  for (const auto& o : r.replay_orphans) {
    Json e = Json::object();
    e["branch"] = o.branch;
    e["path"] = o.path;
    orphans.push_back(std::move(e));
  }
  j["replay_orphans"] = std::move(orphans);
  Json bins = Json::object();
  bins["running"] = binary_json(r.binaries.running);
  Json on_path = Json::array();
  for (const auto& b : r.binaries.on_path) on_path.push_back(binary_json(b));
  bins["on_path"] = std::move(on_path);
  // The explicit null keeps "no program found in the hook" apart from a program whose version is
  // "unknown".
  bins["hook_invokes"] = r.binaries.hook_invokes ? binary_json(*r.binaries.hook_invokes) : Json(nullptr);
  bins["version_skew"] = r.binaries.version_skew;
  j["binaries"] = std::move(bins);
  j["issues_found"] = r.issues_found;
  return j;
}

// ---- the interactive run -----------------------------------------------------

namespace {

// Builds the symbols and styles of the interactive output. With colour off the same text comes out
// without escape sequences, so the wording does not depend on the terminal.
struct Marks {
  bool colour;
  // With colour, code "1;32" and a tick give ESC[1;32m, the tick, ESC[0m. The closing 0 resets all
  // styles, so styled text should not be put inside another wrap: the outer style would end at the
  // inner one.
  std::string wrap(std::string_view code, std::string_view t) const {
    return colour ? fmt::format("\x1b[{}m{}\x1b[0m", code, t) : std::string(t);
  }
  std::string ok() const { return wrap("1;32", "✓"); }
  std::string warn() const { return wrap("1;33", "⚠"); }
  std::string info() const { return wrap("34", "ℹ"); }
  std::string bad() const { return wrap("31", "✗"); }
  std::string bad_bold() const { return wrap("1;31", "✗"); }
  std::string detail(std::string_view g) const { return wrap("2", g); }
  std::string section() const { return wrap("1;36", "▸"); }
  std::string cmd(std::string_view t) const { return wrap("36", t); }
  std::string dim(std::string_view t) const { return wrap("2", t); }
  std::string bold(std::string_view t) const { return wrap("1", t); }
  std::string yellow(std::string_view t) const { return wrap("33", t); }
  std::string green(std::string_view t) const { return wrap("32", t); }
};

// Returns the fallback for a non-object, a missing key or a value that is not a string, so answers
// from services can be printed without checking their shape first.
std::string text_member(const Json& j, const char* key, std::string fallback = "") {
  if (j.is_object()) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Only values held as unsigned integers count; a negative, fractional or textual one reads as 0.
std::uint64_t count_member(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Returns a copy, and an empty array for a missing or ill-typed member, so the caller can ask for
// size and entries directly.
Json list_member(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : Json::array();
}

}  // namespace

namespace {

// What the checks of one run share: its inputs, its output and the issues counted so far.
struct Doctor {
  const Probe& probe;
  const Services& services;
  bool colour;
  std::ostream& out;
  Marks m;
  // Checks add to this as they print, and summary prints it. A repair made during the run does not
  // lower it.
  int issues = 0;
};

// Header.
Result<void> header(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  const auto& ctx = d.probe.context;
  out << "\n"
      << a11y_label("🩺", "DOCTOR", var(ctx, "ZELK_ACCESSIBLE")) << " "
      << m.wrap("1;36", "Zelk Doctor: Diagnosing repository health...") << "\n\n";
  return {};
}

// Stuck sessions, each counted; after a yes every one is ended.
Result<void> stuck_sessions(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  const auto stuck = d.services.stuck_sessions ? d.services.stuck_sessions() : std::vector<StuckSession>{};
  if (stuck.empty()) {
    out << fmt::format("  {} No stuck sessions found.", m.ok()) << "\n";
    return {};
  }
  out << fmt::format("  {} Found {} stuck session(s):", m.warn(), stuck.size()) << "\n\n";
  for (const auto& s : stuck) {
    out << fmt::format("    {} {} — {}", m.wrap("31", "●"), m.bold(s.session_id), m.yellow(s.reason)) << "\n"
        << fmt::format("      {} Agent: {}, Files: {}", m.detail("↳"), s.agent_id, s.files_touched) << "\n";
    ++d.issues;
  }
  // An answer that cannot be had is a no: nothing is ended unasked.
  const auto yes = d.services.confirm ? d.services.confirm("  Force-end all stuck sessions?", true) : std::nullopt;
  if (!yes || !*yes || !d.services.force_end_session) return {};
  // A session that cannot be ended is reported and the loop goes on with the others.
  for (const auto& s : stuck) {
    if (!d.services.force_end_session(s.session_id))
      out << fmt::format("    {} Could not end session {}", m.wrap("31", "✗"), s.session_id) << "\n";
    else
      out << fmt::format("    {} Ended session {}", m.green("✓"), s.session_id) << "\n";
  }
  return {};
}

// Snapshots.
Result<void> snapshots(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  int& issues = d.issues;
  const auto& ctx = d.probe.context;
  const Probe& probe = d.probe;
  const Services& services = d.services;
  // Kept for the recount further down, which asks the store directly and so needs its own
  // assurance that there is a repository.
  const bool in_repository = staged_index::open(ctx.cwd, std::nullopt).has_value();
  auto all = repository_snapshots(probe, services);
  const auto snaps = snapshot_health(probe, all);
  if (snaps.orphaned > 0) {
    out << "\n" << fmt::format("  {} {} orphaned snapshots (files no longer exist).", m.warn(), snaps.orphaned) << "\n";
    // The counter is an int while the health record counts in a wider type, hence the explicit
    // conversion.
    issues += static_cast<int>(snaps.orphaned);
  } else {
    out << fmt::format("  {} No orphaned snapshots.", m.ok()) << "\n";
  }
  out << fmt::format("  {} {} snapshots using ~{} KB on disk.", snaps.oversized ? m.warn() : m.ok(), snaps.total,
                     snaps.approx_kb)
      << "\n";
  if (snaps.oversized && in_repository) {
    out << fmt::format("    {} Consider running global prune.", m.detail("↳")) << "\n";
    if (services.prune_snapshots) services.prune_snapshots();
    // The list fetched above predates the prune, so the store is asked again for the new number.
    const auto after = services.snapshots ? services.snapshots().size() : 0;
    out << fmt::format("    {} Pruned to {} snapshots.", m.green("✓"), after) << "\n";
  }
  return {};
}

// Hooks and installed copies.
Result<void> hooks_and_copies(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  int& issues = d.issues;
  const Probe& probe = d.probe;
  // The variable stays in scope in the else branches, where the reason for an unreachable block is
  // printed.
  if (const auto hooks = hook_state(probe); !hooks.present) {
    out << fmt::format("  {} Git hooks not installed. Run {} to fix.", m.warn(), m.cmd("zelk init")) << "\n";
    ++issues;
  } else if (hooks.never) {
    out << fmt::format("  {} Git hooks installed, but zelk's pre-commit block never runs: {}. Run {} to fix.",
                       m.warn(), *hooks.never, m.cmd("zelk enable"))
        << "\n";
    ++issues;
  } else {
    out << fmt::format("  {} Git hooks installed.", m.ok()) << "\n";
  }
  const auto bins = probe_binaries(probe);
  out << fmt::format("  {} Running: {} ({})", m.info(), m.dim(bins.running.path), m.bold(bins.running.version)) << "\n";
  for (const auto& b : bins.on_path)
    out << fmt::format("    {} on PATH: {} ({})", m.detail("●"), b.path, b.version) << "\n";
  if (bins.hook_invokes) {
    // An unknown version is read as a program that could not be run, for example because the file
    // was moved after the hook was written.
    if (bins.hook_invokes->version == "unknown") {
      out << fmt::format("  {} pre-commit hook invokes {} which did not run — commits are NOT semantically guarded. "
                         "Run {} to rewire.",
                         m.warn(), m.bold(bins.hook_invokes->path), m.cmd("zelk init"))
          << "\n";
      ++issues;
    } else {
      out << fmt::format("  {} pre-commit hook invokes {} ({})", m.info(), bins.hook_invokes->path,
                         bins.hook_invokes->version)
          << "\n";
    }
  }
  if (bins.version_skew) {
    out << fmt::format("  {} Version skew: the binaries above disagree. The hook may guard with an older engine than "
                       "the one you run. Reinstall the outdated copies or rewire hooks with {}.",
                       m.warn(), m.cmd("zelk init"))
        << "\n";
    ++issues;
  }
  return {};
}

// The repository: the checks after this one read it, and without one the run ends with the error.
Result<void> repository(Doctor& d) {
  const auto& ctx = d.probe.context;
  const bool colour = d.colour;
  // Opened only to see whether it works, and closed again at the end of the function. On failure
  // the lines of the earlier checks are already printed, and neither the later checks nor the
  // summary follow.
  auto repo = open_repo(ctx.cwd, std::nullopt, colour);
  if (!repo) return std::unexpected(repo.error());
  return {};
}

// Shadow branch.
Result<void> shadow_branch(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  const Probe& probe = d.probe;
  // Neither outcome is an issue: a repository without this branch is in a normal state before its
  // first commit.
  if (const auto shadow = shadow_health(probe); shadow.exists)
    out << fmt::format("  {} Shadow branch healthy ({} checkpoints archived).", m.ok(), shadow.checkpoints) << "\n";
  else
    out << fmt::format("  {} Shadow branch not yet created (will be created on first commit).", m.info()) << "\n";
  return {};
}

// Ended sessions quiet for a week: reported, never removed here.
Result<void> old_sessions(Doctor& d) {
  constexpr std::uint64_t kDays = 7;
  const std::uint64_t n = d.services.stale_sessions ? d.services.stale_sessions(kDays) : 0;
  if (n > 0)
    d.out << fmt::format("  {} {} ended session(s) older than {} days on disk — {}", d.m.yellow("🧹"), n, kDays,
                         "zelk sessions --prune")
          << "\n";
  return {};
}

// What the active session has cost so far.
Result<void> session_cost(Doctor& d) {
  if (!d.services.session_cost) return {};
  // The callback may also have nothing to say, in which case no line is printed.
  if (auto line = d.services.session_cost())
    d.out << fmt::format("  {} Active session cost: {}", d.m.green("💰"), *line) << "\n";
  return {};
}

// Plugins.
Result<void> plugins(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  const Services& services = d.services;
  out << fmt::format("  {} {} plugin(s) loaded.", m.ok(), services.plugin_count ? services.plugin_count() : 0) << "\n";
  return {};
}

// Claude Code status line.
Result<void> status_line(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  int& issues = d.issues;
  const auto& ctx = d.probe.context;
  // Without a home nothing is looked up; the script is reported missing.
  const auto home = user_home(ctx);
  // The tilde is only for the messages. It is never looked up, because the stat below is skipped
  // without a home.
  const std::string base = home ? home->string() : "~";
  const std::string script = base + "/.claude/zelk-statusline.sh";
  const std::string settings = home ? base + "/.claude/settings.json" : std::string();  // "": nothing read
  struct stat st{};
  const bool exists = home && ::stat(script.c_str(), &st) == 0;
  const bool exec = exists && (st.st_mode & 0111) != 0;
  std::string command;
  fs::ReadOptions ro;
  ro.follow_links = true;
  // An unreadable file, broken JSON and a missing or ill-typed statusLine all leave command empty
  // and are reported alike further down.
  if (auto text = fs::read_file(settings, ro)) {
    if (auto doc = json::parse(*text); doc && doc->is_object()) {
      auto sl = doc->find("statusLine");
      if (sl != doc->end() && sl->is_object()) command = text_member(*sl, "command");
    }
  }
  // A substring test, so the script is recognised with any directory or interpreter in front of
  // it.
  const bool ours = command.find("zelk-statusline") != std::string::npos;
  proc::Command jq;
  jq.program = "jq";
  jq.args = {"--version"};
  jq.timeout = kProbeBound;
  // Only whether the run gave a result matters; the output and the exit code are not looked at.
  const bool has_jq = proc::run(jq).has_value();
  if (exec && ours && has_jq) {
    out << fmt::format("  {} Claude Code status line: healthy", m.ok()) << "\n";
  } else {
    // Every way into this branch has a message below, so the general warning never stands alone.
    // Script, setting and jq are tested independently: if all three are missing, three issues are
    // added. The else branches keep one cause from being reported twice, as a missing script is
    // also not executable.
    out << fmt::format("  {} Claude Code status line: issues detected", m.warn()) << "\n";
    if (!exists) {
      out << fmt::format("    {} Script missing: {}", m.bad(), m.dim(script)) << "\n"
          << fmt::format("      Fix: run {} to install", m.cmd("zelk init")) << "\n";
      ++issues;
    } else if (!exec) {
      out << fmt::format("    {} Script not executable: {}", m.bad(), m.dim(script)) << "\n"
          << fmt::format("      Fix: {}", m.cmd(fmt::format("chmod +x {}", script))) << "\n";
      ++issues;
    }
    if (command.empty()) {
      out << fmt::format("    {} ~/.claude/settings.json missing or has no statusLine", m.bad()) << "\n"
          << fmt::format("      Fix: run {} to install", m.cmd("zelk init")) << "\n";
      ++issues;
    } else if (!ours) {
      out << fmt::format("    {} statusLine points to: {}", m.yellow("⚠"), m.dim(command)) << "\n"
          << fmt::format("      Fix: run {} to switch to Zelk's status line", m.cmd("zelk init")) << "\n";
      ++issues;
    }
    if (!has_jq) {
      out << fmt::format("    {} jq not found — required for status line", m.bad()) << "\n"
          << fmt::format("      Fix: {}", m.cmd("brew install jq")) << "\n";
      ++issues;
    }
  }
  return {};
}

// Signing key.
Result<void> signing_key(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  int& issues = d.issues;
  const Services& services = d.services;
  out << "\n" << fmt::format("  {} Signing key", m.section()) << "\n";
  // Without the callback the fallback status is no_path, which leads to the unresolved branch
  // below and its issue.
  const Json signing = call_or(services.signing_health, Json{{"status", "no_path"}, {"error", "signing health unavailable"}});
  const std::string sstatus = text_member(signing, "status");
  if (sstatus == "ok") {
    out << fmt::format("  {} Signing key healthy ({})", m.ok(), m.dim(text_member(signing, "key_id"))) << "\n";
  } else if (sstatus == "missing") {
    out << fmt::format("  {} No signing key on disk yet ({})", m.info(), m.dim(text_member(signing, "key_path"))) << "\n"
        << fmt::format("    {} First {} or manifest sign will mint one automatically.", m.detail("↳"),
                       m.cmd("zelk_log_intent"))
        << "\n";
  } else if (sstatus == "unreadable") {
    out << fmt::format("  {} Signing key unreadable at {}: {}", m.bad_bold(), m.dim(text_member(signing, "key_path")),
                       m.yellow(text_member(signing, "error", "?")))
        << "\n"
        << fmt::format("    {} Inspect permissions or rotate via {}", m.detail("↳"), m.cmd("zelk keys sigstore-rotate"))
        << "\n";
    ++issues;
  } else if (sstatus == "no_path") {
    out << fmt::format("  {} Signing key path unresolved: {}", m.bad_bold(), m.dim(text_member(signing, "error", "?")))
        << "\n"
        << fmt::format("    {} Set $HOME or pass --key-path to sign-bearing commands.", m.detail("↳")) << "\n";
    ++issues;
  } else {
    out << fmt::format("  {} Signing key: unexpected status '{}' from signing_health", m.bad_bold(), m.dim(sstatus))
        << "\n";
    ++issues;
  }
  return {};
}

// Cloud rotation chain.
Result<void> rotation_chain(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  int& issues = d.issues;
  const Services& services = d.services;
  out << "\n" << fmt::format("  {} Cloud rotation-chain", m.section()) << "\n";
  const Json rot = call_or(services.cloud_rotation, rotation_skipped());
  const std::string rstatus = text_member(rot, "status");
  if (rstatus == "error") {
    out << fmt::format("  {} Cloud rotation chain: error — {}", m.bad(), text_member(rot, "error", "?")) << "\n";
    ++issues;
  } else if (rstatus == "skipped") {
    out << fmt::format("  {} Cloud rotation chain: skipped ({})", m.dim("○"), text_member(rot, "reason")) << "\n";
  } else if (rstatus == "ok") {
    const Json local_only = list_member(rot, "local_only");
    const Json cloud_only = list_member(rot, "cloud_only");
    if (local_only.empty() && cloud_only.empty()) {
      out << fmt::format("  {} Cloud rotation chain in sync ({} local, {} cloud)", m.ok(), count_member(rot, "local_count"),
                         count_member(rot, "cloud_count"))
          << "\n";
    } else {
      out << fmt::format("  {} Cloud rotation chain drift detected", m.warn()) << "\n";
      // Prints at most the first three entries and then the number left over: a list of five shows
      // three and "and 2 more". An entry that is not a string is left out but still takes one of
      // the three places.
      auto entries = [&](const Json& list) {
        for (std::size_t i = 0; i < list.size() && i < 3; ++i)
          if (list[i].is_string()) out << fmt::format("      • {}", m.dim(list[i].get<std::string>())) << "\n";
        if (list.size() > 3) out << fmt::format("      • … and {} more", list.size() - 3) << "\n";
      };
      // Each direction has its own remedy and its own issue, so drift on both sides adds two.
      if (!cloud_only.empty()) {
        out << fmt::format("    {} {} rotation(s) in cloud not pulled locally", m.bad(), cloud_only.size()) << "\n";
        entries(cloud_only);
        out << fmt::format("      Fix: run {}", m.cmd("zelk keys sigstore-pull")) << "\n";
        ++issues;
      }
      if (!local_only.empty()) {
        out << fmt::format("    {} {} local rotation(s) not mirrored in cloud", m.yellow("⚠"), local_only.size()) << "\n";
        entries(local_only);
        out << fmt::format("      Fix: re-rotate with {} (push retries on rotate)", m.cmd("zelk keys sigstore-rotate"))
            << "\n";
        ++issues;
      }
    }
  } else {
    out << fmt::format("  {} Cloud rotation chain: unexpected response shape", m.bad()) << "\n";
    ++issues;
  }
  return {};
}

// Skill ledger.
Result<void> skill_ledger(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  int& issues = d.issues;
  const Probe& probe = d.probe;
  const Services& services = d.services;
  out << "\n" << fmt::format("  {} Skill ledger", m.section()) << "\n";
  const auto led = ledger(probe);
  if (!led.present) {
    out << fmt::format("  {} No local skill ledger yet — routing falls back to the active brain until tasks accrue.",
                       m.info())
        << "\n";
  } else if (!led.readable) {
    out << fmt::format("  {} Skill ledger file present but unreadable — routing falls back to the active brain.", m.info())
        << "\n";
  } else {
    // Pending rows give a warning in either case; they become an issue only without credentials,
    // since nothing can then drain them.
    if (led.dirty > 0) {
      out << fmt::format("  {} {} outcome row(s) pending cloud flush.", m.warn(), led.dirty) << "\n";
      if (services.cloud_credentials && services.cloud_credentials()) {
        out << fmt::format("    {} The app retries the flush every 30s; running a Derudur task also triggers one.",
                           m.detail("↳"))
            << "\n";
      } else {
        out << fmt::format("    {} Not signed in to cloud — the backlog can't drain. Fix: run {}", m.bad(),
                           m.cmd("zelk login"))
            << "\n";
        ++issues;
      }
    } else {
      out << fmt::format("  {} Ledger flushed — no rows pending cloud sync ({} recorded).", m.ok(), led.recorded) << "\n";
    }
    // With no cells recorded there is nothing to say about routing, and "all 0 cells" would
    // mislead.
    if (led.total_cells > 0) {
      if (led.immature_cells.empty()) {
        out << fmt::format("  {} All {} routing cell(s) have ≥{} samples — auto-routing fully active.", m.ok(),
                           led.total_cells, led.min_samples)
            << "\n";
      } else {
        out << fmt::format("  {} {} of {} routing cell(s) below the {}-sample threshold (won't auto-route yet):",
                           m.info(), led.immature_cells.size(), led.total_cells, led.min_samples)
            << "\n";
        // Lists the first five. With 12 cells of which 8 are below the threshold, it shows five
        // lines, "and 3 more" and "4 cell(s) already mature".
        for (std::size_t i = 0; i < led.immature_cells.size() && i < 5; ++i)
          out << fmt::format("    {} {} ({}/{})", m.detail("·"), m.dim(led.immature_cells[i].cell),
                             led.immature_cells[i].samples, led.min_samples)
              << "\n";
        if (led.immature_cells.size() > 5)
          out << fmt::format("    {} … and {} more", m.detail("·"), led.immature_cells.size() - 5) << "\n";
        // The test keeps the difference above zero, so no line claims zero mature cells.
        if (led.total_cells > led.immature_cells.size())
          out << fmt::format("    {} {} cell(s) already mature.", m.detail("↳"),
                             led.total_cells - led.immature_cells.size())
              << "\n";
      }
    }
  }
  return {};
}

// Replay worktrees left by an interrupted run: listed (the first five) and
// removed. A repair, not an issue.
Result<void> replay_worktrees(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  out << "\n" << fmt::format("  {} Replay worktrees", m.section()) << "\n";
  const auto orphans = d.services.replay_orphans ? d.services.replay_orphans() : std::vector<ReplayOrphan>{};
  if (orphans.empty()) {
    out << fmt::format("  {} No orphaned replay worktrees.", m.ok()) << "\n";
    return {};
  }
  out << fmt::format("  {} {} orphaned replay worktree(s) left by an interrupted run:", m.warn(), orphans.size()) << "\n";
  // Printed before the cleanup, from the list fetched above, so the reader sees the branches and
  // paths about to be removed.
  for (std::size_t i = 0; i < orphans.size() && i < kListed; ++i)
    out << fmt::format("    {} {} ({})", m.detail("·"), m.dim(orphans[i].branch), orphans[i].path) << "\n";
  // The number is what the cleanup reports, which may be lower than the number listed, and is 0
  // without the callback.
  const std::uint64_t cleaned = d.services.prune_replay_orphans ? d.services.prune_replay_orphans() : 0;
  out << fmt::format("    {} cleaned {} worktree(s).", m.detail("↳"), cleaned) << "\n";
  return {};
}

// Summary.
Result<void> summary(Doctor& d) {
  std::ostream& out = d.out;
  const Marks& m = d.m;
  const int issues = d.issues;
  out << "\n"
      << fmt::format("  {} Doctor complete. {} issue(s) found.", issues != 0 ? m.warn() : m.ok(), issues) << "\n\n";
  return {};
}

// The checks in the order their lines are printed; a check that cannot go on ends the run with its error.
constexpr Result<void> (*kChecks[])(Doctor&) = {
    header,
    stuck_sessions,
    snapshots,
    hooks_and_copies,
    repository,
    shadow_branch,
    old_sessions,
    session_cost,
    plugins,
    status_line,
    signing_key,
    rotation_chain,
    skill_ledger,
    replay_worktrees,
    summary,
};

}  // namespace

Result<void> run_interactive(const Probe& probe, const Services& services, bool colour, std::ostream& out) {
  // The values follow the member order of Doctor, and issues starts at 0. The references are valid
  // because d lives no longer than this call.
  Doctor d{probe, services, colour, out, Marks{colour}};
  for (auto check : kChecks)
    if (auto r = check(d); !r) return r;
  return {};
}

namespace {

// The agent tool's signing-key line and whether it is an issue.
std::pair<std::string, bool> signing_row(const Json& signing) {
  const std::string status = status_of(signing);
  if (status == "ok") return {fmt::format("✓ Signing key healthy ({})", text_member(signing, "key_id")), false};
  if (status == "missing") return {"ℹ No signing key on disk yet — first sign-bearing op will mint one", false};
  if (status == "unreadable")
    return {fmt::format("⚠ Signing key unreadable — {}; rotate via `zelk keys sigstore-rotate`",
                        text_member(signing, "error", "?")),
            true};
  if (status == "no_path")
    return {fmt::format("⚠ Signing key path unresolved — {}; set $HOME or use --key-path", text_member(signing, "error", "?")),
            true};
  return {fmt::format("⚠ Signing key: unexpected status '{}'", status), true};
}

}  // namespace

// Produces the whole report as one string without asking anything: stuck sessions are ended and
// oversized snapshots pruned as part of the call. Unlike the interactive run it does not stop
// outside a repository. The installed copies, the rotation chain, plugins and replay worktrees are
// not looked at here.
std::string agent_report(const Probe& probe, const Services& services) {
  std::vector<std::string> lines = {"Zelk Doctor Report:", ""};
  std::uint64_t issues = 0;

  const auto stuck = services.stuck_sessions ? services.stuck_sessions() : std::vector<StuckSession>{};
  if (stuck.empty()) lines.emplace_back("✓ No stuck sessions");
  for (const auto& s : stuck) lines.push_back(fmt::format("⚠ Stuck: {} — {}", s.session_id, s.reason));
  // Counted before the sessions are ended, so the total tells what was found and not what remains.
  issues += stuck.size();
  for (const auto& s : stuck) {
    if (services.force_end_session) (void)services.force_end_session(s.session_id);
    lines.push_back(fmt::format("  → Fixed: force-ended {}", s.session_id));
  }

  const auto snaps = snapshot_health(probe, repository_snapshots(probe, services));
  if (snaps.orphaned > 0)
    lines.push_back(fmt::format("⚠ {} orphaned snapshots (deleted files)", snaps.orphaned));
  else
    lines.emplace_back("✓ No orphaned snapshots");
  issues += snaps.orphaned;
  lines.push_back(fmt::format("ℹ {} total snapshots", snaps.total));
  // The line about pruning appears only when there is a callback to do it; being oversized is not
  // counted as an issue.
  if (snaps.oversized && services.prune_snapshots) {
    services.prune_snapshots();
    lines.emplace_back("  → Pruned excess snapshots");
  }

  // A block that is there but never runs is reported like a missing one, without the reason.
  if (hook_state(probe).installed()) {
    lines.emplace_back("✓ Git hooks installed");
  } else {
    lines.emplace_back("⚠ Git hooks not installed — run `zelk init`");
    ++issues;
  }

  // Outside a repository there is no shadow branch to speak of.
  if (staged_index::open(probe.context.cwd, std::nullopt)) {
    if (const auto shadow = shadow_health(probe); shadow.exists)
      lines.push_back(fmt::format("✓ Shadow branch healthy ({} checkpoints)", shadow.checkpoints));
    else
      lines.emplace_back("ℹ Shadow branch not yet created");
  }

  constexpr std::uint64_t kDays = 7;
  if (const std::uint64_t n = services.stale_sessions ? services.stale_sessions(kDays) : 0; n > 0)
    lines.push_back(fmt::format("🧹 {} ended session(s) older than {} days on disk — `zelk sessions --prune`", n, kDays));

  const auto [key_line, key_issue] =
      signing_row(call_or(services.signing_health, Json{{"status", "no_path"}, {"error", "signing health unavailable"}}));
  lines.push_back(key_line);
  // The bool adds 0 or 1.
  issues += key_issue;

  // A missing file and an unreadable one share this line, since routing falls back in the same way
  // for both.
  if (const auto led = ledger(probe); !led.readable) {
    lines.emplace_back("ℹ Skill ledger: none yet — routing falls back to the active brain");
  } else {
    // Pending rows appear in the text but do not enter this report's total.
    if (led.dirty > 0)
      lines.push_back(fmt::format("⚠ Skill ledger: {} row(s) pending cloud flush — sign in to cloud to drain", led.dirty));
    else
      lines.push_back(fmt::format("✓ Skill ledger flushed ({} recorded)", led.recorded));
    if (led.total_cells > 0) {
      if (!led.immature_cells.empty())
        lines.push_back(fmt::format("ℹ {} of {} routing cell(s) below {} samples (won't auto-route yet)",
                                    led.immature_cells.size(), led.total_cells, led.min_samples));
      else
        lines.push_back(fmt::format("✓ All {} routing cell(s) have ≥{} samples — auto-routing active", led.total_cells,
                                    led.min_samples));
    }
  }

  std::string out;
  for (const auto& line : lines) out += line + "\n";
  out += fmt::format("\nTotal issues: {}", issues);
  return out;
}

}  // namespace zelk::doctor
