/*
 * Scores how well the words around a commit name the code it changed, and lists recent commits
 * with a count of those words. The scoring path resolves a revision, diffs two trees, parses both
 * sides of each changed file, gathers the changed names and looks for each in the lowercased
 * message and nearby log rows. The result is a plain report that is then turned into JSON or
 * terminal text. The listing uses the same time window, so its counts agree with the rows a report
 * shows. Nothing is cached between calls: the repository, log and rationale file are read anew.
 */
#include "intent/intent_vs_actual/intent_vs_actual.hpp"

#include <git2.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "intent/intent_alignment/intent_alignment.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/stream.hpp"
#include "intent/why/paint.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::intent_vs_actual {

namespace {

namespace stdfs = std::filesystem;
using git::out_ptr;

// Seconds, the unit of git commit times, which are compared directly with the log's timestamps.
constexpr std::int64_t kHour = 3600;

// An absent value becomes an explicit null, so the key stays in the object.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }


// The stated window of a commit time: max(t - 1h, 0) .. t + 1h; empty when
// even its end lies before 0.
struct Window {
  // A default-built window keeps this true and so holds nothing, not even timestamp 0, which lo
  // and hi alone would admit.
  bool empty = true;
  std::uint64_t lo = 0, hi = 0;

  // Both ends count: for a commit at 10000 a row at 13600 is in and one at 13601 is out.
  bool holds(std::uint64_t ts) const { return !empty && lo <= ts && ts <= hi; }
  // A first filter on the unparsed line. A yes is not final: callers still read the timestamp and
  // ask holds().
  bool may_hold(const intent_query::RawLine& line) const { return !empty && line.may_be_stamped_within(lo, hi); }
  bool may_hold(std::string_view line) const { return may_hold(intent_query::RawLine(line)); }
};

// Turns a signed commit time into unsigned bounds. For example 1000 gives 0..4600, -3600 gives
// 0..0, and -5000 ends at -1400 and so gives the empty window.
Window window_of(std::int64_t t) {
  const std::int64_t lo = t < kHour ? 0 : t - kHour;
  // Compared before adding, because t + kHour could overflow a signed integer, which is undefined
  // behaviour.
  const std::int64_t hi = t > std::numeric_limits<std::int64_t>::max() - kHour ? std::numeric_limits<std::int64_t>::max()
                                                                                : t + kHour;
  // Has to come before the casts: a negative end cast to unsigned would become a huge number and
  // the window would take in nearly every row.
  if (hi < 0) return Window{};
  return Window{false, static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi)};
}

std::string author_of(git_commit* c) {
  const git_signature* a = git_commit_author(c);
  // The name ends up in JSON strings, which must be UTF-8, so a name in another encoding is
  // replaced as a whole. The null checks come first because the later tests read the characters.
  if (!a || !a->name || !text::is_utf8(a->name) || a->name[0] == '\0') return "unknown";
  return a->name;
}

std::string message_of(git_commit* c) {
  const char* m = git_commit_message(c);
  // Trimming turns a message of only whitespace into an empty one, which run() then counts as
  // nothing said. Bytes that are not UTF-8 are replaced here instead of dropping the message.
  return m ? std::string(text::trim(json::utf8_lossy(m))) : std::string();
}

