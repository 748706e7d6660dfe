#include "intent/why/git_access.hpp"

#include <git2.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "code/checkpoint/checkpoint_text.hpp"
#include "intent/why/base_memo.hpp"
#include "intent/why/crew.hpp"
#include "intent/why/leftovers.hpp"
#include "intent/why/note_memo.hpp"
#include "intent/why/note_scan.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/git_loose.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/text.hpp"
#include "zelk/thread_apart.hpp"

namespace zelk::why::git_access {

std::string id_text(const git_oid* oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, oid);
  return buf;
}

std::size_t line_count(std::string_view text) {
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return !text.empty() && text.back() != '\n' ? n + 1 : n;
}

namespace {

namespace stdfs = std::filesystem;
using json::is_valid_utf8;
using text::trim;

// `git` answers quickly; the limit only keeps a wedged process from hanging the question.
constexpr std::chrono::milliseconds kGitTimeout{120'000};

bool is_commit_id(std::string_view token) {
  return token.size() == GIT_OID_HEXSZ &&
         std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<CommitId> parse_id(std::string_view token) {
  if (!is_commit_id(token)) return std::nullopt;
  std::string id(token);
  std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c + 32) : c; });
  return id;
}

// `is_valid_utf8` with ASCII taken 32 bytes, then eight, at a time: a
// checkpoint note is megabytes of mostly ASCII.
bool is_utf8_text(std::string_view s) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i >= 32) {
      std::uint64_t words[4];
      std::memcpy(words, s.data() + i, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & kHigh) == 0) {
        i += 32;
        continue;
      }
    }
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const text::Utf8Char c = text::utf8_at(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

// What the text answer shows of a note, read without building a value:
// whether the text is UTF-8 JSON that json::parse takes, with an object at
// its top, and the last top-level `id` and `checkpoint_id` members that are
// strings (of two members of one name parse keeps the later). A note is
// megabytes of nodes of which the answer shows one member, so only the
// grammar is checked. The check takes a narrower grammar than parse does and
// gives up (nullopt) on the rest, for parse to judge: numbers with an
// exponent or more integer digits than a double holds, \u escapes of
// surrogates, nesting past a fraction of parse's limit, and escapes in keys
// or in the shown members' values.
struct ShownIds {
  std::optional<std::string_view> id;
  std::optional<std::string_view> checkpoint_id;
};

// Where those members' values stand in the text: their first byte and length.
struct ShownAt {
  using Span = std::pair<std::size_t, std::size_t>;
  std::optional<Span> id;
  std::optional<Span> checkpoint_id;
};

using note_scan::kMostDepth;
using note_scan::Piece;

// Where the text may be cut near `from`: just past the first line feed at or
// after it whose token before is a comma or an opening bracket; the end of
// the text when there is none.
std::size_t cut_near(std::string_view text, std::size_t from, Piece::Start& start) {
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos) break;
    std::size_t before = lf;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\r' ||
                          text[before - 1] == '\n')) {
      --before;
    }
    if (before > 0) {
      const char token = text[before - 1];
      if (token == ',' || token == '{' || token == '[') {
        start = token == ',' ? Piece::Start::after_comma
                : token == '{' ? Piece::Start::after_brace
                               : Piece::Start::after_bracket;
        return lf + 1;
      }
    }
    from = lf + 1;
  }
  return text.size();
}

// Below this a note is checked on one thread: starting others costs more
// than they save. A note of megabytes is checked in up to eight pieces:
// on one of two, eight answer a millisecond sooner than four, for about
// the same processor time.
constexpr std::size_t kPieceBytes = 256 * 1024;
constexpr std::size_t kMostPieces = 8;

std::size_t pieces_for(std::size_t bytes) { return std::clamp<std::size_t>(bytes / kPieceBytes, 1, kMostPieces); }

// The part of a note's chain a thread of the crew makes and checks; its
// pages made when the thread starts, while the note is still being read.
thread_local std::string t_part;
constexpr std::size_t kWarmPartBytes = 128 * 1024;

// Run by each thread of a note's crew as it starts: the heap's share of the
// thread and its part's pages made now, not in its first job.
void warm_part() {
  void* volatile warm = std::malloc(64);
  std::free(warm);
  try {
    t_part.resize(kWarmPartBytes);
  } catch (...) {
    // Made when a part is.
  }
}

// Where a piece of the text begins, and what it begins in.
struct Cut {
  std::size_t at;
  Piece::Start start;
};

// The pieces put together, piece k starting at `cuts[k]` in the text: the
// brackets open at each one's start are those the pieces before it left open.
std::optional<ShownAt> put_together(const std::vector<Piece>& pieces, const std::vector<Cut>& cuts) {
  std::vector<char> open;
  ShownAt ids;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    if (!piece.sound) return std::nullopt;
    const auto depth_at_start = static_cast<std::ptrdiff_t>(open.size());
    if (depth_at_start + piece.deepest > static_cast<std::ptrdiff_t>(kMostDepth)) return std::nullopt;
    for (const Piece::Demand& d : piece.demands) {
      if (open.empty() || open.back() != d.kind) return std::nullopt;
      if (d.pop) open.pop_back();
    }
    open.insert(open.end(), piece.open.begin(), piece.open.end());
    for (const Piece::Member& m : piece.members) {
      if (depth_at_start + m.depth != 1) continue;
      std::optional<ShownAt::Span> at;
      if (m.text) at = ShownAt::Span{cuts[k].at + m.text->first, m.text->second};
      (m.which == 1 ? ids.id : ids.checkpoint_id) = at;
    }
  }
  if (!open.empty() || pieces.empty() || !pieces.back().ends_after_value) return std::nullopt;
  return ids;
}

std::optional<ShownIds> shown_ids(std::string_view text, Crew* crew) {
  const std::size_t pieces_wanted = crew != nullptr ? pieces_for(text.size()) : 1;
  std::vector<Cut> cuts{{0, Piece::Start::document}};
  for (std::size_t k = 1; k < pieces_wanted; ++k) {
    Piece::Start start = Piece::Start::document;
    const std::size_t at = cut_near(text, std::max(cuts.back().at + 1, text.size() / pieces_wanted * k), start);
    if (at >= text.size()) break;
    cuts.push_back({at, start});
  }
  // Each piece checked as UTF-8 as its strings are scanned: a cut at a line
  // feed splits no character.
  auto scan = [&](std::size_t k) {
    const std::size_t end = k + 1 < cuts.size() ? cuts[k + 1].at : text.size();
    return note_scan::scan(text.data() + cuts[k].at, text.data() + end, cuts[k].start);
  };
  std::vector<Piece> pieces(cuts.size());
  if (crew != nullptr && cuts.size() > 1) {
    // A piece that could not be checked (no memory for it) is not sound, and
    // the parser judges the note.
    crew->run(cuts.size(), [&](std::size_t k) {
      try {
        pieces[k] = scan(k);
      } catch (...) {
        pieces[k] = Piece{};
      }
    });
  } else {
    for (std::size_t k = 0; k < cuts.size(); ++k) pieces[k] = scan(k);
  }
  auto at = put_together(pieces, cuts);
  if (!at) return std::nullopt;
  auto view = [&](const std::optional<ShownAt::Span>& span) -> std::optional<std::string_view> {
    if (!span) return std::nullopt;
    return text.substr(span->first, span->second);
  };
  return ShownIds{view(at->id), view(at->checkpoint_id)};
}

