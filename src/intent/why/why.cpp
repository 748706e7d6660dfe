#include "intent/why/why.hpp"

#include <git2.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <system_error>

#include "intent/intent_query/stream.hpp"
#include "intent/why/adds_memo.hpp"
#include "intent/why/beside.hpp"
#include "intent/why/blame_memo.hpp"
#include "intent/why/git_access.hpp"
#include "intent/why/line_walk.hpp"
#include "intent/why/note_memo.hpp"
#include "intent/why/rename_memo.hpp"
#include "zelk/json.hpp"

namespace zelk::why {

namespace {

namespace stdfs = std::filesystem;

// Sessions, intent windows of root commits and the history scope all reach
// six hours back from the commit.
constexpr std::uint64_t kSixHours = 21600;

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct Target {
  std::string path;
  std::optional<std::size_t> line;
};

// "path:N" with N a positive decimal (a leading '+' allowed) asks about a
// line; anything else is a path exactly as typed.
Target split_target(std::string_view target) {
  std::size_t colon = target.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = target.substr(colon + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::size_t n = 0;
    bool all_digits = !digits.empty() &&
                      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (all_digits) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size() && n != 0) {
        return Target{std::string(target.substr(0, colon)), n};
      }
    }
  }
  return Target{std::string(target), std::nullopt};
}

// Path components as a path library compares them: repeated separators and
// "." components inside the path do not count.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    i = j + 1;
  }
  return out;
}

// The path relative to the working directory, or nothing when it does not lie below it.
std::optional<std::string> strip_workdir(std::string_view path, std::string_view workdir) {
  auto parts = components(path);
  auto root = components(workdir);
  if (root.size() > parts.size() || !std::equal(root.begin(), root.end(), parts.begin())) return std::nullopt;
  std::string rel;
  for (std::size_t i = root.size(); i < parts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += parts[i];
  }
  return rel;
}

std::string canonical_or_same(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(p, ec);
  return ec ? p.string() : c.string();
}

std::string repo_relative(const std::string& typed, const std::string& workdir, const stdfs::path& cwd) {
  stdfs::path p(typed);
  if (p.is_relative()) p = cwd / p;
  std::string absolute = canonical_or_same(p);
  auto rel = strip_workdir(absolute, workdir);
  return json::utf8_lossy(rel ? *rel : typed);
}

std::string_view strip_dot_slash(std::string_view p) {
  while (p.starts_with("./")) p.remove_prefix(2);
  return p;
}

bool ends_with_component(std::string_view longer, std::string_view shorter) {
  return longer.size() > shorter.size() && longer.ends_with(shorter) &&
         longer[longer.size() - shorter.size() - 1] == '/';
}

// Variables under which `git` may read another repository, configuration or
// history than the objects found from the working directory show; only
// these are known not to (identities, editors and the network's settings).
bool git_reads_as_objects_show(const repo::Context& context) {
  static constexpr std::string_view kHarmless[] = {
      "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE",   "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
      "GIT_COMMITTER_DATE", "GIT_EDITOR",    "GIT_SEQUENCE_EDITOR", "GIT_PAGER",        "GIT_ASKPASS",
      "GIT_TERMINAL_PROMPT", "GIT_SSH",      "GIT_SSH_COMMAND",   "GIT_CONFIG_NOSYSTEM"};
  for (const auto& [name, value] : context.env) {
    if (!name.starts_with("GIT_")) continue;
    if (name.starts_with("GIT_TRACE") || name.starts_with("GIT_SSL_") || name.starts_with("GIT_HTTP_")) continue;
    if (std::find(std::begin(kHarmless), std::end(kHarmless), name) == std::end(kHarmless)) return false;
  }
  return true;
}

// The rename search on a thread of its own: `names` is ready as soon as the
// names are known, and `search` once the thread has also remembered them
// (waited for when it goes). Invalid futures when no thread could be had,
// and the search is then made in place.
struct RenamesBeside {
  std::future<std::optional<std::vector<std::string>>> names;
  Beside<void> search;
};

RenamesBeside start_renames(const std::string& workdir, const std::string& path, bool walk,
                            const std::atomic<bool>* wanted, adds_memo::RememberedRead adds,
                            std::optional<rename_memo::EarlySearch> early, Leftovers* leftovers) {
  using Names = std::optional<std::vector<std::string>>;
  RenamesBeside out;
  auto told = std::make_shared<std::promise<Names>>();
  try {
    out.names = told->get_future();
    out.search = Beside<void>([workdir, path, walk, wanted, told, adds = std::move(adds), early = std::move(early),
                               leftovers]() mutable {
      bool given = false;
      auto give = [&](const Names& names) {
        if (given) return;
        given = true;
        told->set_value(names);
      };
      // Whatever ends the search (no memory for it), the answer does not wait on it.
      try {
        give(rename_memo::renames(workdir, path, walk, wanted, give, adds, std::move(early), leftovers));
      } catch (...) {
        give(std::nullopt);
      }
    });
  } catch (const std::system_error&) {
    return {};
  }
  return out;
}