std::string first_line(std::string_view m) {
  // Without a newline find() gives npos and substr takes the whole text. The carriage return of a
  // CRLF ending is dropped next.
  std::string_view line = m.substr(0, m.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::string hex_of(const git_oid* id) {
  // One more than the hex digits, for the terminating NUL that git_oid_tostr writes.
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, id);
  return buf;
}

Result<git::Repository> open_here(const stdfs::path& dir) {
  // libgit2 has to be initialised before any other call into it.
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(out_ptr(repo), dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return std::unexpected(git::last_error("could not open the repository"));
  }
  return repo;
}

Result<git::Commit> resolve_commit(git_repository* repo, std::string_view spec) {
  git::Object obj;
  // A string_view need not end in NUL, and libgit2 takes a C string, so the text is copied first.
  const std::string s(spec);
  if (git_revparse_single(out_ptr(obj), repo, s.c_str()) != 0) {
    return std::unexpected(git::last_error("could not resolve " + s));
  }
  // A revision can name any object. Peeling follows an annotated tag to its commit, while a tree
  // or blob cannot be peeled to one and ends in the error below.
  git::Object peeled;
  if (git_object_peel(out_ptr(peeled), obj.get(), GIT_OBJECT_COMMIT) != 0) return fail("Target is not a commit");
  // release() gives up the Object's ownership so that only the Commit frees it. The cast holds
  // because the peel asked for a commit.
  return git::Commit(reinterpret_cast<git_commit*>(peeled.release()));
}

std::optional<git::Tree> tree_of(git_commit* c) {
  git::Tree t;
  if (git_commit_tree(out_ptr(t), c) != 0) return std::nullopt;
  return t;
}

// The file at `path` of the tree as UTF-8 text; nothing otherwise.
std::optional<std::string> read_blob_at(git_repository* repo, git_tree* tree, const std::string& path) {
  if (!tree) return std::nullopt;
  git::TreeEntry entry;
  if (git_tree_entry_bypath(out_ptr(entry), tree, path.c_str()) != 0) return std::nullopt;
  git::Object obj;
  if (git_tree_entry_to_object(out_ptr(obj), repo, entry.get()) != 0) return std::nullopt;
  // A path can also name a directory, whose object is a tree; only a blob has contents to read.
  if (git_object_type(obj.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  auto* blob = reinterpret_cast<git_blob*>(obj.get());
  // The length comes from the blob's size, not from a terminator, so NUL bytes inside the file do
  // not cut it short.
  std::string content(static_cast<const char*>(git_blob_rawcontent(blob)),
                      static_cast<std::size_t>(git_blob_rawsize(blob)));
  if (!text::is_utf8(content)) return std::nullopt;
  return content;
}

// The parser's language key of a changed path, by its extension exactly.
std::optional<std::string> language_of(std::string_view path) {
  // With no slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // Cutting the directories off first keeps the dot in "v1.2/Makefile" from being taken for an
  // extension.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (ext == "rs") return "rs";
  if (ext == "py") return "py";
  if (ext == "ts" || ext == "tsx") return "ts";
  if (ext == "js" || ext == "jsx") return "js";
  return std::nullopt;
}

// Needs a list that is already sorted, and keeps it sorted and free of duplicates, so a name
// changed the same way in two files is listed once.
void insert_sorted(std::vector<std::string>& list, const std::string& v) {
  auto it = std::lower_bound(list.begin(), list.end(), v);
  if (it == list.end() || *it != v) list.insert(it, v);
}

std::string style_text(const why::Paint& p, std::string_view code, std::string_view t) { return p.wrap(code, t); }

}  // namespace

// The pointer refers into the given vector and is good only while that vector lives unchanged;
// null when no identifier matches. Nodes without an identifier are passed over.
const models::AstNode* find_node(const std::vector<models::AstNode>& nodes, std::string_view name) {
  for (const auto& n : nodes)
    if (n.identifier && *n.identifier == name) return &n;
  return nullptr;
}

// The stated check comes first, so even the 1.0 of an empty diff is "diverged" when nothing was
// said. Otherwise 2 of 3 names (0.67) is "aligned", 1 of 3 (0.33) "drift" and 1 of 4 (0.25)
// "diverged".
std::string banner_of(double score, bool anything_stated) {
  if (!anything_stated) return "diverged";
  if (score >= 0.6) return "aligned";
  if (score < 0.3) return "diverged";
  return "drift";
}

// Rationales are optional extras: an unreadable file gives an empty map, and a malformed line is
// skipped without losing the others.
std::map<std::string, SymbolRationale> load_rationales_for_sha(const stdfs::path& dir, std::string_view sha) {
  std::map<std::string, SymbolRationale> out;
  auto textr = fs::read_file(repo::Layout(dir).commit_rationales());
  if (!textr) return out;
  std::string_view all = *textr;
  for (std::string_view line : text::split_lines(all)) {
    line = text::trim(line);
    if (line.empty()) continue;
    auto doc = json::parse(line);
    if (!doc || !doc->is_object()) continue;
    const Json& o = *doc;
    // Gives nothing both for a missing key and for a value of another type, so the required fields
    // need just one test each.
    auto str = [&](const char* k) -> std::optional<std::string> {
      auto it = o.find(k);
      if (it == o.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    // An optional field may be missing or null, but a number or object in its place disqualifies
    // the record.
    auto opt_str_ok = [&](const char* k) {
      auto it = o.find(k);
      return it == o.end() || it->is_string() || it->is_null();
    };
    auto ts = o.find("timestamp");
    auto sha_v = str("commit_sha");
    auto fn = str("function_name");
    // The whole shape is checked, including an integer timestamp whose value is not used
    // afterwards.
    if (!sha_v || !fn || !str("kind") || ts == o.end() || !ts->is_number_integer() || !opt_str_ok("rationale") ||
        !opt_str_ok("summary")) {
      continue;  // not a rationale record
    }
    if (*sha_v != sha) continue;
    // A missing or null text is stored as an empty string, so a record that matches always leaves
    // an entry.
    out[*fn] = SymbolRationale{str("rationale").value_or(""), str("summary").value_or("")};
  }
  return out;
}

namespace {
// The commit a report or a list entry is about, its first five members.
template <class Of>
Json commit_members(const Of& of) {
  // A template because the two structs share these member names but no base type. Keys are emitted
  // in the order they are set, so a change here shows in both JSON forms.
  Json o = Json::object();
  o["commit_sha"] = of.commit_sha;
  o["commit_short"] = of.commit_short;
  o["commit_message"] = of.commit_message;
  o["commit_time"] = of.commit_time;
  o["author"] = of.author;
  return o;
}
}  // namespace

Json IntentVsActualReport::to_json() const {
  Json o = commit_members(*this);
  Json st = Json::array();
  for (const auto& s : stated) {
    Json e = Json::object();
    e["timestamp"] = s.timestamp;
    e["agent_id"] = s.agent_id;
    e["intent"] = s.intent;
    e["intent_type"] = opt_text(s.intent_type);
    e["source"] = opt_text(s.source);
    st.push_back(std::move(e));
  }
  o["stated"] = std::move(st);
  o["modified_nodes"] = modified_nodes;
  o["added_nodes"] = added_nodes;
  o["deleted_nodes"] = deleted_nodes;
  o["aligned_nodes"] = aligned_nodes;
  o["mismatched_nodes"] = mismatched_nodes;
  o["alignment_score"] = alignment_score;
  o["banner"] = banner;
  o["changed_files"] = changed_files;
  if (!nodes.empty()) {
    Json list = Json::array();
    for (const auto& n : nodes) {
      Json e = Json::object();
      e["identifier"] = n.identifier;
      e["kind"] = n.kind;
      e["change"] = n.change;
      // File, signature and rationale are left out when absent, whereas the line numbers stay as
      // null.
      if (n.file) e["file"] = *n.file;
      e["start_line"] = n.start_line ? Json(*n.start_line) : Json(nullptr);
      e["end_line"] = n.end_line ? Json(*n.end_line) : Json(nullptr);
      if (n.signature) e["signature"] = *n.signature;
      e["is_stub"] = n.is_stub;
      e["contains_secret"] = n.contains_secret;
      e["covered"] = n.covered;
      if (n.rationale) e["rationale"] = *n.rationale;
      e["top_level"] = n.top_level;
      list.push_back(std::move(e));
    }
    o["nodes"] = std::move(list);
  }
  if (!symbol_rationales.empty()) {
    Json m = Json::object();
    for (const auto& [name, r] : symbol_rationales) {
      Json e = Json::object();
      e["rationale"] = r.rationale;
      e["summary"] = r.summary;
      m[name] = std::move(e);
    }
    o["symbol_rationales"] = std::move(m);
  }
  return o;
}

Json CommitListEntry::to_json() const {
  Json o = commit_members(*this);
  o["stated_count"] = stated_count;
  return o;
}

// Any failure to open, resolve, diff or create the parser ends the run with an error. A file that
// cannot be read or parsed only contributes no nodes for that side.
Result<IntentVsActualReport> run(const stdfs::path& dir, std::string_view revision) {
  auto repo_r = open_here(dir);
  if (!repo_r) return std::unexpected(repo_r.error());
  git_repository* repo = repo_r->get();

  enum class Form { single, two_dot, three_dot } form = Form::single;
  std::string base_spec, target_spec(revision);
  // Only the sides of a range pass through this, so "main.." means main against HEAD. A single
  // revision is handed on exactly as written.
  auto side = [](std::string_view s) {
    std::string t(text::trim(s));
    return t.empty() ? std::string("HEAD") : t;
  };
  // Three dots are looked for before two, because ".." is also found inside "...": "A...B" would
  // otherwise split into "A" and ".B".
  if (auto p = revision.find("..."); p != std::string_view::npos) {
    form = Form::three_dot;
    base_spec = side(revision.substr(0, p));
    target_spec = side(revision.substr(p + 3));
  } else if (auto q = revision.find(".."); q != std::string_view::npos) {
    form = Form::two_dot;
    base_spec = side(revision.substr(0, q));
    target_spec = side(revision.substr(q + 2));
  }

  auto commit_r = resolve_commit(repo, target_spec);
  if (!commit_r) return std::unexpected(commit_r.error());
  // Borrowed from commit_r, which must stay alive as long as this pointer is used; the same goes
  // for repo and repo_r.
  git_commit* commit = commit_r->get();

  IntentVsActualReport rep;
  rep.commit_sha = hex_of(git_commit_id(commit));
  rep.commit_short = rep.commit_sha.substr(0, 8);
  rep.commit_message = message_of(commit);
  // This is the committer's time, while the name below is the author's. After a rebase or amend
  // the window therefore lies around the rewrite, not the original authoring.
  rep.commit_time = static_cast<std::int64_t>(git_commit_time(commit));
  rep.author = author_of(commit);

  auto new_tree = tree_of(commit);
  if (!new_tree) return std::unexpected(git::last_error("could not read the commit's tree"));
  // Stays empty for a root commit. The diff then gets a null old tree, which libgit2 treats as
  // empty, so every file counts as added.
  std::optional<git::Tree> old_tree;
  if (form == Form::single) {
    git::Commit parent;
    if (git_commit_parentcount(commit) > 0 && git_commit_parent(out_ptr(parent), commit, 0) == 0) {
      old_tree = tree_of(parent.get());
    }
  } else {
    auto base_r = resolve_commit(repo, base_spec);
    if (!base_r) return std::unexpected(base_r.error());
    if (form == Form::two_dot) {
      old_tree = tree_of(base_r->get());
    } else {
      // Diffing from the merge base leaves out what happened only on the base side since the two
      // histories parted.
      git_oid mb;
      if (git_merge_base(&mb, repo, git_commit_id(base_r->get()), git_commit_id(commit)) != 0) {
        return std::unexpected(git::last_error("no merge base"));
      }
      git::Commit mbc;
      if (git_commit_lookup(out_ptr(mbc), repo, &mb) != 0) return std::unexpected(git::last_error("no merge base"));
      old_tree = tree_of(mbc.get());
    }
  }

  git::Diff diff;
  if (git_diff_tree_to_tree(out_ptr(diff), repo, old_tree ? old_tree->get() : nullptr, new_tree->get(), nullptr) != 0) {
    return std::unexpected(git::last_error("could not diff the trees"));
  }
  std::vector<std::string> paths;
  // Rename detection is not run on the diff, so a moved file arrives as two paths, one deleted and
  // one added.
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (p) paths.push_back(json::utf8_lossy(p));
  }

  auto parser = parser::SemanticParser::create();
  if (!parser) return std::unexpected(parser.error());

  struct Remembered {
    models::AstNode node;
    std::string path;
  };
  // Keyed by (identifier, change), so a name can appear once as added and once as deleted, for
  // instance when its file was moved.
  std::map<std::pair<std::string, std::string>, Remembered> remembered;
  for (const std::string& path : paths) {
    auto lang = language_of(path);
    if (!lang) continue;
    rep.changed_files.push_back(path);
    // A missing blob and a failed parse both give an empty list. That is how an added file gets no
    // old nodes and a deleted file no new ones.
    auto parse = [&](const std::optional<std::string>& text) -> std::vector<models::AstNode> {
      if (!text) return {};
      auto nodes = parser->parse_file(*text, *lang);
      return nodes ? std::move(*nodes) : std::vector<models::AstNode>{};
    };
    std::vector<models::AstNode> new_nodes = parse(read_blob_at(repo, new_tree->get(), path));
    std::vector<models::AstNode> old_nodes =
        old_tree ? parse(read_blob_at(repo, old_tree->get(), path)) : std::vector<models::AstNode>{};
    for (const auto& [name, change] : parser::SemanticParser::diff_nodes(old_nodes, new_nodes)) {
      // Nodes without a usable name cannot be mentioned in prose, and names such as "__init__" are
      // left out too; none of them affects the score.
      if (name.empty() || name == "anonymous" || name.starts_with("__")) continue;
      const models::AstNode* found = nullptr;
      if (change == "modified") {
        insert_sorted(rep.modified_nodes, name);
        found = find_node(new_nodes, name);
      } else if (change == "added") {
        insert_sorted(rep.added_nodes, name);
        found = find_node(new_nodes, name);
      } else if (change == "deleted") {
        insert_sorted(rep.deleted_nodes, name);
        // A deleted node exists only on the old side, so its kind and lines come from there.
        found = find_node(old_nodes, name);
      } else {
        continue;
      }
      // The node is copied because both vectors end with this iteration. try_emplace keeps the
      // first file when the same name and change recur in a later one.
      if (found) remembered.try_emplace({name, change}, Remembered{*found, path});
    }
  }

  std::vector<intent_log::IntentRow> kept;
  {
    const Window window = window_of(rep.commit_time);
    intent_query::for_each_line_at(intent_log::log_path(dir), [&](std::string_view line, std::uint64_t) {
      // Drops most distant rows before the cost of parsing; the parsed timestamp then decides.
      if (!window.may_hold(line)) return;
      if (auto r = intent_log::parse_intent_line(line); r && window.holds(r->timestamp)) kept.push_back(std::move(*r));
    });
  }
  intent_log::sort_oldest_first(kept);
  // Message and rows are lowercased alike, so "Parse_Line" in a row can match the identifier
  // parse_line.
  std::string stated_text = text::to_lower(rep.commit_message);
  for (const auto& r : kept) {
    rep.stated.push_back(StatedIntent{r.timestamp, r.agent_id, r.intent, r.intent_type, r.source});
    // The space keeps the last word of one text from fusing with the first word of the next, which
    // would hide or invent a match.
    stated_text += " " + text::to_lower(r.intent);
  }

  // The set counts a name once even if it is both added and deleted, and its order makes the two
  // lists below come out sorted.
  std::set<std::string> all(rep.modified_nodes.begin(), rep.modified_nodes.end());
  all.insert(rep.added_nodes.begin(), rep.added_nodes.end());
  all.insert(rep.deleted_nodes.begin(), rep.deleted_nodes.end());
  for (const std::string& id : all) {
    (intent_alignment::mentions(stated_text, id) ? rep.aligned_nodes : rep.mismatched_nodes).push_back(id);
  }
  const std::size_t total = rep.aligned_nodes.size() + rep.mismatched_nodes.size();
  // With no changed names there is nothing to miss, and the division by zero is avoided.
  rep.alignment_score = total == 0 ? 1.0 : static_cast<double>(rep.aligned_nodes.size()) / static_cast<double>(total);
  rep.banner = banner_of(rep.alignment_score, !kept.empty() || !rep.commit_message.empty());

  auto rationales = load_rationales_for_sha(dir, rep.commit_sha);
  for (const auto& [key, rem] : remembered) {  // ordered by (identifier, change)
    NodeRef n;
    n.identifier = key.first;
    n.kind = rem.node.kind;
    n.change = key.second;
    // The parser's own path wins; the path from the diff fills in when the node carries none.
    n.file = rem.node.file_path ? *rem.node.file_path : rem.path;
    n.start_line = rem.node.start_line;
    n.end_line = rem.node.end_line;
    n.signature = rem.node.signature;
    n.is_stub = rem.node.is_stub;
    n.contains_secret = rem.node.contains_secret;
    // Binary search is valid because aligned_nodes was filled in the set's order.
    n.covered = std::binary_search(rep.aligned_nodes.begin(), rep.aligned_nodes.end(), key.first);
    // Matched by name alone, so the added and deleted entries of one name share the same
    // rationale.
    if (auto it = rationales.find(key.first); it != rationales.end()) n.rationale = it->second.rationale;
    n.top_level = rem.node.top_level;
    rep.nodes.push_back(std::move(n));
  }
  // Regroups from identifier order to change order, which alphabetically is added, deleted,
  // modified, with names sorted inside each group.
  std::stable_sort(rep.nodes.begin(), rep.nodes.end(), [](const NodeRef& a, const NodeRef& b) {
    return a.change != b.change ? a.change < b.change : a.identifier < b.identifier;
  });
  // Moved only after the loop above has done its lookups. The map keeps records whose function is
  // not among the nodes.
  rep.symbol_rationales = std::move(rationales);
  return rep;
}

Result<std::vector<CommitListEntry>> list_commits(const stdfs::path& dir, std::size_t limit) {
  auto repo_r = open_here(dir);
  if (!repo_r) return std::unexpected(repo_r.error());
  git_repository* repo = repo_r->get();
  std::vector<CommitListEntry> out;
  // Checked after opening, so a directory that is no repository is an error even with a limit of
  // 0.
  if (limit == 0) return out;
  git::Revwalk walk;
  if (git_revwalk_new(out_ptr(walk), repo) != 0) return std::unexpected(git::last_error("could not walk"));
  git_revwalk_sorting(walk.get(), GIT_SORT_TIME);
  if (git_revwalk_push_head(walk.get()) != 0) {
    // A repository without commits has nothing to list.
    if (git_repository_head_unborn(repo) == 1) return out;
    return std::unexpected(git::last_error("could not walk from HEAD"));
  }
  git_oid id;
  // The limit is tested first, so the walk is not advanced once enough commits are collected.
  while (out.size() < limit && git_revwalk_next(&id, walk.get()) == 0) {
    git::Commit c;
    if (git_commit_lookup(out_ptr(c), repo, &id) != 0) return std::unexpected(git::last_error("could not read a commit"));
    CommitListEntry e;
    e.commit_sha = hex_of(&id);
    e.commit_short = e.commit_sha.substr(0, 8);
    const char* m = git_commit_message(c.get());
    e.commit_message = m ? first_line(json::utf8_lossy(m)) : std::string();
    e.commit_time = static_cast<std::int64_t>(git_commit_time(c.get()));
    e.author = author_of(c.get());
    out.push_back(std::move(e));
  }
  // One pass over the log counts the rows of every commit's window; only the
  // lines stamped within one of them are read whole.
  std::vector<Window> windows;
  // windows[i] belongs to out[i]; the counting below relies on both having the same order.
  for (const auto& e : out) windows.push_back(window_of(e.commit_time));
  intent_query::for_each_line_at(intent_log::log_path(dir), [&](std::string_view line, std::uint64_t) {
    const intent_query::RawLine raw(line);
    if (std::none_of(windows.begin(), windows.end(), [&](const Window& w) { return w.may_hold(raw); })) return;
    const std::optional<std::uint64_t> stamp = intent_log::row_timestamp(line);
    if (!stamp) return;
    // A row counts for every commit whose window holds it: with commits at 10000 and 12000, a row
    // at 11000 adds one to each. The bool adds 0 or 1.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].stated_count += windows[i].holds(*stamp);
  });
  return out;
}

// Units are rounded down: 119 seconds is "1m" and 7199 seconds "1h". A time in the future gives a
// negative difference and reads "just now".
std::string format_relative_seconds(std::int64_t t, std::int64_t now) {
  // A time so far in the past that the difference overflows is older than
  // any unit: the date (or today's, when it has none) stands for it.
  std::int64_t d = 0;
  // The overflowed result is meaningless, so only its direction is kept: -1 for the future, the
  // maximum for the past.
  if (__builtin_sub_overflow(now, t, &d)) d = t > now ? -1 : std::numeric_limits<std::int64_t>::max();
  if (d < 60) return "just now";
  if (d < 3600) return fmt::format("{}m", d / 60);
  if (d < 86400) return fmt::format("{}h", d / 3600);
  if (d < 2592000) return fmt::format("{}d", d / 86400);
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // Fails when the year does not fit the tm structure.
  if (!gmtime_r(&tt, &tm)) {
    tt = static_cast<std::time_t>(now);
    if (!gmtime_r(&tt, &tm)) return "just now";
  }
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string render_list(const std::vector<CommitListEntry>& entries, std::int64_t now, bool colour) {
  const why::Paint p{colour};
  if (entries.empty()) return p.dim("No commits in this repo.") + "\n";
  std::string out = "\n" + style_text(p, "1;36", "Recent commits") + "\n";
  for (const auto& e : entries) {
    std::string msg = e.commit_message.empty() ? std::string("(no message)") : e.commit_message;
    std::size_t cut = 0;
    // Steps over at most 60 characters, not bytes, so the cut lands on a character boundary and
    // never splits a multi-byte one.
    for (std::size_t n = 0; cut < msg.size() && n < 60; ++n) cut = text::utf8_next(msg, cut);
    msg.resize(cut);
    std::string count = e.stated_count > 0
                            ? p.green(fmt::format("{} intent{}", e.stated_count, e.stated_count == 1 ? "" : "s"))
                            : p.red("no intent");
    out += fmt::format("  {} {} {} {} {}\n", p.dim(format_relative_seconds(e.commit_time, now)),
                       p.yellow(e.commit_short), p.cyan(e.author), style_text(p, "37", msg), count);
  }
  return out;
}

std::string render_report(const IntentVsActualReport& r, bool colour) {
  const why::Paint p{colour};
  // Any banner other than the two named ones, including an empty one, is shown as DIVERGED.
  std::string label = r.banner == "aligned" ? style_text(p, "1;32", "✓ ALIGNED")
                      : r.banner == "drift" ? style_text(p, "1;33", "⚠ DRIFT")
                                            : style_text(p, "1;31", "✗ DIVERGED");
  std::string out = "\n" + fmt::format("{}  {}  {}\n", label, p.yellow(r.commit_short), p.bold(first_line(r.commit_message)));
  out += fmt::format("  alignment_score = {:.2f}  ({} aligned / {} mismatched)\n", r.alignment_score,
                     r.aligned_nodes.size(), r.mismatched_nodes.size());
  if (!r.stated.empty()) {
    out += "\n  " + p.bold("Stated:") + "\n";
    for (const auto& s : r.stated) {
      out += "    " + p.dim("↳") + " " + p.cyan(s.agent_id) + " " + style_text(p, "37", s.intent) + "\n";
    }
  }
  if (!r.mismatched_nodes.empty()) {
    out += "\n  " + style_text(p, "1;31", "Mismatched:") + " " + text::join(r.mismatched_nodes, ", ") + "\n";
  }
  return out;
}

}  // namespace zelk::intent_vs_actual
