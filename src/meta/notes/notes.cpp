/*
 * Stores intent rows and goal results as git notes on commits, merges the notes fetched from
 * another clone, and reads them back for a log or an audit. For writing, each commit in a range
 * gets a time window, and log rows not yet noted are attributed to these windows and united with
 * the existing notes line by line. Proof notes are built from the goal ledger and replaced whole,
 * the newest winning. A merge first tries to move the local ref to the fetched history and unites
 * the notes if that would lose something. The incoming ref is deleted once its merge has
 * succeeded.
 */
#include "meta/notes/notes.hpp"

#include <git2.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "worklog/goals/goals.hpp"
#include "zelk/git_notes_tree.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::meta::notes {
namespace {

namespace stdfs = std::filesystem;

// The buffer has one byte more than the hash has digits, for the terminator that git_oid_tostr
// writes.
std::string oid_hex(const git_oid* id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, id);
  return std::string(buf);
}

// Accepts non-negative integers only. A negative number, a fraction or a number in quotes gives
// nothing, the same as a missing key.
std::optional<std::uint64_t> u64_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Lines of a note: split at "\n" (a "\r" before it dropped), trimmed, blank ones left out.
std::vector<std::string> note_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The start may equal the size after a final newline; the empty rest is then dropped like other
  // blank lines. The text "a\r\n\n b" gives "a" and "b".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    line = text::trim(line);
    if (!line.empty()) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Gives an empty summary when there is none or it is not UTF-8, because the result is put into
// JSON.
std::string commit_summary(git_commit* commit) {
  const char* s = git_commit_summary(commit);
  if (s == nullptr || !text::is_utf8(s)) return {};
  return s;
}

std::string text_or_empty(const char* s) { return s != nullptr && text::is_utf8(s) ? std::string(s) : std::string(); }

// Seeds a walk the way every range of the layer is read.
Result<git::Revwalk> start_walk(git_repository* repo, const std::optional<std::string>& range) {
  git::Revwalk walk;
  if (git_revwalk_new(git::out_ptr(walk), repo) < 0) return std::unexpected(git::last_error("cannot walk"));
  git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
  // There are three forms. No range walks back from HEAD, a text with two dots is a git range, and
  // another text names one revision whose whole ancestry is walked. On a linear history
  // main~3..main gives three commits, while main gives them all.
  if (!range) {
    if (git_revwalk_push_head(walk.get()) < 0) return std::unexpected(git::last_error("cannot walk HEAD"));
  } else if (range->find("..") != std::string::npos) {
    if (git_revwalk_push_range(walk.get(), range->c_str()) < 0)
      return std::unexpected(git::last_error("cannot walk " + *range));
  } else {
    git::Object obj;
    if (git_revparse_single(git::out_ptr(obj), repo, range->c_str()) < 0)
      return std::unexpected(git::last_error("cannot resolve " + *range));
    // An annotated tag resolves to the tag object, so it is peeled to its commit before the walk
    // can start there. A tree or blob fails here.
    git::Object peeled;
    if (git_object_peel(git::out_ptr(peeled), obj.get(), GIT_OBJECT_COMMIT) < 0)
      return std::unexpected(git::last_error(*range + " is not a commit"));
    if (git_revwalk_push(walk.get(), git_object_id(peeled.get())) < 0)
      return std::unexpected(git::last_error("cannot walk " + *range));
  }
  return walk;
}

// The next commit of a walk; nothing at its end.
Result<std::optional<git_oid>> next(git_revwalk* walk) {
  git_oid id;
  const int rc = git_revwalk_next(&id, walk);
  // The end of the walk has its own code and is an empty success, which keeps it apart from a real
  // failure for the callers' loops.
  if (rc == GIT_ITEROVER) return std::optional<git_oid>();
  if (rc < 0) return std::unexpected(git::last_error("the walk failed"));
  return std::optional<git_oid>(id);
}

Result<git::Commit> lookup(git_repository* repo, const git_oid& id) {
  git::Commit commit;
  if (git_commit_lookup(git::out_ptr(commit), repo, &id) < 0)
    return std::unexpected(git::last_error("cannot read commit " + oid_hex(&id)));
  return commit;
}

// Asks only whether a note can be read as an object, not whether its text is UTF-8. verify_range
// uses this difference from note_body to find unreadable proofs.
bool has_note(git_repository* repo, std::string_view ref, const git_oid& id) {
  git::Note note;
  const std::string r(ref);
  return git_note_read(git::out_ptr(note), repo, r.c_str(), &id) == 0;
}

Result<void> delete_ref(git_repository* repo, std::string_view ref) {
  git::Reference r;
  const std::string name(ref);
  // A ref that cannot be looked up counts as already deleted, so cleaning up after a merge does
  // not fail on it.
  if (git_reference_lookup(git::out_ptr(r), repo, name.c_str()) < 0) return {};
  if (git_reference_delete(r.get()) < 0) return std::unexpected(git::last_error("cannot delete " + name));
  return {};
}