// A note held as a pack's delta chain is checked a part at a time, each part
// made from the chain on a thread of the crew and checked there, so that the
// whole note is never made: that is megabytes of memory new to the process,
// whose pages cost the kernel about as long to map as the reading takes.
// The parts are cut as above, at line feeds found in a short stretch of the
// text made around each place the text is to be cut; a place without one in
// its stretch is not cut at.
constexpr std::size_t kPartBytes = 64 * 1024;
constexpr std::size_t kMostParts = 64;
constexpr std::size_t kStretchBefore = 256;
constexpr std::size_t kStretchAfter = 4096;

// What the shown members hold, read from the chain: nothing when the parts
// do not settle it (a part not sound, not made), and the note is read whole.
struct ChainShown {
  std::optional<std::string> id;
  std::optional<std::string> checkpoint_id;
};

std::optional<ChainShown> shown_ids_in_chain(const git::BlobChain& chain, Crew& crew) {
  const std::size_t size = chain.size();
  const std::size_t parts = std::clamp<std::size_t>(size / kPartBytes, 1, kMostParts);
  std::vector<Cut> cuts{{0, Piece::Start::document}};
  std::string stretch;
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t near = size / parts * k;
    const std::size_t first = near - std::min(near, kStretchBefore);
    const std::size_t last = std::min(size, near + kStretchAfter);
    stretch.resize(last - first);
    if (!chain.copy(first, last - first, stretch.data())) return std::nullopt;
    // A cut lies at or past `near`, which moves by a part between cuts, far
    // more than a stretch is long: each cut lies past the one before.
    Piece::Start start = Piece::Start::document;
    const std::size_t at = cut_near(stretch, near - first, start);
    if (at < stretch.size()) cuts.push_back({first + at, start});
  }
  std::vector<Piece> pieces(cuts.size());
  std::vector<char> made(cuts.size(), 0);
  // The crew is kept for the whole read and its check, should the chain not
  // settle the answer.
  crew.run(cuts.size(), [&](std::size_t k) {
    try {
      const std::size_t end = k + 1 < cuts.size() ? cuts[k + 1].at : size;
      std::string& part = t_part;
      part.resize(end - cuts[k].at);
      if (!chain.copy(cuts[k].at, part.size(), part.data())) return;
      pieces[k] = note_scan::scan(part.data(), part.data() + part.size(), cuts[k].start);
      made[k] = 1;
    } catch (...) {
      // Not made: the note is read whole.
    }
  }, /*last=*/false);
  if (std::find(made.begin(), made.end(), 0) != made.end()) return std::nullopt;
  auto at = put_together(pieces, cuts);
  if (!at) return std::nullopt;
  auto read = [&](const std::optional<ShownAt::Span>& span, std::optional<std::string>& out) {
    if (!span) return true;
    out.emplace(span->second, '\0');
    return chain.copy(span->first, span->second, out->data());
  };
  ChainShown shown;
  if (!read(at->id, shown.id) || !read(at->checkpoint_id, shown.checkpoint_id)) return std::nullopt;
  return shown;
}

bool to_oid(const CommitId& id, git_oid* out) { return git_oid_fromstr(out, id.c_str()) == 0; }

std::uint64_t seconds(git_time_t t) { return t < 0 ? 0 : static_cast<std::uint64_t>(t); }

proc::Command git_command(const std::string& workdir, std::vector<std::string> args,
                          std::vector<std::string> config = {}) {
  proc::Command cmd;
  cmd.program = "git";
  for (auto& c : config) {
    cmd.args.push_back("-c");
    cmd.args.push_back(std::move(c));
  }
  cmd.args.push_back("-C");
  cmd.args.push_back(workdir);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.timeout = kGitTimeout;
  return cmd;
}

// The outcome of one `git` run: nothing when it could not be started.
std::optional<proc::Output> run_git(const std::string& workdir, std::vector<std::string> args,
                                   std::vector<std::string> config = {}) {
  auto out = proc::run(git_command(workdir, std::move(args), std::move(config)));
  if (!out) return std::nullopt;
  return std::move(*out);
}

std::vector<std::string> blame_args(const std::string& path, std::size_t line) {
  const std::string range = std::to_string(line) + "," + std::to_string(line);
  return {"blame", "--porcelain", "-L", range, "--", path};
}

// The commit on the first line of `git blame --porcelain`'s output.
std::optional<CommitId> blamed_commit(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  std::size_t start = first.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return std::nullopt;
  first.remove_prefix(start);
  return parse_id(first.substr(0, first.find_first_of(" \t\r")));
}

bool same_path(std::string_view a, const std::string& b) {
  return stdfs::path(std::string(a)) == stdfs::path(b);
}

// The standard output of a started child, read to its end, when it then
// exits with 0. Both pipes are drained to their end, so a child writing much
// to either never blocks; at the deadline the reading stops, and nothing is
// given (the child is left for its owner to end).
std::optional<std::string> output_of(proc::Child& child, std::chrono::steady_clock::time_point deadline) {
  if (child.pid() < 0) return std::nullopt;
  fs::UniqueFd streams[2] = {child.take_stdout(), child.take_stderr()};
  std::string out;
  bool open[2] = {streams[0].get() >= 0, streams[1].get() >= 0};
  char buf[16384];
  while (open[0] || open[1]) {
    pollfd fds[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      fds[n] = pollfd{streams[i].get(), POLLIN, 0};
      which[n++] = i;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open[which[k]] = false;
      } else if (which[k] == 0) {
        out.append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  auto status = child.wait();
  if (!status || *status != 0) return std::nullopt;
  return out;
}

// Ends a child that was not waited for, and waits for it.
void end_child(proc::Child& child) {
  if (child.pid() < 0) return;
  ::kill(child.pid(), SIGKILL);
  (void)child.wait();
}

std::vector<std::string> rename_search_args(const std::string& path, const std::vector<std::string>& revisions) {
  // Copies are shown too, so that the name followed is known; only renames
  // are listed.
  std::vector<std::string> args{"log", "--follow", "--diff-filter=RC", "--name-status", "--format="};
  args.insert(args.end(), revisions.begin(), revisions.end());
  args.push_back("--");
  args.push_back(path);
  return args;
}

// Names are read as they stand: git's default quoting of names outside
// ASCII ("\303\244.rs" in double quotes) would give former paths that name
// no file.
const std::vector<std::string> kRenameSearchConfig{"core.quotePath=false"};

// The search as the output of a run that succeeded tells it.
RenameSearch rename_search_in(std::string_view text, const std::string& path) {
  RenameSearch search;
  search.answered = true;
  std::vector<std::string>& old_names = search.old_names;
  // `git` goes on under another name only where the name it follows is the
  // new side of the pair; a rename between two files below a folder the name
  // covers is listed, and the name stays.
  std::string following = path;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !(line.starts_with('R') || line.starts_with('C'))) continue;
    std::string_view rest = line.substr(tab + 1);
    const std::size_t second = rest.find('\t');
    std::string_view old_name = trim(rest.substr(0, second));
    std::string_view new_name = second == std::string_view::npos ? std::string_view{} : trim(rest.substr(second + 1));
    if (old_name.empty()) continue;
    if (new_name == following) {
      following = std::string(old_name);
      search.followed = following;
    }
    if (line.starts_with('R')) old_names.emplace_back(old_name);
  }
  return search;
}

// The first parent's tree, or none for a root commit; false on a library error.
bool parent_tree(const git_commit* commit, git::Tree& tree) {
  if (git_commit_parentcount(commit) == 0) return true;
  git::Commit parent;
  if (git_commit_parent(git::out_ptr(parent), commit, 0) != 0) return false;
  return git_commit_tree(git::out_ptr(tree), parent.get()) == 0;
}