// How far below HEAD a history of the commits that add paths, remembered
// whole, settles the former names in place: no further than the rename search
// reads again rather than remembering, so it would have remembered no more.
constexpr std::size_t kSettledBelow = 8;
// The largest memory of those commits read in place; a larger one is read by
// the search beside the walk.
constexpr std::size_t kReadInPlace = 32 * 1024;

// No former names, when the memory of the commits that add paths shows it:
// a short read in place, where a thread of its own would wait to be started
// and open the repository again. What it read of the memory is left in
// `adds` for the search.
bool never_renamed(const git_access::Repo& repo, const git_access::CommitId& head, const std::string& path,
                   adds_memo::RememberedRead& adds) {
  git_oid head_oid;
  if (git_oid_fromstr(&head_oid, head.c_str()) != 0) return false;
  return adds_memo::never_added(repo.raw(), repo.workdir(), head_oid, path, kSettledBelow, kReadInPlace, &adds);
}

}  // namespace

bool paths_match(std::string_view a, std::string_view b) {
  a = strip_dot_slash(a);
  b = strip_dot_slash(b);
  return a == b || ends_with_component(a, b) || ends_with_component(b, a);
}

IntentPick::IntentPick(std::vector<std::string> paths, std::uint64_t upper, std::uint64_t lower)
    : paths_(std::move(paths)), upper_(upper), lower_(lower), best_(paths_.size() + 1) {}

bool IntentPick::may_take(std::string_view line) const {
  return intent_query::RawLine(line).may_be_stamped_within(lower_, upper_);
}

void IntentPick::offer(const IntentRow& r, std::uint64_t position) {
  if (r.timestamp < lower_ || r.timestamp > upper_) return;
  // The newest row of each kind, the later row winning a tie.
  auto keep = [&](std::optional<Best>& slot) {
    if (!slot || r.timestamp >= slot->row.timestamp) slot = Best{r, position};
  };
  if (r.file) {
    for (std::size_t i = 0; i < paths_.size(); ++i)
      if (paths_match(*r.file, paths_[i])) keep(best_[i]);
  }
  keep(best_.back());
}

std::optional<IntentPick::Picked> IntentPick::picked() const {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (best_[i]) return Picked{&best_[i]->row, best_[i]->position, i == 0 ? kBasisNamesFile : kBasisNamesFormerPath};
  }
  if (best_.back()) return Picked{&best_.back()->row, best_.back()->position, kBasisLoggedWhileWritten};
  return std::nullopt;
}

std::optional<PickedIntent> pick_intent_across(const std::vector<IntentRow>& rows,
                                               const std::vector<std::string>& paths, std::uint64_t upper,
                                               std::uint64_t lower) {
  IntentPick pick(paths, upper, lower);
  for (std::size_t i = 0; i < rows.size(); ++i) pick.offer(rows[i], i);
  auto picked = pick.picked();
  if (!picked) return std::nullopt;
  return PickedIntent{&rows[picked->position], picked->basis};
}

std::optional<std::pair<IntentRow, std::string_view>> pick_intent_in_log(const std::filesystem::path& log_file,
                                                                          const std::vector<std::string>& paths,
                                                                          std::uint64_t upper, std::uint64_t lower) {
  IntentPick pick(paths, upper, lower);
  intent_query::for_each_line_at(log_file, [&](std::string_view line, std::uint64_t position) {
    if (!pick.may_take(line)) return;
    if (auto row = intent_log::parse_intent_line(line)) pick.offer(*row, position);
  });
  auto picked = pick.picked();
  if (!picked) return std::nullopt;
  return std::pair<IntentRow, std::string_view>{*picked->row, picked->basis};
}

std::optional<history::Session> pick_session_by_time(std::vector<history::Session> sessions, std::string_view root,
                                                     std::uint64_t t) {
  std::optional<std::size_t> best;
  std::uint64_t best_span = 0;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const history::Session& s = sessions[i];
    if (!s.ran_in(root) || s.started_at > t || t > plus(s.last_activity_at, kSixHours)) continue;
    std::uint64_t span = minus(s.last_activity_at, s.started_at);
    if (!best || span < best_span) {
      best = i;
      best_span = span;
    }
  }
  if (!best) return std::nullopt;
  return std::move(sessions[*best]);
}