// Folds the verdicts of several goals into one. Verified with not_wired gives partial, and
// not_wired with unknown gives not_wired. The empty case must come first, because all_of is true
// for an empty list and would report verified.
std::string combined_verdict(const std::vector<std::string>& verdicts) {
  if (verdicts.empty()) return "unknown";
  const auto any = [&](std::string_view v) { return std::find(verdicts.begin(), verdicts.end(), v) != verdicts.end(); };
  if (std::all_of(verdicts.begin(), verdicts.end(), [](const std::string& v) { return v == "verified"; }))
    return "verified";
  if (any("verified") || any("partial")) return "partial";
  if (any("not_wired")) return "not_wired";
  return "unknown";
}

// Gives nothing for a missing note, one that is not UTF-8 and one that does not parse alike; a
// caller that must tell them apart has to use note_body and has_note.
std::optional<ProofNote> read_proof(git_repository* repo, std::string_view ref, const std::string& commit) {
  auto body = note_body(repo, ref, commit);
  if (!body) return std::nullopt;
  return parse_proof_note(*body);
}

// The commit a ref points at; nothing when it does not exist.
std::optional<git_oid> ref_tip(git_repository* repo, std::string_view ref) {
  git::Reference r;
  const std::string name(ref);
  if (git_reference_lookup(git::out_ptr(r), repo, name.c_str()) < 0) return std::nullopt;
  git::Object peeled;
  if (git_reference_peel(git::out_ptr(peeled), r.get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  return *git_object_id(peeled.get());
}

// Moves `ref` from `from` (nothing: it does not exist) to `to`, compare and
// swap; false when another writer moved it first.
Result<bool> move_ref(git_repository* repo, std::string_view ref, const std::optional<git_oid>& from,
                      const git_oid& to) {
  git::Reference moved;
  const std::string name(ref);
  // With a known old tip, the ref is replaced only if it still points there. Without one, the
  // force flag is 0, so a ref created in the meantime makes the call fail instead of being
  // overwritten.
  const int rc = from ? git_reference_create_matching(git::out_ptr(moved), repo, name.c_str(), &to, 1, &*from,
                                                      "notes: fast-forward")
                      : git_reference_create(git::out_ptr(moved), repo, name.c_str(), &to, 0, "notes: fast-forward");
  // These codes mean that somebody else changed, created or holds the ref. They give false and not
  // an error, so that the caller can fall back to uniting the notes.
  if (rc == GIT_EMODIFIED || rc == GIT_EEXISTS || rc == GIT_ELOCKED) return false;
  if (rc < 0) return std::unexpected(git::last_error("cannot move " + name));
  return true;
}

// Whether the local notes history lies inside the fetched one: the local tip
// (if any) is an ancestor of theirs or equal to it.
bool behind(git_repository* repo, const std::optional<git_oid>& ours, const git_oid& theirs) {
  if (!ours) return true;
  // A commit does not count as its own descendant in libgit2, hence the separate test for
  // equality. Comparing with 1 makes a failed graph query count as not behind, which leads to a
  // merge.
  return git_oid_equal(&*ours, &theirs) || git_graph_descendant_of(repo, &theirs, &*ours) == 1;
}

// When every local note is covered by the fetched notes of the same commit
// (`covers(local text, their text)`), the local ref simply takes the fetched
// history: both sides then hold the same notes byte for byte, and no merge
// commit is made on either side. Gives the commits whose note changed, or
// nothing when a merge is needed instead.
Result<std::optional<std::vector<std::string>>> try_fast_forward(
    git_repository* repo, std::string_view ref, std::string_view incoming,
    const std::function<bool(const std::string& ours, const std::string& theirs)>& covers) {
  // The local tip is read before the notes are compared and is later handed to move_ref as the
  // expected old value, so a write in between makes the move fail.
  const auto ours = ref_tip(repo, ref);
  const auto theirs = ref_tip(repo, incoming);
  if (!theirs || !behind(repo, ours, *theirs)) return std::optional<std::vector<std::string>>();
  // Having the local history inside theirs is not enough: a later commit there may have dropped or
  // changed a note. Each local note is therefore compared with its counterpart, and one that is
  // missing or unreadable forces a merge.
  if (ours) {
    auto local = noted_objects(repo, ref);
    if (!local) return std::optional<std::vector<std::string>>();
    for (const auto& commit : *local) {
      auto mine = note_body(repo, ref, commit);
      auto other = note_body(repo, incoming, commit);
      if (!mine || !other || !covers(*mine, *other)) return std::optional<std::vector<std::string>>();
    }
  }
  // Has to be worked out before the ref moves, since afterwards both refs would show the same
  // notes and nothing would seem changed.
  std::vector<std::string> changed;
  auto fetched = noted_objects(repo, incoming);
  if (!fetched) return std::optional<std::vector<std::string>>();
  for (const auto& commit : *fetched)
    if (note_body(repo, ref, commit) != note_body(repo, incoming, commit)) changed.push_back(commit);
  if (ours && git_oid_equal(&*ours, &*theirs)) return std::optional<std::vector<std::string>>(changed);
  auto moved = move_ref(repo, ref, ours, *theirs);
  if (!moved) return std::unexpected(moved.error());
  if (!*moved) return std::optional<std::vector<std::string>>();  // raced: unite instead
  return std::optional<std::vector<std::string>>(changed);
}

}  // namespace

// ---- lines -----------------------------------------------------------------

NoteLine NoteLine::from(const intent_log::IntentRow& row) {
  NoteLine line;
  line.ts = row.timestamp;
  line.agent_id = row.agent_id;
  line.intent = row.intent;
  line.intent_type = row.intent_type;
  line.key_id = row.key_id;
  line.signed_block_id = row.signed_block_id;
  return line;
}

// Optional fields are left out when unset instead of written as null. The dumped text also serves
// as the row's identity, so a change to keys or formatting here makes rows that are already noted
// look new and attaches them again.
Json NoteLine::to_json() const {
  Json j = Json::object();
  j["ts"] = ts;
  j["agent_id"] = agent_id;
  j["intent"] = intent;
  if (intent_type) j["intent_type"] = *intent_type;
  if (key_id) j["key_id"] = *key_id;
  if (signed_block_id) j["signed_block_id"] = *signed_block_id;
  return j;
}

std::string render_note_line(const NoteLine& line) { return json::dump(line.to_json()); }

// Only the intent is required; other gaps are filled in. A line with just an intent and a
// timestamp of 5 gives ts 5 and the agent "unknown", and without either time key ts is 0.
std::optional<NoteLine> parse_note_line(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto intent = json::string_member(*value, "intent");
  if (!intent) return std::nullopt;
  NoteLine line;
  line.intent = std::move(*intent);
  line.ts = u64_of(*value, "ts").value_or(u64_of(*value, "timestamp").value_or(0));
  line.agent_id = json::string_member(*value, "agent_id").value_or("unknown");
  line.intent_type = json::string_member(*value, "intent_type");
  line.key_id = json::string_member(*value, "key_id");
  line.signed_block_id = json::string_member(*value, "signed_block_id");
  return line;
}

// Appends the lines that are not there yet and keeps the existing order. From "a\nb\n" with the
// lines b, c and c comes "a\nb\nc\n" with added 1. Repeated lines in the existing text are
// collapsed without being counted.
United union_lines(const std::optional<std::string>& existing, const std::vector<std::string>& lines) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  if (existing) {
    for (auto& line : note_lines(*existing))
      if (seen.insert(line).second) out.push_back(std::move(line));
  }
  United united;
  for (const auto& raw : lines) {
    std::string line(text::trim(raw));
    // The set holds both old and newly added lines, so a line given twice in one call is added
    // once.
    if (line.empty() || !seen.insert(line).second) continue;
    out.push_back(std::move(line));
    ++united.added;
  }
  for (const auto& line : out) united.text.append(line).push_back('\n');
  return united;
}

