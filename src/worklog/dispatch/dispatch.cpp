// The repository roots and the report of one repository.

#include "worklog/dispatch/dispatch.hpp"

#include <git2.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "code/parser/semantic_parser.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/why/why.hpp"
#include "worklog/goals/goals.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::dispatch {

namespace stdfs = std::filesystem;

namespace {

// Upper limit on the commits examined one by one per repository; those beyond it are only counted
// in commits_not_detailed.
constexpr std::size_t kDetailed = 200;
// Six hours in seconds: the lookback for a commit whose parent cannot be read, and the margin
// before the window when sessions are indexed.
constexpr std::uint64_t kSixHours = 21'600;

// Unsigned subtraction would wrap to a huge time, so a difference below zero becomes 0:
// floor_sub(5, 9) is 0.
std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The work-tree root of the repository around `path`, searched upwards
// across file systems.
Result<stdfs::path> work_tree_of(const stdfs::path& path, std::string_view not_found) {
  auto repo = git::open(path, git::Search::upwards_cross);
  // The caller's text replaces the library's error, so the message can name the piece the user
  // typed.
  if (!repo) return fail(std::string(not_found));
  if (git::is_bare(repo->get())) return fail("a bare repository has no working tree");
  auto wd = git::workdir(repo->get());
  if (!wd) return fail("a bare repository has no working tree");
  stdfs::path root = *wd;
  // libgit2 gives the root with a trailing slash.
  if (!root.has_filename()) root = root.parent_path();
  return root;
}

std::string lossy(std::string_view s) { return json::utf8_lossy(s); }

}  // namespace

Result<std::vector<stdfs::path>> roots_from(const std::optional<std::string>& repos, const repo::Context& context) {
  std::vector<stdfs::path> roots;
  // A blank list counts as no list and falls back to the repository around the context's
  // directory.
  if (!repos || text::trim(*repos).empty()) {
    auto root = work_tree_of(context.cwd, "not inside a git repository — pass --repos");
    if (!root) return std::unexpected(root.error());
    roots.push_back(std::move(*root));
    return roots;
  }
  const std::string_view list = *repos;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    // The end of the list acts as a last comma; `at` then becomes size + 1, which ends the loop.
    // "a,,b" splits into "a", "" and "b", and the empty piece is skipped.
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view piece = text::trim(list.substr(at, comma - at));
    at = comma + 1;
    if (piece.empty()) continue;
    stdfs::path path;
    const auto home = context.var("HOME");
    // Without HOME the piece stays as written, so "~/x" is then treated as a relative path under
    // the context's directory.
    if (piece.size() > 1 && piece.starts_with("~/") && home) {
      path = stdfs::path(lossy(*home)) / std::string(piece.substr(2));
    } else {
      path = std::string(piece);
    }
    if (path.is_relative()) path = context.cwd / path;
    const std::string message = "`" + std::string(piece) + "` is not inside a git repository";
    auto root = work_tree_of(path, message);
    if (!root) {
      // A bare repository among the pieces is named like any other miss.
      return fail(message);
    }
    roots.push_back(std::move(*root));
  }
  if (roots.empty()) return fail("no repositories in --repos");
  // std::unique drops only neighbouring duplicates, so the sort must come first. Two pieces inside
  // one repository give the same root and therefore one report.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