// A walk over HEAD's history, newest commit time first.
bool walk_from_head(git_repository* repo, git::Revwalk& walk) {
  if (git_revwalk_new(git::out_ptr(walk), repo) != 0) return false;
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TIME) != 0) return false;
  return git_revwalk_push_head(walk.get()) == 0;
}

// The number of lines of the file as HEAD has it.
std::optional<std::size_t> committed_line_count(git_repository* repo, const std::string& path) {
  git::Reference head;
  git::Commit commit;
  git::Tree tree;
  git::TreeEntry entry;
  git::Blob blob;
  if (git_repository_head(git::out_ptr(head), repo) != 0) return std::nullopt;
  const git_oid* target = git_reference_target(head.get());
  if (target == nullptr || git_commit_lookup(git::out_ptr(commit), repo, target) != 0) return std::nullopt;
  if (git_commit_tree(git::out_ptr(tree), commit.get()) != 0) return std::nullopt;
  if (git_tree_entry_bypath(git::out_ptr(entry), tree.get(), path.c_str()) != 0) return std::nullopt;
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  if (git_blob_lookup(git::out_ptr(blob), repo, git_tree_entry_id(entry.get())) != 0) return std::nullopt;
  const char* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  return line_count(std::string_view(data, static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
}

// One entry of a notes tree as the lookup below reads it.
struct NoteEntry {
  std::string_view name;
  bool folder = false;
  git_oid id{};
};

// The entries of a tree object's bytes in order, when each has one of the
// modes git writes, spelt as git spells it; nothing for anything else, which
// the library then reads (it takes other spellings as one of these).
std::optional<std::vector<NoteEntry>> raw_entries(std::string_view bytes) {
  std::vector<NoteEntry> out;
  const bool parsed = each_tree_entry(bytes, [&](const TreeBytesEntry& e) {
    if (e.mode != "100644" && e.mode != "100755" && e.mode != "40000" && e.mode != "120000" && e.mode != "160000")
      return false;
    out.push_back({e.name, e.mode == "40000", e.id});
    return true;
  });
  if (!parsed) return std::nullopt;
  return out;
}

// What one level of the notes tree holds for the rest of the id: the entry
// of the rest itself, or the two-digit folder that holds its next digits,
// whichever comes first in tree order; neither when it holds neither.
struct NoteLevel {
  const NoteEntry* note = nullptr;
  const NoteEntry* below = nullptr;
};
NoteLevel note_level(const std::vector<NoteEntry>& entries, std::string_view rest) {
  for (const NoteEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    if (entry.folder && name.size() == 2 && rest.substr(0, 2) == name) return {nullptr, &entry};
    if (name == rest) return {&entry, nullptr};
  }
  return {};
}

// The tree of the commit `id`, read from the commit's own bytes past the
// library (its first line names the tree); nothing when they do not read so.
std::optional<git_oid> raw_commit_tree(const std::string& objects, const git_oid& id) {
  auto commit = git::local_object_bytes(objects, id, git::ObjectKind::commit);
  if (!commit) return std::nullopt;
  const std::string_view bytes = commit->bytes();
  git_oid tree;
  if (!bytes.starts_with("tree ") || bytes.size() <= 5 + GIT_OID_HEXSZ || bytes[5 + GIT_OID_HEXSZ] != '\n' ||
      git_oid_fromstrn(&tree, bytes.data() + 5, GIT_OID_HEXSZ) != 0)
    return std::nullopt;
  return tree;
}

// The lookup below read from the trees' own bytes, past the library, which
// parses and keeps every entry of a notes tree of hundreds: nothing when a
// tree is not read so (the library then looks), else what the lookup finds.
std::optional<std::optional<git_oid>> note_in_raw_trees(const std::string& objects, git_oid tree,
                                                        std::string_view target) {
  std::size_t fanout = 0;
  while (true) {
    auto bytes = git::local_object_bytes(objects, tree, git::ObjectKind::tree);
    if (!bytes) return std::nullopt;
    auto entries = raw_entries(bytes->bytes());
    if (!entries) return std::nullopt;
    const std::string_view rest = target.substr(fanout);
    const NoteLevel level = note_level(*entries, rest);
    if (level.note != nullptr) {
      // Found by name as the library finds it, which a tree naming it twice would leave in doubt.
      const auto named = std::count_if(entries->begin(), entries->end(), [&](const NoteEntry& e) { return e.name == rest; });
      if (named != 1) return std::nullopt;
      return std::optional<git_oid>(level.note->id);
    }
    if (level.below == nullptr) return std::optional<git_oid>();
    tree = level.below->id;
    fanout += 2;
  }
}

// The blob of the commit's note on refs/notes/zelk, found as libgit2's note
// lookup finds it: at each level of the notes tree the first entry, in tree
// order, that is either a two-digit folder holding the next digits of the id
// or the rest of the id itself; the note is the entry of that rest.
std::optional<git_oid> note_blob_id(git_repository* repo, const git_oid& annotated) {
  git_oid notes_commit;
  if (git_reference_name_to_id(&notes_commit, repo, "refs/notes/zelk") != 0) return std::nullopt;
  const std::string target = id_text(&annotated);
  // The commit read from its own bytes as well, where they read so: the
  // library would first set up its own reading of the packs.
  const std::string objects = git::objects_dir(repo);
  const std::optional<git_oid> tree_id = raw_commit_tree(objects, notes_commit);
  if (tree_id) {
    if (auto raw = note_in_raw_trees(objects, *tree_id, target)) return *raw;
  }
  git::Commit commit;
  git::Tree tree;
  if (git_commit_lookup(git::out_ptr(commit), repo, &notes_commit) != 0) return std::nullopt;
  // The same tree read from its bytes again would not settle it either.
  if (!tree_id) {
    if (auto raw = note_in_raw_trees(objects, *git_commit_tree_id(commit.get()), target)) return *raw;
  }
  if (git_commit_tree(git::out_ptr(tree), commit.get()) != 0) return std::nullopt;
  std::size_t fanout = 0;
  std::vector<NoteEntry> entries;
  while (true) {
    entries.clear();
    for (std::size_t i = 0, n = git_tree_entrycount(tree.get()); i < n; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
      entries.push_back({git_tree_entry_name(entry), git_tree_entry_filemode(entry) == GIT_FILEMODE_TREE,
                         *git_tree_entry_id(entry)});
    }
    const std::string_view rest = std::string_view(target).substr(fanout);
    const NoteLevel level = note_level(entries, rest);
    if (level.note != nullptr) {
      const git_tree_entry* note = git_tree_entry_byname(tree.get(), std::string(rest).c_str());
      if (note == nullptr) return std::nullopt;
      return *git_tree_entry_id(note);
    }
    if (level.below == nullptr) return std::nullopt;
    git::Tree subtree;
    if (git_tree_lookup(git::out_ptr(subtree), repo, &level.below->id) != 0) return std::nullopt;
    tree = std::move(subtree);
    fanout += 2;
  }
}

// Appends the paths a diff of the trees `older` and `newer` (either may be
// absent) names below `prefix`, as libgit2's diff with its default options
// names them (every file or link added, removed or changed, each file below a
// folder that appears, goes or takes a file's place), reading only the
// folders whose trees differ: the library's diff reads every folder of both
// commits, most of them the same, which in a large repository is most of the
// answer's reading. False, for the library's diff to answer, when a tree
// cannot be read, an entry names no object, or a submodule is among what
// changed (its entries are judged by the submodule's settings), or the
// folders nest deeper than a path can be long.
bool changed_below(git_repository* repo, const git_tree* older, const git_tree* newer, const std::string& prefix,
                   std::vector<std::string>& out) {
  // Each folder is a call deeper; a path longer than any checkout can hold
  // goes to the library's diff rather than deeper down this stack.
  if (prefix.size() > 4096) return false;
  auto is_folder = [](const git_tree_entry* e) { return git_tree_entry_filemode(e) == GIT_FILEMODE_TREE; };
  // An entry that changed, or stands on one side only: its file, or every
  // file below its folder.
  auto take = [&](const git_tree_entry* e, const std::string& path) {
    if (git_tree_entry_filemode(e) == GIT_FILEMODE_COMMIT || git_oid_is_zero(git_tree_entry_id(e))) return false;
    if (!is_folder(e)) {
      out.push_back(path);
      return true;
    }
    git::Tree below;
    if (git_tree_lookup(git::out_ptr(below), repo, git_tree_entry_id(e)) != 0) return false;
    return changed_below(repo, nullptr, below.get(), path + "/", out);
  };
  for (std::size_t i = 0, n = newer ? git_tree_entrycount(newer) : 0; i < n; ++i) {
    const git_tree_entry* entry = git_tree_entry_byindex(newer, i);
    const char* name = git_tree_entry_name(entry);
    const git_tree_entry* before = older ? git_tree_entry_byname(older, name) : nullptr;
    const std::string path = prefix + name;
    if (before != nullptr && git_oid_equal(git_tree_entry_id(before), git_tree_entry_id(entry)) &&
        git_tree_entry_filemode(before) == git_tree_entry_filemode(entry)) {
      if (git_oid_is_zero(git_tree_entry_id(entry))) return false;
      continue;
    }
    if (before != nullptr && is_folder(before) && is_folder(entry)) {
      git::Tree a, b;
      // One statement a step: a handle holds its object once the statement that filled it ends.
      if (git_tree_lookup(git::out_ptr(a), repo, git_tree_entry_id(before)) != 0) return false;
      if (git_tree_lookup(git::out_ptr(b), repo, git_tree_entry_id(entry)) != 0) return false;
      if (!changed_below(repo, a.get(), b.get(), path + "/", out)) return false;
      continue;
    }
    if (before != nullptr && !take(before, path)) return false;
    if (!take(entry, path)) return false;
  }
  for (std::size_t i = 0, n = older ? git_tree_entrycount(older) : 0; i < n; ++i) {
    const git_tree_entry* gone = git_tree_entry_byindex(older, i);
    const char* name = git_tree_entry_name(gone);
    if (newer != nullptr && git_tree_entry_byname(newer, name) != nullptr) continue;  // met above
    if (!take(gone, prefix + name)) return false;
  }
  return true;
}

// The bytes of that note: a loose or packed object inflated in one pass, anything
// else through libgit2.
struct NoteBytes {
  std::optional<git::LooseBlob> loose;
  git::Blob blob;
  std::string_view bytes() const {
    if (loose) return loose->bytes();
    return std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                            static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  }
};


std::optional<NoteBytes> note_bytes(git_repository* repo, const git_oid& blob_id, Crew* crew,
                                    std::optional<git::LooseBlob> read = std::nullopt,
                                    const git::BaseAhead* ahead = nullptr) {
  NoteBytes note;
  // One note of megabytes, read on its own; its memory asked for on the crew
  // that is to check it.
  // The jobs of the blob reader run on the crew, which is kept for the check.
  const git::Jobs helpers = crew != nullptr ? crew->jobs() : git::Jobs{};
  note.loose = read ? std::move(read)
                    : git::local_blob_bytes(repo, blob_id, /*whole_pages=*/true, crew != nullptr ? &helpers : nullptr,
                                            ahead);
  if (!note.loose && git_blob_lookup(git::out_ptr(note.blob), repo, &blob_id) != 0) return std::nullopt;
  return note;
}

std::optional<std::string> small_file(const stdfs::path& file, std::size_t most = 4096) {
  fs::ReadOptions options;
  options.max_bytes = most;
  options.follow_links = true;
  auto text = fs::read_file(file, options);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> canonical_text(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c.string();
}

}  // namespace

// ---- the git folder, read past the library ----------------------------------

std::optional<GitPlaces> git_places(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::path at = stdfs::absolute(dir, ec);
  if (ec) return std::nullopt;
  for (int depth = 0; depth < 256; ++depth) {
    const stdfs::path dot_git = at / ".git";
    const auto status = stdfs::status(dot_git, ec);
    std::optional<std::string> git_dir;
    if (!ec && stdfs::is_directory(status)) {
      git_dir = canonical_text(dot_git);
    } else if (!ec && stdfs::is_regular_file(status)) {
      auto text = small_file(dot_git);
      if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
      stdfs::path named(std::string(text::trim_end_ascii(std::string_view(*text).substr(8))));
      git_dir = canonical_text(named.is_relative() ? at / named : named);
    }
    if (git_dir) {
      GitPlaces out;
      auto workdir = canonical_text(at);
      if (!workdir) return std::nullopt;
      out.workdir = std::move(*workdir);
      out.git_dir = std::move(*git_dir);
      out.common_dir = out.git_dir;
      if (auto common = small_file(stdfs::path(out.git_dir) / "commondir")) {
        stdfs::path named(std::string(text::trim_end_ascii(*common)));
        auto resolved = canonical_text(named.is_relative() ? stdfs::path(out.git_dir) / named : named);
        if (!resolved) return std::nullopt;
        out.common_dir = std::move(*resolved);
      }
      // References kept in a table rather than in files are the library's to read.
      if (stdfs::exists(stdfs::path(out.common_dir) / "reftable", ec)) return std::nullopt;
      return out;
    }
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
  return std::nullopt;
}

// The commit a reference names, read from its file (HEAD in the git folder,
// any other in the common one) or else from `packed-refs`, a symbolic
// reference followed a few steps; nothing whenever that is in doubt.
std::optional<git_oid> ref_id(const GitPlaces& places, std::string name) {
  auto id_in = [](std::string_view text) -> std::optional<git_oid> {
    git_oid oid;
    if (text.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&oid, text.data(), GIT_OID_HEXSZ) != 0) return std::nullopt;
    return oid;
  };
  for (int step = 0; step < 5; ++step) {
    if (name != "HEAD" && !name.starts_with("refs/")) return std::nullopt;
    if (name.find("..") != std::string::npos) return std::nullopt;
    const std::string& folder = name == "HEAD" ? places.git_dir : places.common_dir;
    if (auto text = small_file(stdfs::path(folder) / name)) {
      const std::string_view line = text::trim_end_ascii(*text);
      if (line.starts_with("ref: ")) {
        name = std::string(line.substr(5));
        continue;
      }
      return id_in(line);
    }
    if (name == "HEAD") return std::nullopt;
    auto packed = small_file(stdfs::path(places.common_dir) / "packed-refs", std::size_t{64} << 20);
    if (!packed) return std::nullopt;
    std::string_view rest = *packed;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = text::trim_end_ascii(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.size() > GIT_OID_HEXSZ + 1 && line[GIT_OID_HEXSZ] == ' ' && line.substr(GIT_OID_HEXSZ + 1) == name) {
        return id_in(line.substr(0, GIT_OID_HEXSZ));
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// ---- the repository --------------------------------------------------------

Repo::Repo(git::Repository repo, std::string workdir) : repo_(std::move(repo)), workdir_(std::move(workdir)) {}

Result<Repo> Repo::discover(const stdfs::path& dir) {
  // Objects are read as `git` reads them, without hashing each again: the
  // checkpoint note alone is megabytes.
  git::trust_local_objects();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), dir.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0) {
    return fail("not a git repository: " + git::last_error_text("unknown error"));
  }
  const char* wd = git_repository_workdir(repo.get());
  if (wd == nullptr) return fail("this is a bare repository — there are no files to explain");
  std::error_code ec;
  stdfs::path canonical = stdfs::canonical(wd, ec);
  std::string workdir = ec ? std::string(wd) : canonical.string();
  while (workdir.size() > 1 && workdir.back() == '/') workdir.pop_back();
  return Repo(std::move(repo), std::move(workdir));
}

std::optional<CommitId> head_commit(const Repo& repo) {
  git_oid oid;
  if (git_reference_name_to_id(&oid, repo.raw(), "HEAD") != 0) return std::nullopt;
  return id_text(&oid);
}

// ---- the git program -------------------------------------------------------

GitAnswer blame_line_with_git(const std::string& workdir, const std::string& path, std::size_t line) {
  auto out = run_git(workdir, blame_args(path, line));
  if (!out) return {};
  GitAnswer answer;
  answer.started = true;
  if (!out->success()) return answer;
  answer.id = blamed_commit(out->out);
  return answer;
}

namespace {

// A run of `git` started now and read later, within the time-out from its
// start; one dropped unread (or left by an exception) is ended and waited
// for at once.
struct GitInFlight {
  explicit GitInFlight(proc::Child started)
      : child(std::move(started)), deadline(std::chrono::steady_clock::now() + kGitTimeout) {}
  GitInFlight(GitInFlight&&) noexcept = default;
  GitInFlight& operator=(GitInFlight&&) = delete;
  ~GitInFlight() { end_child(child); }
  std::optional<std::string> output() { return output_of(child, deadline); }

  proc::Child child;
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace

struct BlameInFlight::Run {
  GitInFlight git;
};

BlameInFlight::BlameInFlight(std::unique_ptr<Run> run) : run_(std::move(run)) {}
BlameInFlight::BlameInFlight(BlameInFlight&&) noexcept = default;
BlameInFlight& BlameInFlight::operator=(BlameInFlight&&) noexcept = default;
BlameInFlight::~BlameInFlight() = default;

std::optional<BlameInFlight> BlameInFlight::start(const std::string& workdir, const std::string& path,
                                                  std::size_t line) {
  auto child = proc::spawn(git_command(workdir, blame_args(path, line)));
  if (!child) return std::nullopt;
  GitInFlight git(std::move(*child));
  return BlameInFlight(std::make_unique<Run>(Run{std::move(git)}));
}

GitAnswer BlameInFlight::finish() {
  GitAnswer answer;
  answer.started = true;
  if (!run_) return answer;
  if (auto out = run_->git.output()) answer.id = blamed_commit(*out);
  return answer;
}

GitAnswer last_commit_with_git(const std::string& workdir, const std::string& path) {
  auto out = run_git(workdir, {"log", "-1", "--no-merges", "--format=%H", "--", path});
  if (!out) return {};
  GitAnswer answer;
  answer.started = true;
  if (!out->success()) return answer;
  std::string_view text = trim(out->out);
  answer.id = parse_id(trim(text.substr(0, text.find('\n'))));
  return answer;
}

std::optional<std::vector<std::string>> renames_with_git(const std::string& workdir, const std::string& path) {
  auto search = rename_search_with_git(workdir, path, {});
  if (!search) return std::nullopt;
  return std::move(search->old_names);
}

std::optional<RenameSearch> rename_search_with_git(const std::string& workdir, const std::string& path,
                                                   const std::vector<std::string>& revisions) {
  auto out = run_git(workdir, rename_search_args(path, revisions), kRenameSearchConfig);
  if (!out) return std::nullopt;
  if (!out->success()) return RenameSearch{};
  return rename_search_in(out->out, path);
}

struct RenameSearchInFlight::Run {
  GitInFlight git;
  std::string path;
  std::vector<std::string> revisions;
};

RenameSearchInFlight::RenameSearchInFlight(std::unique_ptr<Run> run) : run_(std::move(run)) {}
RenameSearchInFlight::RenameSearchInFlight(RenameSearchInFlight&&) noexcept = default;
RenameSearchInFlight& RenameSearchInFlight::operator=(RenameSearchInFlight&&) noexcept = default;
RenameSearchInFlight::~RenameSearchInFlight() = default;

std::optional<RenameSearchInFlight> RenameSearchInFlight::start(const std::string& workdir, const std::string& path,
                                                                const std::vector<std::string>& revisions) {
  auto child = proc::spawn(git_command(workdir, rename_search_args(path, revisions), kRenameSearchConfig));
  if (!child) return std::nullopt;
  GitInFlight git(std::move(*child));
  return RenameSearchInFlight(std::make_unique<Run>(Run{std::move(git), path, revisions}));
}

bool RenameSearchInFlight::searches(const std::string& path, const std::vector<std::string>& revisions) const {
  return run_ && run_->path == path && run_->revisions == revisions;
}

RenameSearch RenameSearchInFlight::finish() {
  if (!run_) return {};
  auto out = run_->git.output();
  return out ? rename_search_in(*out, run_->path) : RenameSearch{};
}

// ---- the library fallbacks -------------------------------------------------

std::optional<CommitId> blame_line_with_library(const Repo& repo, const std::string& path, std::size_t line) {
  git_blame_options opts;
  if (git_blame_options_init(&opts, GIT_BLAME_OPTIONS_VERSION) != 0) return std::nullopt;
  opts.min_line = line > 200 ? line - 200 : 1;
  opts.max_line = line + 200;
  // A file HEAD does not have cannot be blamed; asking the library anyway
  // leaks its half-built blame. The library also takes a range past the end
  // of the file at its word and reports hunks for lines that do not exist, so
  // the range stops at the committed file's last line.
  auto committed = committed_line_count(repo.raw(), path);
  if (!committed) return std::nullopt;
  opts.max_line = std::min(opts.max_line, *committed);
  opts.min_line = std::max<std::size_t>(1, std::min(opts.min_line, opts.max_line));
  git::Blame file_blame;
  if (git_blame_file(git::out_ptr(file_blame), repo.raw(), path.c_str(), &opts) != 0) return std::nullopt;

  // Blaming the working-tree text against the file's blame gives lines that
  // changed since the last commit the zero id.
  git::Blame content_blame;
  auto content = fs::read_file(stdfs::path(repo.workdir()) / path);
  bool have_content = content && git_blame_buffer(git::out_ptr(content_blame), file_blame.get(), content->data(),
                                                  content->size()) == 0;
  const git_blame_hunk* hunk = git_blame_get_hunk_byline(have_content ? content_blame.get() : file_blame.get(), line);
  // The library hands back the last hunk for a line past the end; only a hunk
  // that holds the line answers.
  if (hunk == nullptr || line < hunk->final_start_line_number ||
      line - hunk->final_start_line_number >= hunk->lines_in_hunk) {
    return std::nullopt;
  }
  if (have_content && line > line_count(*content)) return std::nullopt;
  return id_text(&hunk->final_commit_id);
}

std::optional<CommitId> last_commit_with_library(const Repo& repo, const std::string& path) {
  git::Revwalk walk;
  if (!walk_from_head(repo.raw(), walk)) return std::nullopt;
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  char* spec[] = {const_cast<char*>(path.c_str())};
  opts.pathspec.strings = spec;
  opts.pathspec.count = 1;
  opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  git_oid oid;
  while (true) {
    int rc = git_revwalk_next(&oid, walk.get());
    if (rc != 0) return std::nullopt;  // the end of history, or an error
    git::Commit commit;
    if (git_commit_lookup(git::out_ptr(commit), repo.raw(), &oid) != 0) return std::nullopt;
    if (git_commit_parentcount(commit.get()) > 1) continue;
    git::Tree old_tree, new_tree;
    if (!parent_tree(commit.get(), old_tree) || git_commit_tree(git::out_ptr(new_tree), commit.get()) != 0) {
      return std::nullopt;
    }
    git::Diff diff;
    if (git_diff_tree_to_tree(git::out_ptr(diff), repo.raw(), old_tree.get(), new_tree.get(), &opts) != 0) {
      return std::nullopt;
    }
    for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
      if ((d->new_file.path && same_path(d->new_file.path, path)) ||
          (d->old_file.path && same_path(d->old_file.path, path))) {
        return id_text(&oid);
      }
    }
  }
}

std::vector<std::string> renames_with_library(const Repo& repo, const std::string& path) {
  std::vector<std::string> old_names;
  git::Revwalk walk;
  if (!walk_from_head(repo.raw(), walk)) return old_names;
  std::string current = path;
  git_oid oid;
  while (git_revwalk_next(&oid, walk.get()) == 0) {
    git::Commit commit;
    if (git_commit_lookup(git::out_ptr(commit), repo.raw(), &oid) != 0) break;
    if (git_commit_parentcount(commit.get()) > 1) continue;
    git::Tree old_tree, new_tree;
    if (!parent_tree(commit.get(), old_tree) || git_commit_tree(git::out_ptr(new_tree), commit.get()) != 0) break;
    git::Diff diff;
    if (git_diff_tree_to_tree(git::out_ptr(diff), repo.raw(), old_tree.get(), new_tree.get(), nullptr) != 0) break;
    // Rename detection is costly; only a commit that adds the current name can
    // have renamed the file to it.
    bool adds_current = false;
    for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n && !adds_current; ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
      adds_current = d->status == GIT_DELTA_ADDED && d->new_file.path && same_path(d->new_file.path, current);
    }
    if (!adds_current) continue;
    git_diff_find_options find;
    git_diff_find_options_init(&find, GIT_DIFF_FIND_OPTIONS_VERSION);
    find.flags = GIT_DIFF_FIND_RENAMES;
    if (git_diff_find_similar(diff.get(), &find) != 0) break;
    for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
      if (d->status != GIT_DELTA_RENAMED || !d->new_file.path || !d->old_file.path) continue;
      if (!same_path(d->new_file.path, current)) continue;
      std::string old_name(trim(d->old_file.path));
      if (!old_name.empty()) old_names.push_back(old_name);
      current = d->old_file.path;
      break;
    }
  }
  return old_names;
}

// ---- commit facts ----------------------------------------------------------

namespace {

std::optional<Landed> landed_in(git_repository* repo, const CommitId& id, const std::vector<std::string>& paths) {
  git_oid oid;
  git::Commit commit;
  if (!to_oid(id, &oid) || git_commit_lookup(git::out_ptr(commit), repo, &oid) != 0) return std::nullopt;
  Landed landed;
  landed.sha = id_text(&oid);
  landed.short_sha = landed.sha.substr(0, 7);
  landed.author = "unknown";
  if (const git_signature* sig = git_commit_author(commit.get())) {
    if (sig->name && *sig->name && is_valid_utf8(sig->name)) landed.author = sig->name;
    if (sig->email && is_valid_utf8(sig->email)) landed.email = sig->email;
  }
  if (const char* summary = git_commit_summary(commit.get()); summary && is_valid_utf8(summary)) {
    landed.subject = summary;
  }
  landed.at = seconds(git_commit_time(commit.get()));
  const unsigned parents = git_commit_parentcount(commit.get());
  git::Commit parent;
  if (parents > 0 && git_commit_parent(git::out_ptr(parent), commit.get(), 0) == 0) {
    landed.parent_at = seconds(git_commit_time(parent.get()));
  }
  if (parents == 1 && parent) {
    git::Tree old_tree, new_tree;
    // One statement a step: a handle holds its object once the statement that filled it ends.
    bool diffed = git_commit_tree(git::out_ptr(old_tree), parent.get()) == 0;
    diffed = diffed && git_commit_tree(git::out_ptr(new_tree), commit.get()) == 0;
    std::vector<std::string> changed_paths;
    if (diffed && !changed_below(repo, old_tree.get(), new_tree.get(), "", changed_paths)) {
      changed_paths.clear();
      git::Diff diff;
      diffed = git_diff_tree_to_tree(git::out_ptr(diff), repo, old_tree.get(), new_tree.get(), nullptr) == 0;
      for (std::size_t i = 0, n = diffed ? git_diff_num_deltas(diff.get()) : 0; i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
        if (d->new_file.path) changed_paths.emplace_back(d->new_file.path);
      }
    }
    if (diffed) {
      for (const std::string& changed : changed_paths) {
        if (!is_valid_utf8(changed)) continue;
        bool asked = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return paths_match(changed, p); });
        if (!asked) landed.also_changed.push_back(changed);
      }
      std::sort(landed.also_changed.begin(), landed.also_changed.end());
      landed.also_changed.erase(std::unique(landed.also_changed.begin(), landed.also_changed.end()),
                                landed.also_changed.end());
    }
  }
  return landed;
}

}  // namespace