Json ProofNote::to_json() const {
  Json j = Json::object();
  j["commit"] = commit;
  j["verdict"] = verdict;
  j["ok"] = ok;
  j["total"] = total;
  Json list = Json::array();
  for (const auto& g : goals) {
    Json o = Json::object();
    o["id"] = g.id;
    o["text"] = g.text;
    o["verdict"] = g.verdict;
    o["ok"] = g.ok;
    o["total"] = g.total;
    list.push_back(std::move(o));
  }
  j["goals"] = std::move(list);
  j["at"] = at;
  return j;
}

std::string render_proof_note(const ProofNote& note) { return json::dump(note.to_json()); }

// Stricter than the parser for intent lines: one missing or mistyped field rejects the whole note.
// A half-read proof could otherwise show a verdict its goals do not support.
std::optional<ProofNote> parse_proof_note(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  ProofNote note;
  auto commit = json::string_member(*value, "commit");
  auto verdict = json::string_member(*value, "verdict");
  auto ok = u64_of(*value, "ok");
  auto total = u64_of(*value, "total");
  auto at = u64_of(*value, "at");
  auto goals = value->find("goals");
  // The test for the end of the object must stand before the array test, which dereferences the
  // iterator.
  if (!commit || !verdict || !ok || !total || !at || goals == value->end() || !goals->is_array()) return std::nullopt;
  for (const auto& g : *goals) {
    if (!g.is_object()) return std::nullopt;
    auto id = json::string_member(g, "id");
    auto gt = json::string_member(g, "text");
    auto gv = json::string_member(g, "verdict");
    auto gok = u64_of(g, "ok");
    auto gtotal = u64_of(g, "total");
    // One bad goal rejects the whole note and not just that goal, so the totals still match the
    // list.
    if (!id || !gt || !gv || !gok || !gtotal) return std::nullopt;
    note.goals.push_back(ProofGoal{*id, *gt, *gv, *gok, *gtotal});
  }
  note.commit = *commit;
  note.verdict = *verdict;
  note.ok = *ok;
  note.total = *total;
  note.at = *at;
  return note;
}

// ---- reading and the writing identity ---------------------------------------

std::optional<std::string> note_body(git_repository* repo, std::string_view ref, std::string_view commit_hex) {
  git_oid id;
  // Expects a full hash. libgit2 pads a shorter one with zeros, which would name a different
  // object instead of finding the abbreviated commit.
  if (git_oid_fromstrn(&id, commit_hex.data(), commit_hex.size()) < 0) return std::nullopt;
  git::Note note;
  const std::string r(ref);
  if (git_note_read(git::out_ptr(note), repo, r.c_str(), &id) < 0) return std::nullopt;
  const char* message = git_note_message(note.get());
  // Text that is not UTF-8 is treated like a missing note, so what callers receive can go into
  // JSON and the line functions.
  if (message == nullptr || !text::is_utf8(message)) return std::nullopt;
  return std::string(message);
}