bool is_useful(const intent_log::IntentRow& row) {
  // Rows without a source pass too, since an empty optional differs from "hook_auto"; only hook
  // rows are searched for tool names.
  if (row.source != std::optional<std::string>("hook_auto")) return true;
  static constexpr std::string_view kReadOnly[] = {"Read", "Glob", "Grep", "WebFetch", "WebSearch", "LS",
                                                   "NotebookRead"};
  for (std::string_view tool : kReadOnly) {
    // The match is case-sensitive and needs the words around the name, so " Read on " does not
    // match inside "NotebookRead on", which has its own entry in the list.
    const std::string running = "running " + std::string(tool) + " on";
    const std::string spaced = " " + std::string(tool) + " on ";
    if (row.intent.find(running) != std::string::npos || row.intent.find(spaced) != std::string::npos) return false;
  }
  return true;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is made to start in March, which puts the leap day at its very end; January and
  // February belong to the year before.
  y -= m <= 2;
  // Integer division rounds towards zero, so negative years are shifted by 399 to get the floor.
  // An era is 400 years, or 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, counted from 0. For 1970-01-01, y is 1969, era 4, yoe 369, doy
  // 306 and doe 135080, so 4 * 146097 + 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Accepts ASCII digits only and refuses empty text, so a sign, an inner space or a decimal point
// makes a window unreadable.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying: v * 10 + d fits in 64 bits exactly when v is at most (UINT64_MAX
    // - d) / 10.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<std::uint64_t> parse_since(std::string_view text_in, std::uint64_t now) {
  const std::string_view t = text::trim(text_in);
  // A date needs its leading zeros: "2026-1-1" fails here and then fails below, because "1" is no
  // unit. The digit checks also guarantee that the three number() calls hold a value.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(t.substr(0, 4)) && digits(t.substr(5, 2)) &&
      digits(t.substr(8, 2))) {
    const auto y = static_cast<std::int64_t>(*number(t.substr(0, 4)));
    const auto m = static_cast<unsigned>(*number(t.substr(5, 2)));
    const auto d = static_cast<unsigned>(*number(t.substr(8, 2)));
    // February allows 29 days here; the leap test below then refuses 2025-02-29 and accepts
    // 2024-02-29.
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap) return std::nullopt;
    const std::int64_t days = days_from_civil(y, m, d);
    // Dates before 1970 have no unsigned epoch time, so they count as unreadable.
    if (days < 0) return std::nullopt;
    return static_cast<std::uint64_t>(days) * 86'400;
  }
  if (t.size() < 2) return std::nullopt;
  std::uint64_t unit = 0;
  // Units have fixed lengths: `m` is 30 days, not a calendar month or a minute, and `y` is 365
  // days. "2d" is 2 * 86400 = 172800 seconds before now.
  switch (t.back()) {
    case 'h': unit = 3'600; break;
    case 'd': unit = 86'400; break;
    case 'w': unit = 604'800; break;
    case 'm': unit = 2'592'000; break;
    case 'y': unit = 31'536'000; break;
    default: return std::nullopt;
  }
  auto n = number(t.substr(0, t.size() - 1));
  if (!n) return std::nullopt;
  // A span too long for 64 bits reaches back past the epoch, so the window starts at 0, whereas a
  // count too long for number() is refused above. Testing *n first avoids a division by zero.
  if (*n != 0 && unit > UINT64_MAX / *n) return 0;
  return floor_sub(now, *n * unit);
}