struct LandedRead::State {
  State(std::string dir, CommitId commit, std::vector<std::string> asked, Leftovers* left)
      : workdir(std::move(dir)), id(std::move(commit)), paths(std::move(asked)), leftovers(left) {}
  const std::string workdir;
  const CommitId id;
  const std::vector<std::string> paths;
  Leftovers* const leftovers;
  std::mutex mutex;
  std::condition_variable ended;
  bool begun = false;
  bool done = false;
  bool read = false;  // false where the read failed for want of a handle or memory: `take` reads again
  std::optional<Landed> landed;

  bool begin() {
    const std::lock_guard lock(mutex);
    return !std::exchange(begun, true);
  }
  void end(bool was_read, std::optional<Landed> facts) {
    {
      const std::lock_guard lock(mutex);
      read = was_read;
      landed = std::move(facts);
      done = true;
    }
    ended.notify_all();
  }
};

LandedRead::LandedRead(std::string workdir, CommitId id, std::vector<std::string> paths, Leftovers* leftovers)
    : state_(std::make_shared<State>(std::move(workdir), std::move(id), std::move(paths), leftovers)) {}

LandedRead::~LandedRead() = default;

void LandedRead::post_to(Crew& crew) {
  crew.post([state = state_] {
    if (!state->begin()) return;
    bool read = false;
    std::optional<Landed> facts;
    try {
      // Its own handle: the answer's stays on the answer's thread.
      auto own = std::make_shared<git::Repository>();
      if (git_repository_open(git::out_ptr(*own), state->workdir.c_str()) == 0) {
        facts = landed_in(own->get(), state->id, state->paths);
        read = true;
        // Closed once the answer is given, where the caller keeps what it leaves.
        if (state->leftovers != nullptr) state->leftovers->keep(std::move(own));
      }
    } catch (...) {
      // Read again by `take`.
    }
    state->end(read, std::move(facts));
  });
}