// Takes name and email from the git configuration but the time from the caller, with offset 0, so
// that the context's clock decides. When no usable identity is configured, the built-in one lets
// notes be written all the same.
git::Signature signature(git_repository* repo, std::int64_t now) {
  git::Signature sig;
  git::Signature configured;
  const int found = git_signature_default(git::out_ptr(configured), repo);
  if (found == 0 && git_signature_new(git::out_ptr(sig), configured->name, configured->email, now, 0) == 0) return sig;
  git_signature_new(git::out_ptr(sig), "zelk", "notes@zelk.invalid", now, 0);
  return sig;
}

Result<std::vector<std::string>> noted_objects(git_repository* repo, std::string_view ref) {
  git::NoteIterator it;
  const std::string r(ref);
  // Fails when the ref does not exist. The merge functions read this as nothing fetched, and
  // write_notes_for_range as nothing noted so far.
  if (git_note_iterator_new(git::out_ptr(it), repo, r.c_str()) < 0)
    return std::unexpected(git::last_error("cannot list " + r));
  std::vector<std::string> out;
  git_oid note_id, annotated;
  for (;;) {
    const int rc = git_note_next(&note_id, &annotated, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;
    out.push_back(oid_hex(&annotated));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::size_t>>> unite_notes(git_repository* repo, std::string_view ref,
                                                                     const std::vector<NoteAddition>& additions,
                                                                     const git_signature* who,
                                                                     const git_oid* merged_from) {
  // Several additions for one commit are gathered under it, so the commit is edited once, while
  // targets keeps the order in which commits first appeared.
  std::map<std::string, std::vector<std::string>> by_commit;
  std::vector<std::string> targets;
  for (const auto& a : additions) {
    auto [it, fresh] = by_commit.try_emplace(a.commit);
    if (fresh) targets.push_back(a.commit);
    it->second.insert(it->second.end(), a.lines.begin(), a.lines.end());
  }
  // Filled afresh on every attempt of the writer.
  std::map<std::string, std::size_t> added;
  // Works from the note text the writer passes in, not from an earlier read, so a retry unites
  // with the latest state. Returning nothing leaves the note as it is when no line is new.
  auto edit = [&](std::string_view target, const std::optional<std::string>& current) -> std::optional<std::string> {
    United united = union_lines(current, by_commit[std::string(target)]);
    added[std::string(target)] = united.added;
    if (united.added == 0) return std::nullopt;
    return std::move(united.text);
  };
  auto written = git::notes_tree::update(repo, ref, targets, edit, who,
                                         merged_from ? "Notes merged by zelk\n" : "Notes added by zelk\n", merged_from);
  if (!written) return std::unexpected(written.error());
  std::vector<std::pair<std::string, std::size_t>> out;
  // Pairs each target the writer returns with the number of lines its last edit added.
  for (const auto& t : *written) out.emplace_back(t, added[t]);
  return out;
}

// ---- windows and attribution -----------------------------------------------

Result<std::vector<CommitWindow>> collect_range_windows(git_repository* repo,
                                                        const std::optional<std::string>& range) {
  auto walk = start_walk(repo, range);
  if (!walk) return std::unexpected(walk.error());
  std::vector<CommitWindow> out;
  for (;;) {
    auto id = next(walk->get());
    if (!id) return std::unexpected(id.error());
    if (!*id) break;
    // Without a range, commits that already carry an intent note are skipped. An explicit range
    // takes every commit in it, so new rows can still join an existing note.
    if (!range && has_note(repo, kIntentRef, **id)) continue;
    auto commit = lookup(repo, **id);
    if (!commit) return std::unexpected(commit.error());
    const git_signature* a = git_commit_author(commit->get());
    const git_signature* c = git_commit_committer(commit->get());
    CommitWindow w;
    // Author and committer are joined into one lower-case text, such as "ann <ann@host> bob
    // <bob@host>", in which attribute_rows looks for the agent's name.
    w.identity = text_or_empty(a ? a->name : nullptr) + " <" + text_or_empty(a ? a->email : nullptr) + "> " +
                 text_or_empty(c ? c->name : nullptr) + " <" + text_or_empty(c ? c->email : nullptr) + ">";
    std::transform(w.identity.begin(), w.identity.end(), w.identity.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    w.until = git_commit_time(commit->get());
    git::Commit parent;
    // The window runs from the first parent's commit time to the commit's own. A root commit, or
    // one whose parent cannot be read, keeps the default start.
    if (git_commit_parentcount(commit->get()) > 0 && git_commit_parent(git::out_ptr(parent), commit->get(), 0) == 0)
      w.since = git_commit_time(parent.get());
    w.oid = oid_hex(&**id);
    out.push_back(std::move(w));
  }
  return out;
}

// Gives each row to one window, open at its start and closed at its end. With A from 10 to 20 and
// B from 20 to 30, a row at 20 belongs to A. A row at 35 fits neither, goes to B as the newest and
// counts as unmatched.
Attribution attribute_rows(const std::vector<CommitWindow>& windows,
                           const std::vector<intent_log::IntentRow>& rows) {
  Attribution out;
  out.lines.resize(windows.size());
  std::optional<std::size_t> newest;
  // Compares strictly, so among windows with the same latest end the first in walk order is taken.
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (!newest || windows[i].until > windows[*newest].until) newest = i;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The windows by their start, with the latest end among each one and those
  // before it: a row's candidates are found walking back from the last window
  // that starts before it, only while an earlier window can still reach it, so
  // a history of consecutive windows costs a few steps per row, not a pass
  // over every commit.
  std::vector<std::size_t> by_since(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) by_since[i] = i;
  std::stable_sort(by_since.begin(), by_since.end(),
                   [&](std::size_t a, std::size_t b) { return windows[a].since < windows[b].since; });
  // Each entry is the latest end among the windows up to that one. Ends of 20, 50 and 30 in start
  // order give 20, 50 and 50.
  std::vector<std::int64_t> reach(by_since.size());
  for (std::size_t k = 0; k < by_since.size(); ++k)
    reach[k] = k == 0 ? windows[by_since[k]].until : std::max(reach[k - 1], windows[by_since[k]].until);
  std::vector<std::size_t> candidates;
  for (const auto& row : rows) {
    // Clamps before the cast, since a timestamp above the signed range would turn negative and
    // seem older than every window.
    const auto ts = static_cast<std::int64_t>(std::min(row.timestamp, kMax));
    candidates.clear();
    // Finds the first window starting at or after the row; those in front of it start strictly
    // before, which makes the lower bound exclusive.
    auto end = std::lower_bound(by_since.begin(), by_since.end(), ts,
                                [&](std::size_t i, std::int64_t t) { return windows[i].since < t; });
    // Stops as soon as the latest end so far lies before the row. With ends 20, 50 and 30 and a
    // row at 40, the third window is skipped over, the second matches, and the walk stops at the
    // first, where the reach is 20.
    for (auto k = static_cast<std::size_t>(end - by_since.begin()); k > 0 && reach[k - 1] >= ts; --k) {
      const std::size_t i = by_since[k - 1];
      if (ts <= windows[i].until) candidates.push_back(i);
    }
    // In commit order, as the choice below breaks ties by it.
    std::sort(candidates.begin(), candidates.end());
    if (candidates.empty()) {
      // Without windows there is no newest commit, so the row is dropped and counted nowhere.
      if (newest) {
        out.lines[*newest].push_back(NoteLine::from(row));
        ++out.unmatched;
      }
      continue;
    }
    std::string agent(text::trim(row.agent_id));
    std::transform(agent.begin(), agent.end(), agent.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    std::vector<std::size_t> preferred;
    // The name is searched as part of the identity text. A single letter or "unknown" says too
    // little about who committed, so these rows are placed by time alone.
    if (agent.size() > 1 && agent != "unknown")
      for (auto i : candidates)
        if (windows[i].identity.find(agent) != std::string::npos) preferred.push_back(i);
    // The name only narrows the choice: if no candidate's identity contains it, all candidates
    // stay in play and the row is still attached.
    const auto& pool = preferred.empty() ? candidates : preferred;
    // Takes the window that ends first, that is the earliest commit that could contain the work. A
    // row at 12 inside both 10 to 20 and 5 to 40 goes to the first. Equal ends keep the lower
    // index.
    std::size_t best = pool.front();
    for (auto i : pool)
      if (windows[i].until < windows[best].until) best = i;
    out.lines[best].push_back(NoteLine::from(row));
    ++out.windowed;
  }
  // The sort is stable, so rows with the same time keep the order of the log.
  for (auto& lines : out.lines)
    std::stable_sort(lines.begin(), lines.end(), [](const NoteLine& a, const NoteLine& b) { return a.ts < b.ts; });
  return out;
}

// ---- the planes for a range ---------------------------------------------------

Json PushReport::to_json() const {
  Json j = Json::object();
  j["commits_in_range"] = commits_in_range;
  j["commits_noted"] = commits_noted;
  j["rows_attached"] = rows_attached;
  j["rows_windowed"] = rows_windowed;
  j["rows_unmatched"] = rows_unmatched;
  j["rows_already_noted"] = rows_already_noted;
  return j;
}
Json ProofPushReport::to_json() const {
  Json j = Json::object();
  j["commits_in_range"] = commits_in_range;
  j["commits_proven"] = commits_proven;
  j["commits_changed"] = commits_changed;
  return j;
}
Json PullReport::to_json() const {
  Json j = Json::object();
  j["incoming_present"] = incoming_present;
  j["commits_seen"] = commits_seen;
  j["commits_updated"] = commits_updated;
  j["lines_added"] = lines_added;
  return j;
}
Json ProofPullReport::to_json() const {
  Json j = Json::object();
  j["incoming_present"] = incoming_present;
  j["commits_seen"] = commits_seen;
  j["commits_updated"] = commits_updated;
  return j;
}

stdfs::path state_root(git_repository* repo) {
  if (auto tree = git::workdir(repo)) return *tree;
  return git::git_dir(repo);
}

// Attaches the log rows that are not yet noted to the commits of the range and reports what
// happened to each group of rows. Running it again with an unchanged log finds those rows in the
// notes and writes nothing.
Result<PushReport> write_notes_for_range(git_repository* repo, const std::optional<std::string>& range,
                                         std::int64_t now) {
  auto windows = collect_range_windows(repo, range);
  if (!windows) return std::unexpected(windows.error());
  // A bare repository has no working tree to hold the usual state directory, so the log is looked
  // for directly in its git directory.
  const stdfs::path log = git::is_bare(repo) ? git::git_dir(repo) / "intent_log.jsonl"
                                             : intent_log::log_path(state_root(repo));
  auto rows = intent_log::read_all_rows(log);

  // Collects lines from every noted commit, not just those in the range. Otherwise a row attached
  // earlier to a commit outside the range would be attached a second time.
  std::unordered_set<std::string> noted;
  if (auto objects = noted_objects(repo, kIntentRef)) {
    for (const auto& o : *objects)
      if (auto body = note_body(repo, kIntentRef, o))
        for (auto& line : note_lines(*body)) noted.insert(std::move(line));
  }
  PushReport report;
  report.commits_in_range = windows->size();
  std::vector<intent_log::IntentRow> fresh;
  for (auto& row : rows) {
    // A row is recognised by its exact rendered text, so the comparison depends on
    // NoteLine::to_json giving the same bytes each time.
    if (noted.count(render_note_line(NoteLine::from(row)))) {
      ++report.rows_already_noted;
    } else {
      fresh.push_back(std::move(row));
    }
  }
  Attribution attribution = attribute_rows(*windows, fresh);
  report.rows_windowed = attribution.windowed;
  report.rows_unmatched = attribution.unmatched;

  std::vector<NoteAddition> additions;
  for (std::size_t i = 0; i < windows->size(); ++i) {
    if (attribution.lines[i].empty()) continue;
    NoteAddition a{(*windows)[i].oid, {}};
    for (const auto& line : attribution.lines[i]) a.lines.push_back(render_note_line(line));
    additions.push_back(std::move(a));
  }
  // Returns before a signature is made or the ref is touched, so a push with nothing new creates
  // no notes commit.
  if (additions.empty()) return report;
  git::Signature who = signature(repo, now);
  auto written = unite_notes(repo, kIntentRef, additions, who.get());
  if (!written) return std::unexpected(written.error());
  // Counts come from what was really written. Two identical log rows are both attributed but added
  // as one line, so rows_attached can be lower than windowed and unmatched together.
  for (const auto& [commit, added] : *written) {
    ++report.commits_noted;
    report.rows_attached += added;
  }
  return report;
}

Result<ProofPushReport> write_proof_for_range(git_repository* repo, const std::optional<std::string>& range,
                                              std::int64_t now) {
  // Passes HEAD explicitly when no range is given, because an empty range would make
  // collect_range_windows skip the commits that already have intent notes, and their proof would
  // not be updated.
  auto windows = collect_range_windows(repo, range ? range : std::optional<std::string>("HEAD"));
  if (!windows) return std::unexpected(windows.error());
  ProofPushReport report;
  report.commits_in_range = windows->size();
  const stdfs::path root = state_root(repo);
  std::map<std::string, std::string> rendered;
  std::vector<std::string> targets;
  // The ledger is read once: it is one file, and every commit looks it up.
  const auto ledger = goals::store::load(root);
  for (const auto& w : *windows) {
    ProofNote note;
    note.commit = w.oid;
    std::vector<std::string> verdicts;
    for (const auto& goal : ledger) {
      for (const auto& run : goal.runs) {
        // A run may record an abbreviated commit, so a prefix is enough: "3f2a" matches a hash
        // that begins with it. An empty text is a prefix of every hash and has to be excluded
        // first.
        if (!run.commit || run.commit->empty() || !w.oid.starts_with(*run.commit)) continue;
        ProofGoal g{goal.id, goal.text, std::string(goals::model::verdict_json(run.verdict)), run.ok, run.total};
        note.ok += run.ok;
        note.total += run.total;
        // The note takes the time of its latest run. Two goals checked at 100 and 140 give 140,
        // and a merge compares this value to decide which note is newer.
        note.at = std::max(note.at, run.at);
        verdicts.push_back(g.verdict);
        note.goals.push_back(std::move(g));
        // One run per goal counts, the first in ledger order that matches, so repeated checks do
        // not inflate ok and total.
        break;
      }
    }
    // A commit without a matching run gets no note at all, which the audit shows as unproven and
    // not as a failed proof.
    if (note.goals.empty()) continue;
    note.verdict = combined_verdict(verdicts);
    ++report.commits_proven;
    rendered[w.oid] = render_proof_note(note);
    targets.push_back(w.oid);
  }
  if (targets.empty()) return report;
  git::Signature who = signature(repo, now);
  auto edit = [&](std::string_view target, const std::optional<std::string>& current) -> std::optional<std::string> {
    const std::string& text = rendered[std::string(target)];
    // An unchanged snapshot is not written again, so commits_changed counts real changes and can
    // be lower than commits_proven.
    if (current && text::trim(*current) == text::trim(text)) return std::nullopt;
    return text;
  };
  auto written = git::notes_tree::update(repo, kProofRef, targets, edit, who.get(), "Notes added by zelk\n");
  if (!written) return std::unexpected(written.error());
  report.commits_changed = written->size();
  return report;
}

Result<PullReport> merge_incoming_notes(git_repository* repo, std::int64_t now) {
  PullReport report;
  auto objects = noted_objects(repo, kIntentIncoming);
  // No incoming ref is not an error: the report goes back with its defaults, and the caller says
  // there is nothing to merge.
  if (!objects) return report;
  report.incoming_present = true;
  report.commits_seen = objects->size();
  std::vector<NoteAddition> additions;
  for (const auto& commit : *objects) {
    auto body = note_body(repo, kIntentIncoming, commit);
    // A note that is not UTF-8 is skipped here, although commits_seen has already counted it.
    if (!body) continue;
    additions.push_back(NoteAddition{commit, note_lines(*body)});
  }
  const auto theirs = ref_tip(repo, kIntentIncoming);
  // What each fetched note brings beyond the local one, counted before either
  // way of merging changes the local notes.
  std::map<std::string, std::size_t> brings;
  for (const auto& a : additions) brings[a.commit] = union_lines(note_body(repo, kIntentRef, a.commit), a.lines).added;
  auto forwarded =
      try_fast_forward(repo, kIntentRef, kIntentIncoming, [](const std::string& ours, const std::string& other) {
        // Compares sets of lines, so the order does not matter. Local lines a and b are covered by
        // b, a and c, but not by a and c; in that case the notes are united so that b survives.
        const auto them = note_lines(other);
        const std::unordered_set<std::string> have(them.begin(), them.end());
        const auto mine = note_lines(ours);
        return std::all_of(mine.begin(), mine.end(), [&](const std::string& l) { return have.count(l) > 0; });
      });
  if (!forwarded) return std::unexpected(forwarded.error());
  if (*forwarded) {
    // After a fast-forward no edit has run that could have counted lines, so the numbers worked
    // out beforehand are used.
    for (const auto& [commit, added] : brings) {
      if (added == 0) continue;
      ++report.commits_updated;
      report.lines_added += added;
    }
  } else {
    git::Signature who = signature(repo, now);
    auto written = unite_notes(repo, kIntentRef, additions, who.get(), theirs ? &*theirs : nullptr);
    if (!written) return std::unexpected(written.error());
    for (const auto& [commit, added] : *written) {
      ++report.commits_updated;
      report.lines_added += added;
    }
  }
  // Deleted last, so an error before this point leaves the fetched notes in place, and the next
  // fetch may overwrite them.
  if (auto d = delete_ref(repo, kIntentIncoming); !d) return std::unexpected(d.error());
  return report;
}

// Merges proof notes as whole snapshots by their time, because mixing the goals of two runs would
// give totals that nobody measured. On equal times the local note stays.
Result<ProofPullReport> merge_incoming_proof(git_repository* repo, std::int64_t now) {
  ProofPullReport report;
  auto objects = noted_objects(repo, kProofIncoming);
  if (!objects) return report;
  report.incoming_present = true;
  report.commits_seen = objects->size();
  std::map<std::string, ProofNote> incoming;
  std::vector<std::string> targets;
  for (const auto& commit : *objects) {
    auto proof = read_proof(repo, kProofIncoming, commit);
    // A proof this version cannot parse has no time to compare, so it takes no part in choosing
    // the newer note.
    if (!proof) continue;
    incoming.emplace(commit, std::move(*proof));
    targets.push_back(commit);
  }
  const auto incoming_tip = ref_tip(repo, kProofIncoming);
  // Counted before the ref can move, as the local proofs would afterwards already be the fetched
  // ones. An unreadable local proof counts as older.
  std::size_t newer = 0;
  for (const auto& [commit, theirs] : incoming) {
    auto ours = read_proof(repo, kProofRef, commit);
    if (!ours || ours->at < theirs.at) ++newer;
  }
  auto forwarded =
      try_fast_forward(repo, kProofRef, kProofIncoming, [](const std::string& ours, const std::string& other) {
        // The fetched note may stand in for the local one if the text is the same, the local one
        // is unreadable, or theirs is strictly newer. Two different notes both at 10 are not
        // covered; the merge below then keeps ours.
        if (text::trim(ours) == text::trim(other)) return true;
        auto mine = parse_proof_note(ours);
        auto them = parse_proof_note(other);
        return !mine || (them && them->at > mine->at);
      });
  if (!forwarded) return std::unexpected(forwarded.error());
  if (*forwarded) {
    report.commits_updated = newer;
  } else {
    git::Signature who = signature(repo, now);
    auto edit = [&](std::string_view target, const std::optional<std::string>& current) -> std::optional<std::string> {
      const ProofNote& theirs = incoming[std::string(target)];
      // Checks the time again on the note as the writer sees it at that moment, so a newer local
      // proof written since the fetch is kept.
      if (current && text::is_utf8(*current))
        if (auto ours = parse_proof_note(*current); ours && ours->at >= theirs.at) return std::nullopt;
      return render_proof_note(theirs);
    };
    auto written = git::notes_tree::update(repo, kProofRef, targets, edit, who.get(), "Notes merged by zelk\n",
                                           incoming_tip ? &*incoming_tip : nullptr);
    if (!written) return std::unexpected(written.error());
    report.commits_updated = written->size();
  }
  if (auto d = delete_ref(repo, kProofIncoming); !d) return std::unexpected(d.error());
  return report;
}

// ---- log and audit -------------------------------------------------------------

Json LogEntry::to_json() const {
  Json j = Json::object();
  j["sha"] = sha;
  j["short"] = short_sha;
  j["summary"] = summary;
  Json list = Json::array();
  for (const auto& r : rows) list.push_back(r.to_json());
  j["rows"] = std::move(list);
  if (proof) j["proof"] = proof->to_json();
  return j;
}

// The limit counts entries found, not commits walked: with a limit of 20 the walk goes on past
// commits without notes until 20 are collected or history ends. A limit of 0 gives an empty list.
Result<std::vector<LogEntry>> collect_log(git_repository* repo, std::uint64_t limit) {
  std::vector<LogEntry> out;
  if (limit == 0) return out;
  auto walk = start_walk(repo, std::nullopt);
  if (!walk) return std::unexpected(walk.error());
  for (;;) {
    auto id = next(walk->get());
    if (!id) return std::unexpected(id.error());
    if (!*id) break;
    const std::string sha = oid_hex(&**id);
    auto body = note_body(repo, kIntentRef, sha);
    if (!body) continue;
    LogEntry entry;
    for (const auto& line : note_lines(*body))
      if (auto parsed = parse_note_line(line)) entry.rows.push_back(std::move(*parsed));
    // A note in which no line parses is left out and does not use up the limit.
    if (entry.rows.empty()) continue;
    // United notes append the other side's lines at the end, so rows are put into time order for
    // display; rows with equal times keep their order in the note.
    std::stable_sort(entry.rows.begin(), entry.rows.end(),
                     [](const NoteLine& a, const NoteLine& b) { return a.ts < b.ts; });
    auto commit = lookup(repo, **id);
    if (!commit) return std::unexpected(commit.error());
    entry.sha = sha;
    entry.short_sha = sha.substr(0, 7);
    entry.summary = commit_summary(commit->get());
    entry.proof = read_proof(repo, kProofRef, sha);
    out.push_back(std::move(entry));
    if (out.size() >= limit) break;
  }
  return out;
}

Json VerifyPerCommit::to_json() const {
  Json j = Json::object();
  j["sha"] = sha;
  j["short"] = short_sha;
  j["summary"] = summary;
  j["has_intent"] = has_intent;
  if (proof) j["proof"] = proof->to_json();
  j["binding_ok"] = binding_ok;
  return j;
}

Json VerifyReport::to_json() const {
  Json j = Json::object();
  if (range) j["range"] = *range;
  j["commits"] = commits;
  j["intent_covered"] = intent_covered;
  j["proofs"] = proofs;
  j["proven"] = proven;
  j["partial"] = partial;
  j["issues"] = issues;
  j["ok"] = ok;
  j["truncated"] = truncated;
  Json list = Json::array();
  for (const auto& c : per_commit) list.push_back(c.to_json());
  j["per_commit"] = std::move(list);
  return j;
}

// Audits each commit in the range for its two notes. A missing note is merely counted as missing,
// while a proof that is attached to the wrong commit or cannot be read becomes an issue and makes
// the report fail.
Result<VerifyReport> verify_range(git_repository* repo, const std::optional<std::string>& range) {
  auto walk = start_walk(repo, range);
  if (!walk) return std::unexpected(walk.error());
  VerifyReport report;
  report.range = range;
  for (;;) {
    auto id = next(walk->get());
    if (!id) return std::unexpected(id.error());
    if (!*id) break;
    // Tested after another commit has been found, so a history of exactly kVerifyLimit commits is
    // not called truncated.
    if (report.per_commit.size() >= kVerifyLimit) {
      report.truncated = true;
      break;
    }
    auto commit = lookup(repo, **id);
    if (!commit) return std::unexpected(commit.error());
    VerifyPerCommit c;
    c.sha = oid_hex(&**id);
    c.short_sha = c.sha.substr(0, 7);
    c.summary = commit_summary(commit->get());
    // A readable note is enough here; whether its lines parse is not checked.
    c.has_intent = note_body(repo, kIntentRef, c.sha).has_value();
    if (auto body = note_body(repo, kProofRef, c.sha)) {
      if (auto proof = parse_proof_note(*body)) {
        ++report.proofs;
        // The note names the commit it was made for, and the hash it hangs on must be the same. A
        // proof moved to another commit still counts in proofs, but not as proven or partial.
        if (proof->commit != c.sha) {
          report.issues.push_back(c.short_sha + ": proof note binds to " + proof->commit + " but is attached to " +
                                  c.sha);
        } else {
          c.binding_ok = true;
          if (proof->verdict == "verified") ++report.proven;
          if (proof->verdict == "partial") ++report.partial;
        }
        // Moved in last, because the checks above still read it. A mis-bound proof is kept as
        // well, so the listing can show it beside the issue.
        c.proof = std::move(proof);
      } else if (!text::trim(*body).empty()) {
        // A note of nothing but blanks does not get here and counts as no proof.
        report.issues.push_back(c.short_sha + ": a proof is recorded here but this version of Zelk can't read it");
      }
    } else if (has_note(repo, kProofRef, **id)) {
      // A note that is not UTF-8 is a proof this reader cannot read.
      report.issues.push_back(c.short_sha + ": a proof is recorded here but this version of Zelk can't read it");
    }
    if (c.has_intent) ++report.intent_covered;
    report.per_commit.push_back(std::move(c));
  }
  report.commits = report.per_commit.size();
  // Missing intent or proof does not affect this result; requiring proofs is left to the caller's
  // strict option.
  report.ok = report.issues.empty();
  return report;
}

std::string shown(std::string_view text) { return text::controls_replaced(text); }

}  // namespace zelk::meta::notes