namespace {

struct KeptSession {
  why::history::Session session;
  // Index into the list of installed histories, needed to ask the history that yielded this
  // session for its prompt.
  std::size_t history;
};

// git reads "@N" as a date in another form for N below 100,000,000 (eight
// digits look like YYYYMMDD, fewer like nothing at all), which would drop
// every commit from a window that reaches back that far; such a start goes
// as an explicit UTC date instead.
std::string since_arg(std::uint64_t since) {
  if (since >= 100'000'000) return "--since=@" + std::to_string(since);
  // Civil date of a day count (proleptic Gregorian, days since 1970-01-01).
  const std::int64_t z = static_cast<std::int64_t>(since / 86'400) + 719'468;
  // Reverses days_from_civil, again with years that start in March. For since 0, z is 719468, era
  // 4, doe 135080, yoe 369, doy 306 and mp 10, which gives day 1, month 1 and, with the added year
  // for January and February, 1970.
  const std::int64_t era = z / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
  const std::uint64_t rest = since % 86'400;
  return fmt::format("--since={:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", year, month, day, rest / 3'600,
                     rest / 60 % 60, rest % 60);
}

// The commit ids of the window, newest first, or the problem.
Result<std::vector<std::string>> commit_shas(const stdfs::path& root, std::uint64_t since, const std::string& branch) {
  proc::Command cmd;
  cmd.program = "git";
  // The branch comes after --end-of-options, so a name that begins with "-"
  // stays a revision and never becomes an option of git.
  cmd.args = {"-C", root.string(), "log", "--no-merges", "--format=%H", since_arg(since), "--end-of-options",
              branch};
  auto out = proc::run(cmd);
  if (!out) return fail("could not run git: " + out.error().message);
  auto lines = [](const std::string& bytes) {
    std::vector<std::string> v;
    std::size_t at = 0;
    const std::string text = json::utf8_lossy(bytes);
    while (at < text.size()) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(at, nl - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      v.push_back(std::move(line));
      at = nl + 1;
    }
    return v;
  };
  // A result from proc::run can still carry a failed exit, for example for an unknown branch; the
  // first line of git's error output then becomes the problem text.
  if (!out->success()) {
    auto err = lines(out->err);
    return fail(err.empty() ? std::string("git log failed") : err.front());
  }
  return lines(out->out);
}

std::vector<intent_log::IntentRow> intent_rows(git_repository* repo, const stdfs::path& root) {
  std::vector<stdfs::path> sources{repo::Layout(root).intent_log()};
  // In a linked worktree the common directory belongs to the main checkout: "/w/app/.git/" leads
  // to "/w/app", whose intent log is then read as well.
  const stdfs::path common = git::common_dir(repo);
  stdfs::path parent = common;
  if (!parent.has_filename()) parent = parent.parent_path();
  parent = parent.parent_path();
  if (!parent.empty()) {
    const stdfs::path main_log = repo::Layout(parent).intent_log();
    std::error_code ec;
    // The comparison of paths settles the plain case, and equivalent() catches the same file
    // reached another way, such as through a symlink. Passing `ec` turns file system errors into
    // false instead of an exception.
    if (main_log != sources.front() && !stdfs::equivalent(main_log, sources.front(), ec) &&
        stdfs::exists(main_log, ec))
      sources.push_back(main_log);
  }
  std::vector<intent_log::IntentRow> kept;
  std::set<std::pair<std::uint64_t, std::string>> seen;
  for (const stdfs::path& source : sources) {
    for (auto& row : intent_log::read_all_rows(source)) {
      // Rows with the same timestamp and text count as one; this root's own log is read first, so
      // its copy is the one kept.
      if (seen.emplace(row.timestamp, row.intent).second) kept.push_back(std::move(row));
    }
  }
  return kept;
}

std::optional<dispatch_report::Prompt> prompt_of(const why::history::History& h, const why::history::Session& s,
                                                 std::uint64_t at) {
  auto before = h.prompt_before(s, at);
  if (!before.prompt) return std::nullopt;
  return dispatch_report::Prompt{before.prompt->text, before.prompt->at};
}

}  // namespace

RepoReport for_repo(const stdfs::path& root, const std::optional<std::string>& branch, std::uint64_t since,
                    std::uint64_t until, const why::history::Histories& histories, Counters* counters) {
  RepoReport report;
  // A root such as "/" has no filename, so the whole path serves as the name.
  report.name = root.has_filename() ? lossy(root.filename().string()) : lossy(root.string());
  report.root = root;
  report.branch = branch.value_or("HEAD");
  report.since = since;
  report.until = until;

  auto opened = git::open(root);
  if (!opened) {
    report.problem = "not a git repository: " + opened.error().message;
    return report;
  }
  git_repository* repo = opened->get();
  if (!branch) {
    git::Reference head;
    // HEAD cannot be resolved in a repository without commits; the branch then stays "HEAD" and
    // the git log call below supplies the problem.
    if (git_repository_head(git::out_ptr(head), repo) == 0) {
      const char* shorthand = git_reference_shorthand(head.get());
      if (shorthand && *shorthand) report.branch = lossy(shorthand);
    }
  }

  auto shas = commit_shas(root, since, report.branch);
  if (!shas) {
    report.problem = shas.error().message;
    return report;
  }
  // The list is newest first, so the oldest commits go without detail: of 250 commits, 200 are
  // walked and 50 are counted here.
  if (shas->size() > kDetailed) report.commits_not_detailed = shas->size() - kDetailed;

  const std::vector<intent_log::IntentRow> rows = intent_rows(repo, root);
  std::vector<intent_log::IntentRow> useful, declared;
  for (const auto& r : rows) {
    if (!is_useful(r)) continue;
    useful.push_back(r);
    // `declared` is the part of `useful` that did not come from the automatic hook; the walk
    // searches it first.
    if (r.source != std::optional<std::string>("hook_auto")) declared.push_back(r);
  }

  // Goals by commit: each goal once per commit its runs name.
  std::map<std::string, std::vector<goals::model::GoalRecord>> goals_by_commit;
  for (const auto& goal : goals::store::load(root)) {
    std::set<std::string> commits;
    for (const auto& run : goal.runs)
      if (run.commit) commits.insert(*run.commit);
    for (const auto& c : commits) goals_by_commit[c].push_back(goal);
  }

  // Sessions of the agents' histories that ran here.
  const auto installed = histories.installed();
  std::vector<KeptSession> sessions;
  // Opens six hours before the window, because a commit early in the window may stem from a prompt
  // given before it began.
  why::history::Scope scope{floor_sub(since, kSixHours), root.string()};
  for (std::size_t i = 0; i < installed.size(); ++i)
    for (auto& s : installed[i]->index(scope)) sessions.push_back({std::move(s), i});

  auto parser = parser::SemanticParser::create();
  if (!parser) {
    report.problem = "could not start the semantic parser";
    return report;
  }
  // One cache serves the whole walk, so a file version parsed for one commit can be found again
  // for another that touches the same blob.
  symbols::Cache cache(*parser);

  const std::size_t walk = std::min(shas->size(), kDetailed);
  for (std::size_t i = 0; i < walk; ++i) {
    const std::string& line = (*shas)[i];
    git_oid oid;
    // An id that does not parse, or a commit that cannot be loaded, is passed over without ending
    // the report.
    if (git_oid_fromstr(&oid, line.c_str()) != 0) continue;
    git::Commit commit;
    if (git_commit_lookup(git::out_ptr(commit), repo, &oid) != 0) continue;
    const git_time_t t = git_commit_time(commit.get());
    const std::uint64_t at = t < 0 ? 0 : static_cast<std::uint64_t>(t);
    // git log received only a lower bound, so commits dated after the window's end are dropped
    // here.
    if (at > until) continue;

    Change change;
    change.at = at;
    // git log already left out merges, so this excludes root commits; they are still reported,
    // with empty symbol and file lists.
    if (git_commit_parentcount(commit.get()) == 1) {
      symbols::Delta d = symbols::of_commit(repo, cache, commit.get());
      change.added = std::move(d.added);
      change.changed = std::move(d.changed);
      change.removed = std::move(d.removed);
      change.files = std::move(d.files);
      change.files_not_parsed = d.files_not_parsed;
    }

    // Fallback for the lower bound, replaced by the parent's commit time when the parent loads. A
    // root commit at 100000 gets 78400; the oldest commit of a shallow clone may lack its parent
    // too.
    std::uint64_t lower = floor_sub(at, kSixHours);
    git::Commit parent;
    if (git_commit_parentcount(commit.get()) >= 1 && git_commit_parent(git::out_ptr(parent), commit.get(), 0) == 0) {
      const git_time_t pt = git_commit_time(parent.get());
      lower = pt < 0 ? 0 : static_cast<std::uint64_t>(pt);
    }
    // Only the first changed file serves as a hint, or an empty string when the commit has no file
    // list.
    const std::vector<std::string> hints{change.files.empty() ? std::string() : change.files.front()};
    // Declared intents take precedence; rows from the hook come into play only when no declared
    // row is picked.
    auto picked = why::pick_intent_across(declared, hints, at, lower);
    if (!picked) picked = why::pick_intent_across(useful, hints, at, lower);
    if (picked) {
      change.intent = *picked->row;
      change.intent_basis = std::string(picked->basis);
      report.agents[dispatch_report::agent_label(change.intent->agent_id, change.intent->intent)] += 1;
    }

    // The prompt: through the session the intent names, else the session
    // that was live in the repository at the commit's time.
    if (change.intent && change.intent->session_id) {
      for (const KeptSession& k : sessions) {
        if (k.session.id != *change.intent->session_id) continue;
        if (auto p = prompt_of(*installed[k.history], k.session, at)) {
          change.prompt = std::move(p);
          change.prompt_basis = "the session the agent logged";
        }
        // The first session with this id settles the search even if it yields no prompt; the
        // choice by time below is then tried.
        break;
      }
    }
    if (!change.prompt && !sessions.empty()) {
      // The picker takes a vector of its own and gets copies, because `sessions` is needed again
      // just below and for later commits. Its answer is matched back by id to recover the history
      // index.
      std::vector<why::history::Session> copies;
      for (const KeptSession& k : sessions) copies.push_back(k.session);
      if (auto live = why::pick_session_by_time(std::move(copies), root.string(), at)) {
        for (const KeptSession& k : sessions) {
          if (k.session.id != live->id) continue;
          if (auto p = prompt_of(*installed[k.history], k.session, at)) {
            change.prompt = std::move(p);
            change.prompt_basis = "the session live in this repo at the time";
          }
          break;
        }
      }
    }

    const git_signature* author = git_commit_author(commit.get());
    const std::string_view name = author && author->name ? author->name : "";
    const std::string_view email = author && author->email ? author->email : "";
    // A name that is not valid UTF-8 is replaced as a whole by "unknown" and such an email is
    // emptied, while the subject goes through lossy() instead.
    change.author = json::is_valid_utf8(name) ? std::string(name) : std::string("unknown");
    change.email = json::is_valid_utf8(email) ? std::string(email) : std::string();
    // Counted by name alone, so commits made under one name with different emails share a total.
    report.people[change.author] += 1;
    change.sha = line;
    change.short_sha = line.substr(0, 7);
    const char* summary = git_commit_summary(commit.get());
    change.subject = summary ? lossy(summary) : std::string();
    // Needs an exact match on the full commit id; find() rather than [] avoids adding empty
    // entries for commits without goals.
    if (auto g = goals_by_commit.find(change.sha); g != goals_by_commit.end()) change.goals = g->second;
    report.changes.push_back(std::move(change));
  }
  if (counters) {
    // Added rather than assigned, because run() passes the same counters for each repository; a
    // report that ended early adds nothing.
    counters->cache_hits += cache.hits();
    counters->parses += cache.parses();
  }
  return report;
}

}  // namespace zelk::dispatch