void LandedRead::read_here(const Repo& repo) {
  if (state_->begin()) state_->end(true, landed_in(repo.raw(), state_->id, state_->paths));
}

std::optional<Landed> LandedRead::take(const Repo& repo) {
  State& state = *state_;
  if (state.begin()) return landed_in(repo.raw(), state.id, state.paths);
  std::unique_lock lock(state.mutex);
  state.ended.wait(lock, [&] { return state.done; });
  if (!state.read) {
    lock.unlock();
    return landed_in(repo.raw(), state.id, state.paths);
  }
  return std::move(state.landed);
}

namespace {

// The bases the read aheads of the process are writing where they are kept.
// Never destroyed: a thread may still write while the process ends.
struct BasesBeingKept {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t writing = 0;
};

BasesBeingKept& bases_being_kept() {
  static auto* const being = new BasesBeingKept;
  return *being;
}

}  // namespace

void wait_for_kept_bases() {
  BasesBeingKept& being = bases_being_kept();
  std::unique_lock lock(being.mutex);
  being.done.wait(lock, [&] { return being.writing == 0; });
}

struct NoteAhead::Run {
  std::atomic<bool> stopped{false};
  git::BaseAhead base;
  std::thread thread;
  std::vector<std::shared_ptr<void>> kept;  // let go before the thread is joined
  // Once the base is read, the thread waits to join the crew that checks the
  // note: it is running already.
  std::mutex join_mutex;
  std::condition_variable join_asked;
  std::function<void()> join;
  std::atomic<bool> join_given{false};
  // The commit whose note the answer is about to read, once its line's
  // commit is known; this thread reads that note ahead where it is loose.
  std::optional<git_oid> note_of;
  std::atomic<bool> note_asked{false};
  // The crew that checks a note, started here once the base is read back from where it is
  // kept, where the answer has not yet started one: such a base is ready long before the
  // answer reaches the note, and a crew started only then would still be starting its
  // threads when the check begins.
  std::shared_ptr<Crew> offered;
  bool crew_taken = false;
  // Set once the base read is being written where it is kept: the process then waits for
  // the write, which would otherwise leave its temporary file behind.
  bool keeping = false;

