// Filling in what a timeline row does not say itself: the files of the
// commits made around its time, and the person behind its signing key.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "cmd_intents/timeline.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/team_keys.hpp"

namespace zelk_shell::intents {
namespace {

namespace stdfs = std::filesystem;
namespace json = zelk::json;

// One commit as the git log listing gives it: committer time in seconds and one status letter per
// path. Line counts are not held here; warm_commit_numstats fetches them later, just for the
// commits a row needs.
struct CommitDiff {
  std::string sha;
  std::uint64_t time = 0;
  std::vector<ChangesetFile> files;
};
using CommitIndex = std::shared_ptr<const std::vector<CommitDiff>>;

// Held for the lookup and for the store, not while git runs. Two threads that miss together both
// run git, and the later store stays.
std::mutex index_mutex;
// Root text to the time of building and the index. The shared pointer lets one caller go on
// reading its index after another thread has replaced the entry.
std::map<std::string, std::pair<std::uint64_t, CommitIndex>>& index_cache() {
  static std::map<std::string, std::pair<std::uint64_t, CommitIndex>> c;
  return c;
}
std::mutex numstat_mutex;
using PathCounts = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;
// Entries carry no time, unlike those of index_cache: a commit id names fixed content, so its
// counts do not go stale.
std::map<std::string, PathCounts>& numstat_cache() {
  static std::map<std::string, PathCounts> c;
  return c;
}

CommitIndex build_commit_index(const stdfs::path& root, std::uint64_t now) {
  const std::string key = root.string();
  {
    std::lock_guard lock(index_mutex);
    if (auto it = index_cache().find(key); it != index_cache().end()) {
      // A clock that went back counts as age 0 instead of wrapping to a huge unsigned number. An
      // index stored at 1000 is served at 1003 and at 990, and rebuilt at 1004.
      const std::uint64_t age = now > it->second.first ? now - it->second.first : 0;
      if (age <= 3) return it->second.second;
    }
  }
  auto index = std::make_shared<std::vector<CommitDiff>>();
  zelk::proc::Command cmd;
  cmd.program = "git";
  // --no-renames reports a rename as a deletion and an addition, so a file line holds one path
  // after its tab, which the parsing below relies on. The @@C@@ mark tells commit lines from file
  // lines.
  cmd.args = {"log", "--all", "--no-color", "--no-renames", "--format=@@C@@%H %ct", "--name-status", "-n", "2000"};
  cmd.cwd = root;
  // When git fails the index stays empty and is still cached below, so a directory without a
  // repository does not start git again for three seconds.
  if (auto out = zelk::proc::run(cmd); out && out->success()) {
    const std::string text = json::utf8_lossy(out->out);
    for (std::string_view line : zelk::text::split_lines(text)) {
      if (line.size() >= 5 && line.starts_with("@@C@@")) {
        const std::string_view rest = line.substr(5);
        const std::size_t sp = rest.find(' ');
        CommitDiff c;
        c.sha = std::string(rest.substr(0, sp));
        c.time = sp == std::string_view::npos ? 0 : unsigned_of(rest.substr(sp + 1)).value_or(0);
        index->push_back(std::move(c));
        continue;
      }
      if (zelk::text::trim(line).empty()) continue;
      const std::size_t tab = line.find('\t');
      const std::string_view code = zelk::text::trim(line.substr(0, tab));
      const std::string path(tab == std::string_view::npos ? std::string_view() : zelk::text::trim(line.substr(tab + 1)));
      // A file line belongs to the commit line before it; without one there is no commit to add it
      // to.
      if (path.empty() || index->empty()) continue;
      std::string status = "M";
      if (!code.empty()) {
        // Only the first character of the code is kept, so "M100" would become "M". A sequence
        // length of 0 is taken as one byte, so the status is not left empty.
        const std::size_t n = json::utf8_sequence_length(code);
        status = std::string(code.substr(0, n == 0 ? 1 : n));
      }
      index->back().files.push_back(file_with(path, status));
    }
    // Oldest first, which backfill_changesets_from_git needs to find the earliest commit of a
    // window. Commits of the same second keep git's order.
    std::stable_sort(index->begin(), index->end(), [](const CommitDiff& a, const CommitDiff& b) { return a.time < b.time; });
  }
  std::lock_guard lock(index_mutex);
  index_cache()[key] = {now, index};
  return index;
}

// A path cannot hold a NUL, so two different pairs of root and commit cannot give the same key.
std::string numstat_key(const stdfs::path& root, const std::string& sha) { return root.string() + '\0' + sha; }

// Fetches the counts of all commits not yet cached in one git run and stores them. Failure is not
// reported: the caller looks in the cache afterwards and does without counts for a commit it does
// not find.
void warm_commit_numstats(const stdfs::path& root, const std::vector<std::string>& wanted) {
  std::vector<std::string> missing;
  {
    std::lock_guard lock(numstat_mutex);
    for (const auto& sha : wanted)
      if (!numstat_cache().contains(numstat_key(root, sha))) missing.push_back(sha);
  }
  if (missing.empty()) return;
  std::string input;
  for (const auto& sha : missing) input += sha + "\n";
  zelk::proc::Command cmd;
  cmd.program = "git";
  // --no-walk shows the listed commits alone, not their ancestors. The ids go in on standard
  // input, so their number is not bound by the length of a command line.
  cmd.args = {"log", "--stdin", "--no-walk", "--no-color", "--no-renames", "--numstat", "--format=@@C@@%H",
              "--", ".", ":(exclude,glob).zelk/**"};
  cmd.cwd = root;
  cmd.stdin_data = std::move(input);
  cmd.timeout = std::chrono::milliseconds(2500);
  auto out = zelk::proc::run(cmd);
  if (!out) return;
  // A run cut off by the time limit keeps the commits it read whole; the one
  // in progress, and those not reached, are asked for again by later calls.
  const bool cut = out->timed_out;
  std::map<std::string, PathCounts> done;
  // The commit whose lines are being read. It moves to `done` when the next commit line, or an end
  // that was not cut off, shows that its counts are whole.
  std::optional<std::pair<std::string, PathCounts>> current;
  for (std::string_view line : zelk::text::split_lines(out->out)) {
    if (line.size() >= 5 && line.starts_with("@@C@@")) {
      if (current) done[current->first] = std::move(current->second);
      current.emplace(std::string(zelk::text::trim_ascii(line.substr(5))), PathCounts{});
      continue;
    }
    if (!current || zelk::text::trim_ascii(line).empty()) continue;
    const std::size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    const std::string path(zelk::text::trim_ascii(line.substr(t2 + 1)));
    if (path.empty()) continue;
    // "12\t3\tsrc/a.cpp" is stored as 12 added and 3 deleted. Git prints "-" in both columns for a
    // binary file; that is no number and becomes 0.
    current->second[path] = {unsigned_of(line.substr(0, t1)).value_or(0),
                             unsigned_of(line.substr(t1 + 1, t2 - t1 - 1)).value_or(0)};
  }
  if (current && !cut) done[current->first] = std::move(current->second);
  std::lock_guard lock(numstat_mutex);
  for (auto& [sha, counts] : done) numstat_cache()[numstat_key(root, sha)] = std::move(counts);
}

// A changeset without files counts as missing. One that has files is left alone by the backfill.
bool needs_changeset(const IntentRow& row) { return !row.changeset || row.changeset->files.empty(); }

}  // namespace

// Gives each row without files those of the commits made around its time. A first pass collects
// the commits whose counts are needed, so that one git run can fetch them; a second builds the
// changesets.
void backfill_changesets_from_git(const stdfs::path& root, std::vector<IntentRow>& rows, std::uint64_t now) {
  if (std::none_of(rows.begin(), rows.end(), needs_changeset)) return;
  const CommitIndex index = build_commit_index(root, now);
  if (index->empty()) return;
  std::vector<std::uint64_t> stamps;
  // Stamps of all rows, also those that have their files, since any later intent ends the window
  // of the one before it.
  for (const auto& r : rows) stamps.push_back(r.timestamp);
  std::sort(stamps.begin(), stamps.end());
  stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
  // From two minutes before the row to thirty after, or to the next later stamp; the end is
  // exclusive. With rows at 1000 and 1500 the windows are [880, 1500) and [1380, 3300), so a
  // commit at 1450 counts for both. The two limits keep the sums from wrapping.
  auto window = [&](std::uint64_t t) {
    const std::uint64_t start = t < 120 ? 0 : t - 120;
    std::uint64_t end = t > UINT64_MAX - 1800 ? UINT64_MAX : t + 1800;
    if (auto next = std::upper_bound(stamps.begin(), stamps.end(), t); next != stamps.end()) end = std::min(end, *next);
    return std::pair{start, end};
  };
  // A commit that touches only noise paths adds no file to a row, so no counts are fetched for it.
  auto useful = [](const CommitDiff& c) {
    return std::any_of(c.files.begin(), c.files.end(), [](const ChangesetFile& f) { return !is_noise_path(f.path); });
  };
  std::vector<std::string> wanted;
  for (const auto& row : rows) {
    if (!needs_changeset(row)) continue;
    const auto [start, end] = window(row.timestamp);
    for (const auto& c : *index)
      if (c.time >= start && c.time < end && useful(c) && std::find(wanted.begin(), wanted.end(), c.sha) == wanted.end())
        wanted.push_back(c.sha);
  }
  std::reverse(wanted.begin(), wanted.end());
  warm_commit_numstats(root, wanted);

  for (auto& row : rows) {
    if (!needs_changeset(row)) continue;
    const auto [start, end] = window(row.timestamp);
    std::map<std::string, ChangesetFile> files;
    // Points into the index, which the shared pointer above keeps alive even if the cache entry is
    // replaced.
    const CommitDiff* first = nullptr;
    for (const auto& c : *index) {
      if (c.time < start || c.time >= end) continue;
      std::vector<const ChangesetFile*> kept;
      for (const auto& f : c.files)
        if (!is_noise_path(f.path)) kept.push_back(&f);
      if (kept.empty()) continue;
      // Copied out under the lock, so the merging below runs without it. It stays empty for a
      // commit whose counts could not be fetched.
      PathCounts counts;
      {
        std::lock_guard lock(numstat_mutex);
        if (auto it = numstat_cache().find(numstat_key(root, c.sha)); it != numstat_cache().end()) counts = it->second;
      }
      for (const ChangesetFile* f : kept) {
        // The earliest commit that touches a path sets its status and commit id; later ones only
        // add to the counts. Commits of +10 -2 and +5 -1 on one path give +15 -3.
        auto [it, fresh] = files.try_emplace(f->path, file_with(f->path, f->status));
        if (fresh) it->second.commit = c.sha;
        if (auto n = counts.find(f->path); n != counts.end()) {
          it->second.additions = it->second.additions.value_or(0) + n->second.first;
          it->second.deletions = it->second.deletions.value_or(0) + n->second.second;
        }
      }
      if (!first) first = &c;
    }
    // The row keeps what it had, even an empty changeset.
    if (files.empty()) continue;
    // Time and block id are those of the earliest contributing commit, though files may come from
    // later ones. The map hands the files over in path order.
    Changeset cs = changeset_with("git_commit", first->time);
    cs.block_id = first->sha;
    for (auto& [path, f] : files) cs.files.push_back(std::move(f));
    row.changeset = std::move(cs);
  }
}

namespace {

using Identity = std::pair<std::optional<std::string>, std::optional<std::string>>;  // e-mail, display name

// Enters a key only when its line parses and its self-signature verifies. The first entry for a
// key id stays, so the order of the calls decides between duplicates.
void offer(std::string_view line, std::map<std::string, Identity>& table) {
  line = zelk::text::trim(line);
  if (line.empty()) return;
  auto entry = zelk_attestation::team_keys::TeamKeyEntry::parse_line(line);
  if (!entry || !entry->verify_self_sig()) return;
  table.try_emplace(entry->key_id, entry->email, entry->display_name);
}

// The working copy is read before the branches and so wins for a key found in both. The branches
// add keys that this checkout does not have.
std::map<std::string, Identity> load_key_identities(const stdfs::path& root) {
  std::map<std::string, Identity> table;
  const std::string rel = ".zelk/team/keys.jsonl";
  if (auto text = zelk::fs::read_file(root / rel, {.max_bytes = 16 << 20}); text && json::is_valid_utf8(*text))
    for (auto line : zelk::text::split_lines(*text)) offer(line, table);
  for (const auto& blob : branch_blob_texts(root, rel))
    for (auto line : zelk::text::split_lines(blob)) offer(line, table);
  return table;
}

// Names by trimmed, lower-cased e-mail, the form resolve_developers looks them up in. A file that
// is missing or does not parse gives no names; for an e-mail listed twice the later name wins.
std::map<std::string, std::string> load_roster_names(const stdfs::path& root) {
  std::map<std::string, std::string> names;
  auto text = zelk::fs::read_file(root / ".zelk" / "team" / "team.json", {.max_bytes = 16 << 20});
  if (!text || !json::is_valid_utf8(*text)) return names;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return names;
  auto members = doc->find("members");
  if (members == doc->end() || !members->is_array()) return names;
  for (const auto& m : *members) {
    if (!m.is_object() || !m.contains("email") || !m["email"].is_string() || !m.contains("name") || !m["name"].is_string())
      continue;
    const std::string name(zelk::text::trim(m["name"].get<std::string>()));
    if (name.empty()) continue;
    names[zelk::text::to_lower(zelk::text::trim(m["email"].get<std::string>()))] = name;
  }
  return names;
}

}  // namespace

// The name is the roster's, else the key entry's display name, else the part of the e-mail before
// the "@". Rows without a key, or with one not in the table, keep their values.
void resolve_developers(const stdfs::path& root, std::vector<IntentRow>& rows) {
  if (rows.empty()) return;
  const auto table = load_key_identities(root);
  if (table.empty()) return;
  const auto roster = load_roster_names(root);
  for (auto& row : rows) {
    if (!row.key_id) continue;
    auto it = table.find(*row.key_id);
    if (it == table.end()) continue;
    const auto& [email, display] = it->second;
    std::optional<std::string> address, handle, name;
    if (email) {
      address = zelk::text::to_lower(zelk::text::trim(*email));
      // Without an "@" the handle is the whole address, since find then gives npos.
      handle = address->substr(0, address->find('@'));
    }
    if (address)
      if (auto r = roster.find(*address); r != roster.end()) name = r->second;
    if (!name && display && !zelk::text::trim(*display).empty()) name = std::string(zelk::text::trim(*display));
    if (!name) name = handle;
    // All three are replaced once the key is known, also by none: a key without an e-mail clears
    // the address and handle the log held.
    row.developer = name;
    row.developer_email = address;
    row.developer_handle = handle;
  }
}

}  // namespace zelk_shell::intents