void remember_checkpoint_note(const std::filesystem::path& workdir, std::string_view blob,
                              std::string_view id) noexcept {
  // Only an id as notes are looked up by can ever be asked for.
  const bool object_id = blob.size() == 40 && std::all_of(blob.begin(), blob.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!object_id || id.empty()) return;
  try {
    // Never waits on a `why` writing the memory at the same moment.
    note_memo::remember(workdir.string(), blob, id, /*wait=*/false);
  } catch (...) {
    // The memory is a shortcut: without it the note is read.
  }
}

Result<Answer> answer(const repo::Context& context, std::string_view target) {
  return answer(context, target, history::no_histories());
}

std::shared_ptr<git_access::NoteAhead> start_reading_ahead(std::string_view target, NoteForm note,
                                                           const std::filesystem::path& dir) {
  if (!split_target(target).line) return nullptr;
  return std::make_shared<git_access::NoteAhead>(dir, note);
}

Result<Answer> answer(const repo::Context& context, std::string_view target, const history::Histories& histories,
                      NoteForm note, Leftovers* leftovers, std::shared_ptr<git_access::NoteAhead> ahead) {
  namespace ga = git_access;
  // What the answer leaves, where the caller keeps none: it goes last, once
  // every thread of the answer has ended.
  Leftovers own_leftovers;
  Leftovers* const left = leftovers != nullptr ? leftovers : &own_leftovers;
  Target asked = split_target(target);
  // The line's note is read once its commit is found; what it most likely
  // shares with HEAD's is read meanwhile, from here on, where the caller has
  // not started that already.
  std::shared_ptr<ga::NoteAhead> note_ahead = asked.line ? std::move(ahead) : nullptr;
  auto repo = ga::Repo::discover(context.cwd);
  if (!repo) return std::unexpected(repo.error());
  const std::string& workdir = repo->workdir();
  if (asked.line && !note_ahead) note_ahead = std::make_shared<ga::NoteAhead>(workdir, note);

  Answer out;
  out.line = asked.line;
  out.path = repo_relative(asked.path, workdir, context.cwd);
  // The file's former names do not depend on the commit, and finding them
  // walks as much history as the blame: the search runs beside it.
  // Asked before at this HEAD, they are remembered, and no search starts.
  const bool walk = git_reads_as_objects_show(context);
  std::optional<std::vector<std::string>> remembered;
  adds_memo::RememberedRead adds;
  // With nothing remembered to shorten it, the search (the objects' walk,
  // or a run of `git`) starts at once, ahead of all else.
  std::optional<rename_memo::EarlySearch> early;
  const auto head = ga::head_commit(*repo);
  if (head) {
    bool path_known = false;
    remembered = rename_memo::recall(workdir, *head, out.path, &path_known);
    if (!remembered) {
      early = rename_memo::start_whole_search(repo->raw(), workdir, *head, out.path, walk, path_known, left);
    }
  }
  if (head && !remembered && !early && walk && never_renamed(*repo, *head, out.path, adds)) {
    remembered.emplace();
    rename_memo::remember(workdir, *head, out.path, *remembered);
  }
  // Until the names are wanted, the search may read ahead for later
  // questions; on every way out of here they are, before the search is
  // waited for.
  std::atomic<bool> wanted{false};
  RenamesBeside renames_search;
  if (!remembered) {
    renames_search = start_renames(workdir, out.path, walk, &wanted, std::move(adds), std::move(early), left);
  }
  struct WantedOnExit {
    std::atomic<bool>& wanted;
    ~WantedOnExit() { wanted = true; }
  } wanted_on_exit{wanted};

  // The commit: read from the objects where they settle it, else from `git`;
  // the library's blame only when `git` cannot be started.
  std::optional<ga::CommitId> commit;
  if (asked.line) {
    std::optional<blame_memo::Question> for_git;
    // Started beside a walk that grows long; ended unread when the walk settles the line.
    std::optional<ga::BlameInFlight> early_git;
    if (walk) {
      auto walked = line_walk::blame_line_remembered(
          *repo, out.path, *asked.line, [&] { early_git = ga::BlameInFlight::start(workdir, out.path, *asked.line); });
      commit = std::move(walked.id);
      for_git = std::move(walked.for_git);
      // Written in place: a few small writes cost less than a thread's start.
      if (walked.to_remember) blame_memo::remember(workdir, walked.to_remember->first, walked.to_remember->second);
    }
    if (commit) early_git.reset();
    if (!commit) {
      ga::GitAnswer by_git =
          early_git ? early_git->finish() : ga::blame_line_with_git(workdir, out.path, *asked.line);
      commit = by_git.started ? by_git.id : ga::blame_line_with_library(*repo, out.path, *asked.line);
      // A line `git` had to walk a long history for is not walked again.
      if (for_git && by_git.id && *by_git.id != ga::kZeroId) blame_memo::remember(workdir, *for_git, *by_git.id);
    }
  } else {
    if (walk) commit = line_walk::last_commit(*repo, out.path);
    if (!commit) {
      ga::GitAnswer by_git = ga::last_commit_with_git(workdir, out.path);
      commit = by_git.started ? by_git.id : ga::last_commit_with_library(*repo, out.path);
    }
  }
  if (!commit) {
    return fail("no commit has touched " + out.path + " — is the path right, and is it tracked?");
  }
  if (*commit == ga::kZeroId) {
    out.uncommitted = true;
    return out;
  }
  // A loose note (one no base is shared with) is read from here on.
  if (note_ahead) note_ahead->read_note_of(*commit);

  // The commit and its note need only the commit: they are read while the
  // rename search may still be running. The commit while the note is read
  // and checked, or before it, while the note's base is still being read
  // ahead; the files of the former names are left out of the others it
  // changed once the names are known.
  ga::LandedRead landed(workdir, *commit, {out.path}, left);
  out.checkpoint = ga::read_checkpoint_note(*repo, *commit, note, note_ahead.get(), &landed);
  if (note_ahead) note_ahead->stop();
  out.landed = landed.take(*repo);

  std::vector<std::string> paths{out.path};
  wanted = true;
  auto renames = remembered            ? std::move(remembered)
                 : renames_search.names.valid() ? renames_search.names.get()
                                          : rename_memo::renames(workdir, out.path, walk, nullptr, {}, nullptr,
                                                                 std::nullopt, left);
  if (!renames) renames = ga::renames_with_library(*repo, out.path);
  for (std::string& old_name : *renames) {
    if (std::find(paths.begin(), paths.end(), old_name) == paths.end()) paths.push_back(std::move(old_name));
  }
  out.former_paths.assign(paths.begin() + 1, paths.end());
  if (out.landed && paths.size() > 1) {
    std::erase_if(out.landed->also_changed, [&](const std::string& changed) {
      return std::any_of(paths.begin() + 1, paths.end(), [&](const std::string& p) { return paths_match(changed, p); });
    });
  }
  std::uint64_t upper = 0;
  std::uint64_t lower = 0;
  if (out.landed) {
    upper = out.landed->at;
    lower = out.landed->parent_at ? *out.landed->parent_at : minus(upper, kSixHours);
  }

  if (auto picked = pick_intent_in_log(intent_log::log_path(workdir), paths, upper, lower)) {
    out.intent = std::move(picked->first);
    out.intent_basis = picked->second;
  }

  // The session: the one the intent row names, else the one live at the commit.
  std::unique_ptr<history::History> source;
  if (out.intent && out.intent->session_id) {
    if (auto found = histories.find_session(*out.intent->session_id)) {
      source = std::move(found->first);
      out.session = std::move(found->second);
      out.session_basis = kBasisNamedByIntent;
    }
  }
  if (!out.session) {
    history::Scope scope;
    scope.since = minus(upper, kSixHours);
    scope.directory = workdir;
    std::vector<history::Session> sessions;
    std::map<std::string, std::unique_ptr<history::History>> by_id;
    for (auto& h : histories.installed()) {
      if (!h) continue;
      for (auto& s : h->index(scope)) sessions.push_back(std::move(s));
      by_id[h->id()] = std::move(h);
    }
    if (auto chosen = pick_session_by_time(std::move(sessions), workdir, upper)) {
      auto it = by_id.find(chosen->dialect);
      if (it != by_id.end()) {
        source = std::move(it->second);
        out.session = std::move(*chosen);
        out.session_basis = kBasisLiveWhenLanded;
      }
    }
  }

  if (out.session && source) {
    std::uint64_t t = out.intent && out.intent->timestamp != 0 ? out.intent->timestamp : upper;
    history::PromptBefore before = source->prompt_before(*out.session, t);
    if (before.prompt) {
      out.prompt = std::move(before.prompt);
      out.later_prompts = before.later;
    }
  }
  // This side's handles are left with the searches' own, to go once the
  // answer is given: the read ahead (after what its crews were given to
  // write is written), then the repository.
  if (note_ahead) note_ahead->let_go_crews();
  struct ReadAheadAndRepo {
    ga::Repo repo;
    std::shared_ptr<ga::NoteAhead> ahead;  // goes first
  };
  left->keep(std::make_shared<ReadAheadAndRepo>(ReadAheadAndRepo{std::move(*repo), std::move(note_ahead)}));
  return out;
}

}  // namespace zelk::why