  // The base kept in the checkout's memory, written only while the read ahead is not
  // stopped, and then waited for (see `keeping`).
  class Keeper final : public git::BaseKeeper {
   public:
    Keeper(const std::string& workdir, Run& run) : kept_(workdir), run_(run) {}
    bool recall(const git::BasePlace& place, char* to) override {
      recalled_ = kept_.recall(place, to);
      return recalled_;
    }
    // Whether the base was read back rather than inflated.
    bool recalled() const { return recalled_; }
    void keep(const git::BasePlace& place, std::string_view bytes) override {
      BasesBeingKept& being = bases_being_kept();
      {
        const std::lock_guard lock(run_.join_mutex);
        if (run_.stopped) return;
        run_.keeping = true;
        // Counted before the read ahead can be stopped: whoever waits once it is stopped
        // waits for this write.
        const std::lock_guard counted(being.mutex);
        ++being.writing;
      }
      struct Written {
        BasesBeingKept& being;
        ~Written() {
          {
            const std::lock_guard lock(being.mutex);
            --being.writing;
          }
          being.done.notify_all();
        }
      } written{being};
      kept_.keep(place, bytes);
    }

   private:
    base_memo::Kept kept_;
    Run& run_;
    bool recalled_ = false;
  };

  void offer_crew() {
    {
      const std::lock_guard lock(join_mutex);
      if (crew_taken || stopped) return;
    }
    auto crew = std::make_shared<Crew>(kMostPieces - 1, warm_part);
    const std::lock_guard lock(join_mutex);
    if (!crew_taken) offered = std::move(crew);
  }

  // What the crew gives this thread to do; nothing once the read is stopped.
  // A note asked for meanwhile is handed to `read_note` first.
  std::function<void()> wait_to_join(const std::function<void(const git_oid&)>& read_note) {
    auto asked = [&]() -> std::optional<git_oid> {
      if (!note_asked.exchange(false, std::memory_order_acq_rel)) return std::nullopt;
      const std::lock_guard lock(join_mutex);
      return note_of;
    };
    // A while awake first: the crew is most often made within a millisecond
    // of the base, and a thread put to sleep wakes late here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (!join_given.load(std::memory_order_acquire) && !stopped.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < until) {
      if (auto commit = asked()) read_note(*commit);
      std::this_thread::yield();
    }
    std::function<void()> work;
    while (true) {
      {
        std::unique_lock lock(join_mutex);
        join_asked.wait(lock, [&] { return join_given.load() || stopped.load() || note_asked.load(); });
        if (join_given.load() || stopped.load()) {
          work = std::move(join);
          break;
        }
      }
      if (auto commit = asked()) read_note(*commit);
    }
    return work;
  }
};

NoteAhead::NoteAhead(const stdfs::path& dir, NoteForm form) : run_(std::make_shared<Run>()) {
  try {
    // The thread holds what it reads into: it may outlive this (see the destructor).
    run_->thread = zelk::threads::apart([held = run_, dir, checked = form == NoteForm::id] {
      Run* const run = held.get();
      std::string objects;
      std::optional<git_oid> notes_tree;
      bool head_note_loose = false;
      bool recalled = false;
      // The base's page made ready while the note is found, on a thread of
      // its own; without one, the read meets its fault.
      try {
        zelk::threads::apart([] { git::clear_room_ahead(); }).detach();
      } catch (const std::system_error&) {
      }
      try {
        // The git folder read here rather than through the library, whose
        // set-up and opening of the repository take longer than the lookup:
        // a base read ahead is only taken by a read whose chain ends at the
        // same entry of the same pack, so a folder found otherwise than the
        // answer finds it costs the time, never the answer.
        std::optional<git_oid> blob;
        std::optional<Run::Keeper> kept;
        if (auto places = git_places(dir)) {
          git::trust_local_objects();
          kept.emplace(places->workdir, *run);
          std::optional<git_oid> head;
          std::optional<git_oid> notes;
          if ((head = ref_id(*places, "HEAD")) && (notes = ref_id(*places, "refs/notes/zelk"))) {
            objects = places->common_dir + "/objects";
            if ((notes_tree = raw_commit_tree(objects, *notes))) {
              if (auto found = note_in_raw_trees(objects, *notes_tree, id_text(&*head))) blob = *found;
            }
          }
        }
        // Where HEAD's note is loose, written or fetched since the last
        // repacking, so most likely is the line's: it is read ahead too.
        if (blob) head_note_loose = ::access(git::loose_object_path(objects, *blob).c_str(), F_OK) == 0;
        if (blob && !run->stopped) {
          run->base.read(objects, *blob, kPieceBytes, run->stopped, kept ? &*kept : nullptr);
          recalled = kept && kept->recalled();
        } else {
          run->base.give_up();
        }
      } catch (...) {
        run->base.give_up();
      }
      // Only the text report's check has a crew to join.
      if (checked) {
        // Only a base read back is ready long before the answer needs the crew; otherwise
        // its threads would only take processors from the rest of the answer meanwhile.
        try {
          if (recalled) run->offer_crew();
        } catch (const std::system_error&) {
          // The answer starts its own.
        }
        // The line's note, where HEAD's is loose: found in the notes tree
        // read above, and inflated here while the answer reads the commit.
        bool note_read = false;
        auto read_note = [&](const git_oid& commit) {
          if (note_read || !head_note_loose || !notes_tree || run->stopped) return;
          note_read = true;
          try {
            if (auto found = note_in_raw_trees(objects, *notes_tree, id_text(&commit)); found && *found) {
              run->base.read_loose(objects, **found, kPieceBytes, run->stopped);
            }
          } catch (...) {
            // The answer reads the note itself.
          }
        };
        std::function<void()> work;
        try {
          work = run->wait_to_join(read_note);
        } catch (...) {
          // The crew's jobs run on its other threads.
        }
        if (work) work();
      }
    });
  } catch (const std::system_error&) {
    run_->base.give_up();
  }
}

NoteAhead::~NoteAhead() {
  stop();
  // A crew the thread joined ends first, and with it the thread's part in it.
  run_->kept.clear();
  if (!run_->thread.joinable()) return;
  // A thread that joined no crew has nothing left that the answer needs: it
  // ends on its own, holding what it reads into (a read it had begun, of a
  // note the answer found remembered, ends unwaited for). One writing the
  // base it read is waited for: the process's end would cut the write short
  // and leave its temporary file.
  bool joined;
  {
    std::lock_guard lock(run_->join_mutex);
    joined = run_->join_given || run_->keeping;
  }
  if (joined) {
    run_->thread.join();
  } else {
    run_->thread.detach();
  }
}

void NoteAhead::stop() {
  {
    std::lock_guard lock(run_->join_mutex);
    run_->stopped = true;
  }
  run_->join_asked.notify_all();
}

void NoteAhead::let_go_crews() { run_->kept.clear(); }

void NoteAhead::read_note_of(const CommitId& commit) const {
  git_oid oid;
  if (!to_oid(commit, &oid)) return;
  {
    std::lock_guard lock(run_->join_mutex);
    if (run_->stopped || run_->join_given || run_->note_of) return;
    run_->note_of = oid;
    run_->note_asked = true;
  }
  run_->join_asked.notify_all();
}

void NoteAhead::join_crew(std::shared_ptr<void> crew, std::function<void()> join) const {
  run_->kept.push_back(std::move(crew));
  {
    std::lock_guard lock(run_->join_mutex);
    if (run_->stopped || run_->join_given) return;
    run_->join = std::move(join);
    run_->join_given = true;
  }
  run_->join_asked.notify_all();
}

const git::BaseAhead& NoteAhead::base() const { return run_->base; }

std::shared_ptr<void> NoteAhead::take_crew() const {
  const std::lock_guard lock(run_->join_mutex);
  run_->crew_taken = true;
  return std::exchange(run_->offered, nullptr);
}


std::optional<Json> read_checkpoint_note(const Repo& repo, const CommitId& id, NoteForm form,
                                         const NoteAhead* ahead, LandedRead* landed) {
  const git::BaseAhead* base_ahead = ahead != nullptr ? &ahead->base() : nullptr;
  git_oid oid;
  if (!to_oid(id, &oid)) return std::nullopt;
  auto blob_id = note_blob_id(repo.raw(), oid);
  if (!blob_id) return std::nullopt;
  // What a blob holds is fixed by its id: a note read before is not read again.
  const std::string blob = id_text(&*blob_id);
  if (form == NoteForm::id) {
    if (auto remembered = note_memo::recall(repo.workdir(), blob)) {
      Json only = Json::object();
      only["id"] = std::move(*remembered);
      return only;
    }
  }
  // A note of megabytes is checked on threads that start while it is read.
  // Where a read ahead holds it, its threads end, and what was posted to them
  // is done, beside the rest of the answer. A crew the read ahead started is
  // taken without asking the note's size (the library's first look into the
  // objects, a tenth of a millisecond): it starts one only for a base of
  // HEAD's note that is read in pieces, which the line's note most often
  // shares, and a smaller note is checked in one piece all the same.
  std::shared_ptr<Crew> crew;
  if (form == NoteForm::id) {
    if (ahead != nullptr) crew = std::static_pointer_cast<Crew>(ahead->take_crew());
    if (!crew) {
      git::Odb odb;
      std::size_t size = 0;
      git_object_t type = GIT_OBJECT_INVALID;
      // One statement a step: a handle holds its object once the statement that filled it ends.
      const bool opened = git_repository_odb(git::out_ptr(odb), repo.raw()) == 0;
      if (opened && git_odb_read_header(&size, &type, odb.get(), &*blob_id) == 0 && pieces_for(size) > 1) {
        crew = std::make_shared<Crew>(pieces_for(size) - 1, warm_part);
      }
    }
    if (crew && ahead != nullptr) ahead->join_crew(crew, crew->joiner());
  }
  if (landed != nullptr) {
    if (crew) {
      landed->post_to(*crew);
    } else {
      landed->read_here(repo);
    }
  }
  // The memory's update begun while the note is read, where that takes a
  // while: once its id is known, only the writing is left.
  std::shared_ptr<note_memo::Remembering> remembering;
  if (crew) remembering = std::make_shared<note_memo::Remembering>(repo.workdir(), blob);
  auto remember = [&](std::string_view shown_id) {
    if (remembering) {
      remembering->finish(shown_id);
    } else {
      note_memo::remember(repo.workdir(), blob, shown_id);
    }
  };
  // The text report shows `checkpoint_id` when it is a string, else `id`:
  // the member it shows stands for the whole value.
  auto shown_only = [&](std::optional<std::string_view> checkpoint_id, std::optional<std::string_view> shown_id) {
    Json only = Json::object();
    if (checkpoint_id) {
      only["checkpoint_id"] = std::string(*checkpoint_id);
    } else {
      only["id"] = std::string(*shown_id);
      // Written on the crew while the answer goes on, where the crew still
      // runs (a chain's check leaves it running; the whole note's ends it).
      if (crew) {
        crew->post([remembering, id = std::string(*shown_id)] { remembering->finish(id); });
      } else {
        remember(*shown_id);
      }
    }
    return only;
  };
  std::optional<git::LooseBlob> whole;
  if (crew) {
    // A note kept as a delta chain is checked from the chain; what the chain
    // does not settle is read whole below.
    const git::Jobs helpers = crew->jobs();
    if (auto parts =
            git::local_blob_parts(repo.raw(), *blob_id, kPieceBytes, /*whole_pages=*/true, &helpers, base_ahead)) {
      if (parts->chain) {
        if (auto shown = shown_ids_in_chain(*parts->chain, *crew); shown && (shown->checkpoint_id || shown->id)) {
          return shown_only(shown->checkpoint_id, shown->id);
        }
        // Made whole from the chain already held rather than read again; a
        // chain that cannot be made in one range is read again below.
        git::LooseBlob made;
        made.object.resize(parts->chain->size());
        if (parts->chain->copy(0, made.object.size(), made.object.data())) whole = std::move(made);
      } else {
        whole = std::move(parts->whole);
      }
    }
  }
  auto note = note_bytes(repo.raw(), *blob_id, crew ? &*crew : nullptr, std::move(whole), base_ahead);
  if (!note) return std::nullopt;
  // The note's message as libgit2 gives it: its text up to a first NUL.
  // Sound JSON holds none, so the text report checks the whole text first
  // and looks for a NUL only where that finds no id to show.
  std::string_view message = note->bytes();
  auto shown_in = [&](std::string_view text) -> std::optional<Json> {
    if (form != NoteForm::id) return std::nullopt;
    auto shown = shown_ids(text, crew ? &*crew : nullptr);
    if (!shown || (!shown->checkpoint_id && !shown->id)) return std::nullopt;
    return shown_only(shown->checkpoint_id, shown->id);
  };
  if (auto only = shown_in(message)) return only;
  if (const void* nul = std::memchr(message.data(), '\0', message.size())) {
    message = message.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - message.data()));
    if (auto only = shown_in(message)) return only;
  }
  if (!is_utf8_text(message)) return std::nullopt;
  if (form == NoteForm::id) {
    // A checkpoint in the stored form is read without a value tree (its
    // nodes checked, not kept). Text of that form is the writer's own: valid
    // JSON whose members are the record's, so its `id` is what the whole
    // value would show and it has no `checkpoint_id`.
    std::size_t nodes = 0;
    if (auto cp = checkpoint::text_form::read_pretty(message, &nodes)) {
      remember(cp->id);
      Json only = Json::object();
      only["id"] = std::move(cp->id);
      return only;
    }
  }
  auto value = json::parse(message);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace zelk::why::git_access
