/*
 * Stores checkpoints in the tree of a git branch, working on objects and refs without checking
 * anything out. The root holds two-byte shard directories, a shard holds one directory per
 * remaining id, and that holds numbered filings beside a metadata.json. condense_to_shadow adds a
 * filing, unite_shadow joins another commit's tree into the branch, and count_shadow_checkpoints
 * walks the same levels. Objects are written from the bottom up, blobs, then trees, then the
 * commit, because each names the ids of those below it. migrate_shadow_if_needed stands apart and
 * only tracks HEAD's short id in a file.
 */
#include "capture/commit_capture/shadow_branch.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "code/checkpoint/store.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::shadow_branch {

namespace stdfs = std::filesystem;

namespace {

// Evaluates the expression once and returns its error from the enclosing function. The do-while
// wrapper makes it a single statement, so it can be the body of an unbraced if.
#define CC_TRY(expr)                                          \
  do {                                                        \
    auto cc_r_ = (expr);                                      \
    if (!cc_r_) return std::unexpected(std::move(cc_r_.error())); \
  } while (0)
// Expands to several statements and declares both var and var_r in the surrounding scope. It
// therefore needs braces under an if, and a name can be used only once per scope.
#define CC_ASSIGN(var, expr)                                       \
  auto var##_r = (expr);                                           \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

Error git_error(std::string_view what) { return git::last_error(what); }

// Cut back to a UTF-8 character boundary at or below `n` bytes.
std::string prefix_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, text::floor_char_boundary(text, n)));
}

// The number a filing directory is named with: unsigned 32-bit decimal, a
// leading "+" accepted.
std::optional<std::uint32_t> filing_number(std::string_view name) {
  // from_chars takes no "+" itself, so one is removed here. "+7" and "07" both give 7, while
  // "++7", "7a" and "4294967296", which is one past the 32-bit range, give nothing.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc() || p != name.data() + name.size()) return std::nullopt;
  return value;
}

Result<git_oid> write_blob(git_repository* repo, std::string_view data) {
  git_oid oid;
  if (git_blob_create_from_buffer(&oid, repo, data.data(), data.size()) != 0) return std::unexpected(git_error("blob"));
  return oid;
}

Result<void> insert(git_treebuilder* tb, const std::string& name, const git_oid& oid, git_filemode_t mode) {
  if (git_treebuilder_insert(nullptr, tb, name.c_str(), &oid, mode) != 0) return std::unexpected(git_error("insert"));
  return {};
}

// A null seed starts an empty directory. A tree as seed starts with all its entries, which is how
// neighbours that nobody touches survive a rewrite.
Result<git::TreeBuilder> builder(git_repository* repo, const git_tree* seed) {
  git::TreeBuilder tb;
  if (git_treebuilder_new(git::out_ptr(tb), repo, seed) != 0) return std::unexpected(git_error("tree builder"));
  return tb;
}

Result<git_oid> write_builder(git_treebuilder* tb) {
  git_oid oid;
  if (git_treebuilder_write(&oid, tb) != 0) return std::unexpected(git_error("write tree"));
  return oid;
}

// The newest *.jsonl of the directory (first listed wins ties); its text when not empty.
std::optional<std::string> newest_transcript(const stdfs::path& dir) {
  // The transcripts live in `.zelk`, which travels with the repository: nothing is made or
  // read through a link there.
  if (!fs::create_directories(dir)) return std::nullopt;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  std::optional<stdfs::path> best;
  stdfs::file_time_type best_time{};
  for (; it != end; it.increment(ec)) {
    // A listing that breaks off is not an error: the newest transcript seen so far is used.
    if (ec) break;
    const auto& p = it->path();
    if (p.extension() != ".jsonl") continue;
    std::error_code te;
    if (!stdfs::is_regular_file(it->symlink_status(te)) || te) continue;  // a link is not followed
    auto t = stdfs::last_write_time(p, te);
    if (te) continue;
    if (!best || t > best_time) {
      best = p;
      best_time = t;
    }
  }
  if (!best) return std::nullopt;
  auto text = fs::read_file(*best);
  // An empty newest file gives nothing; an older transcript with text is not taken in its place.
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

// The shadow branch of a remote, as a fetch or clone left it:
// refs/remotes/origin/zelk/checkpoints first, else the first remote's. The
// refs are globbed: libgit2's listing of remotes leaks its pattern's memory.
bool remote_branch(git_repository* repo, git::Reference& out) {
  if (git_reference_lookup(git::out_ptr(out), repo, "refs/remotes/origin/zelk/checkpoints") == 0) return true;
  git_reference_iterator* raw = nullptr;
  if (git_reference_iterator_glob_new(&raw, repo, "refs/remotes/*/zelk/checkpoints") != 0) return false;
  git_reference* ref = nullptr;
  const bool found = git_reference_next(&ref, raw) == 0;
  git_reference_iterator_free(raw);
  // The caller owns the reference that the iterator handed out, so it stays valid after the
  // iterator is freed, and `out` takes over freeing it.
  if (found) out.reset(ref);
  return found;
}

// The union of two trees of the branch. `depth` 2 is a checkpoint's directory,
// whose numbered subtrees are its filings.
Result<git_oid> unite_trees(git_repository* repo, const git_tree* ours, const git_tree* theirs, int depth) {
  // Seeding with our tree keeps everything only we have; the loop over their entries then adds or
  // replaces. Depth 0 is the root of shards, 1 a shard and 2 a checkpoint's directory.
  CC_ASSIGN(b, builder(repo, ours));
  std::uint64_t next_filing = 0;
  std::size_t filings = 0, added_filings = 0;
  if (depth == 2)
    for (std::size_t i = 0, n = git_tree_entrycount(ours); i < n; ++i)
      if (const auto f = filing_number(git_tree_entry_name(git_tree_entry_byindex(ours, i)))) {
        ++filings;
        if (*f >= next_filing) next_filing = std::uint64_t{*f} + 1;
      }
  for (std::size_t i = 0, n = git_tree_entrycount(theirs); i < n; ++i) {
    const git_tree_entry* t = git_tree_entry_byindex(theirs, i);
    const std::string name = git_tree_entry_name(t);
    const git_tree_entry* o = git_tree_entry_byname(ours, name.c_str());
    if (!o) {
      if (git_treebuilder_insert(nullptr, b.get(), name.c_str(), git_tree_entry_id(t), git_tree_entry_filemode(t)) != 0)
        return std::unexpected(git_error("insert"));
      if (depth == 2 && filing_number(name)) ++added_filings;
      continue;
    }
    // Git ids are hashes of content, so equal ids mean equal subtrees all the way down, and these
    // are skipped without being read.
    if (git_oid_equal(git_tree_entry_id(o), git_tree_entry_id(t))) continue;
    const bool both_trees = git_tree_entry_type(o) == GIT_OBJECT_TREE && git_tree_entry_type(t) == GIT_OBJECT_TREE;
    if (depth == 2 && both_trees && filing_number(name)) {
      // Two different filings under one number: the incoming one moves up.
      const std::string moved = std::to_string(next_filing++);
      if (git_treebuilder_insert(nullptr, b.get(), moved.c_str(), git_tree_entry_id(t), GIT_FILEMODE_TREE) != 0)
        return std::unexpected(git_error("insert"));
      ++added_filings;
      continue;
    }
    // The descent ends at the checkpoint's directory, so the contents of two filings are never
    // mixed into one.
    if (both_trees && depth < 2) {
      git::Tree ot, tt;
      if (git_tree_lookup(git::out_ptr(ot), repo, git_tree_entry_id(o)) != 0 ||
          git_tree_lookup(git::out_ptr(tt), repo, git_tree_entry_id(t)) != 0)
        return std::unexpected(git_error("shadow tree"));
      CC_ASSIGN(sub, unite_trees(repo, ot.get(), tt.get(), depth + 1));
      if (git_treebuilder_insert(nullptr, b.get(), name.c_str(), &sub, GIT_FILEMODE_TREE) != 0)
        return std::unexpected(git_error("insert"));
    }
    // Otherwise (metadata.json, entries nobody files) this side's entry stays.
  }
  // The checkpoint's metadata counts the filings it now has.
  if (depth == 2 && added_filings > 0)
    if (const git_tree_entry* m = git_treebuilder_get(b.get(), "metadata.json")) {
      git::Blob blob;
      if (git_blob_lookup(git::out_ptr(blob), repo, git_tree_entry_id(m)) == 0) {
        auto meta = json::parse(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                                 static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
        if (meta && meta->is_object() && meta->contains("session_count")) {
          (*meta)["session_count"] = filings + added_filings;
          CC_ASSIGN(updated, write_blob(repo, json::dump(*meta)));
          CC_TRY(insert(b.get(), "metadata.json", updated, GIT_FILEMODE_BLOB));
        }
      }
    }
  return write_builder(b.get());
}

}  // namespace

// Returns true when the local branch was created or moved, and false when it already contains the
// incoming commit. A missing branch is created at the incoming commit, a branch that is merely
// behind moves forward to it, and only two sides that have diverged get a merge commit.
Result<bool> unite_shadow(git_repository* repo, std::string_view incoming) {
  git::init();
  git_oid theirs;
  if (incoming.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&theirs, incoming.data(), incoming.size()) != 0)
    return fail("not a full commit id: " + std::string(incoming));
  git::Commit their_commit;
  // The commit must already be in this repository's object store: nothing is fetched here.
  if (git_commit_lookup(git::out_ptr(their_commit), repo, &theirs) != 0) return std::unexpected(git_error("shadow commit"));
  const std::string ref(kShadowRef);
  git::Reference current;
  if (git_reference_lookup(git::out_ptr(current), repo, ref.c_str()) != 0) {
    git::Reference made;
    if (git_reference_create(git::out_ptr(made), repo, ref.c_str(), &theirs, 0, "zelk: checkpoints from a remote") != 0)
      return std::unexpected(git_error("cannot create the shadow branch"));
    return true;
  }
  git::Object peeled;
  if (git_reference_peel(git::out_ptr(peeled), current.get(), GIT_OBJECT_COMMIT) != 0)
    return std::unexpected(git_error("shadow branch"));
  const git_oid ours = *git_object_id(peeled.get());
  // libgit2 does not count a commit as its own descendant, hence the separate test for equality.
  // Comparing with 1 matters too, as the call returns a negative number on errors.
  if (git_oid_equal(&ours, &theirs) || git_graph_descendant_of(repo, &ours, &theirs) == 1) return false;
  if (git_graph_descendant_of(repo, &theirs, &ours) == 1) {
    git::Reference moved;
    // Force allows replacing the existing ref, but only while it still names `ours`. A branch
    // moved by another process in between makes this fail instead of dropping that process's
    // commit.
    if (git_reference_create_matching(git::out_ptr(moved), repo, ref.c_str(), &theirs, 1, &ours,
                                      "zelk: checkpoints from a remote") != 0)
      return std::unexpected(git_error("cannot move the shadow branch"));
    return true;
  }
  // The cast holds because the object was peeled to a commit. release hands over ownership, so the
  // object is freed once, by our_commit.
  git::Commit our_commit(reinterpret_cast<git_commit*>(peeled.release()));
  git::Tree our_tree, their_tree;
  if (git_commit_tree(git::out_ptr(our_tree), our_commit.get()) != 0 ||
      git_commit_tree(git::out_ptr(their_tree), their_commit.get()) != 0)
    return std::unexpected(git_error("shadow tree"));
  CC_ASSIGN(root_oid, unite_trees(repo, our_tree.get(), their_tree.get(), 0));
  git::Tree root;
  if (git_tree_lookup(git::out_ptr(root), repo, &root_oid) != 0) return std::unexpected(git_error("root tree"));
  git::Signature sig;
  const std::string name(checkpoint::kAgentName), email(checkpoint::kAgentEmail);
  if (git_signature_now(git::out_ptr(sig), name.c_str(), email.c_str()) != 0) return std::unexpected(git_error("signature"));
  // Our commit has to come first: libgit2 compares the first parent with the ref's current tip
  // before moving it. Having their commit as a parent as well makes the result a descendant of
  // both sides, so it can be pushed to the remote without force.
  const git_commit* parents[2] = {our_commit.get(), their_commit.get()};
  git_oid commit_oid;
  // The ref moves only while it still names our side.
  if (git_commit_create(&commit_oid, repo, ref.c_str(), sig.get(), sig.get(), nullptr,
                        "zelk: checkpoints united with a remote's", root.get(), 2, parents) != 0)
    return std::unexpected(git_error("shadow merge commit"));
  return true;
}

// At most eight bytes of the id are shown, cut at a character boundary: id "abcdef1234" with
// filing 2 gives "zelk: checkpoint abcdef12 (session 2)".
std::string commit_message(std::string_view id, std::size_t filing) {
  return "zelk: checkpoint " + prefix_chars(id, 8) + " (session " + std::to_string(filing) + ")";
}

std::string metadata_text(const checkpoint::CheckpointData& c, std::size_t session_count) {
  return metadata_text(c, session_count, c.ast_nodes.size());
}

// The node count is passed on its own because condense_to_shadow takes it from `stored` when that
// is given, and from the checkpoint's nodes otherwise.
std::string metadata_text(const checkpoint::CheckpointData& c, std::size_t session_count, std::size_t node_count) {
  Json j = Json::object();
  j["checkpoint_id"] = c.id;
  j["agent_id"] = c.agent_id;
  j["session_count"] = session_count;
  j["latest_timestamp"] = c.timestamp;
  j["ast_node_count"] = node_count;
  return j.dump();
}

// Finds the parent commit and the next free filing number, builds the filing, then rewrites the
// directories above it up to a new root and commits that. The branch moves only in the final
// git_commit_create, so an earlier error leaves it as it was, with at most some unreferenced
// objects in the store.
Result<void> condense_to_shadow(git_repository* repo, const checkpoint::CheckpointData& c,
                                const std::optional<std::string>& session_text, const stdfs::path& transcripts_dir,
                                const StoredText* stored) {
  git::init();
  git::Signature sig;
  const std::string name(checkpoint::kAgentName), email(checkpoint::kAgentEmail);
  if (git_signature_now(git::out_ptr(sig), name.c_str(), email.c_str()) != 0) return std::unexpected(git_error("signature"));
  // Two bytes name the shard and at least one must remain for the directory below it. This also
  // makes rest.front() valid in the check that follows.
  if (c.id.size() < 3) return fail("checkpoint id too short for the shadow branch: " + c.id);
  // Id "abcdef" is filed under "ab/cdef". A remainder that starts with a UTF-8 continuation byte
  // (10xxxxxx) means the cut fell inside a character, and the id is refused.
  const std::string shard = c.id.substr(0, 2), rest = c.id.substr(2);
  // The shard is the id's first two bytes; they must be whole characters.
  if (!text::is_utf8(shard) || (static_cast<unsigned char>(rest.front()) & 0xC0) == 0x80)
    return fail("checkpoint id cannot be split into a shard directory: " + text::debug_quoted(c.id));

  git::Commit parent;
  git::Tree parent_tree;
  {
    git::Reference ref;
    git::Object obj;
    const std::string r(kShadowRef);
    // The local branch wins. In a fresh clone that has only the remote-tracking one, the new
    // commit builds on that, so earlier checkpoints stay in its tree and history. With neither,
    // parent stays empty and the commit becomes the first of the branch.
    bool found = git_reference_lookup(git::out_ptr(ref), repo, r.c_str()) == 0;
    if (!found) found = remote_branch(repo, ref);
    if (found && git_reference_peel(git::out_ptr(obj), ref.get(), GIT_OBJECT_COMMIT) == 0) {
      git_commit* raw = reinterpret_cast<git_commit*>(obj.release());
      parent.reset(raw);
      if (git_commit_tree(git::out_ptr(parent_tree), parent.get()) != 0) parent_tree.reset();
    }
  }
  CC_ASSIGN(root_b, builder(repo, parent_tree.get()));

  git::Tree shard_tree, existing_dir;
  // One more than the largest filing number, so a gap left by hand never
  // makes a new filing replace an earlier one.
  std::uint64_t filing = 0;
  if (parent_tree) {
    if (const git_tree_entry* e = git_tree_entry_byname(parent_tree.get(), shard.c_str());
        e && git_tree_entry_type(e) == GIT_OBJECT_TREE) {
      if (git_tree_lookup(git::out_ptr(shard_tree), repo, git_tree_entry_id(e)) != 0)
        return std::unexpected(git_error("shard tree"));
      if (const git_tree_entry* d = git_tree_entry_byname(shard_tree.get(), rest.c_str());
          d && git_tree_entry_type(d) == GIT_OBJECT_TREE &&
          git_tree_lookup(git::out_ptr(existing_dir), repo, git_tree_entry_id(d)) == 0) {
        for (std::size_t i = 0, n = git_tree_entrycount(existing_dir.get()); i < n; ++i) {
          const git_tree_entry* s = git_tree_entry_byindex(existing_dir.get(), i);
          // metadata.json is a blob and is passed over here. Filings 0, 1 and 5 give 6 as the next
          // number.
          if (git_tree_entry_type(s) != GIT_OBJECT_TREE) continue;
          if (const auto n = filing_number(git_tree_entry_name(s)); n && *n >= filing) filing = std::uint64_t{*n} + 1;
        }
      }
    }
  }
  CC_ASSIGN(shard_b, builder(repo, shard_tree.get()));
  // The filing itself starts empty, while the directories around it are seeded from the parent
  // commit and so keep their other entries.
  CC_ASSIGN(session_b, builder(repo, nullptr));

  git_oid cp_blob;
  // Whether the checkpoint's blob is still being written by another handle.
  bool pending = false;
  // The blob comes from one of four sources: an id the caller already has, a write still running
  // elsewhere, text the caller has already made, or the checkpoint serialised here.
  if (stored && !stored->blob.empty()) {
    if (stored->blob.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&cp_blob, stored->blob.data(), stored->blob.size()) != 0)
      return fail("not a blob id: " + std::string(stored->blob));
  } else if (stored && stored->blob_written) {
    // Hashing gives the id that storing the same text will have, without writing anything. The
    // trees can so be built while the other handle is still busy.
    if (git_odb_hash(&cp_blob, stored->text.data(), stored->text.size(), GIT_OBJECT_BLOB) != 0)
      return std::unexpected(git_error("blob id"));
    pending = true;
  } else if (stored) {
    CC_ASSIGN(written, write_blob(repo, stored->text));
    cp_blob = written;
  } else {
    CC_ASSIGN(text, checkpoint::to_pretty_text(c));
    CC_ASSIGN(written, write_blob(repo, text));
    cp_blob = written;
  }
  // Waits for the blob another handle writes, and writes it here when that failed.
  const auto settle = [&]() -> Result<void> {
    if (!pending) return {};
    // Cleared before waiting, so blob_written is called at most once even though settle is called
    // from two places.
    pending = false;
    if (stored->blob_written()) return {};
    CC_ASSIGN(written, write_blob(repo, stored->text));
    // The trees already name cp_blob, so a blob stored under another id would leave them pointing
    // at nothing.
    if (git_oid_cmp(&written, &cp_blob) != 0) return fail("the checkpoint's blob is not the one its text makes");
    return {};
  };
  // Where objects named by a tree are checked as it is built, the blob is
  // waited for first.
  if (auto put = insert(session_b.get(), "checkpoint.json", cp_blob, GIT_FILEMODE_BLOB); !put) {
    // Without a pending blob the failure has another cause, and waiting would not help.
    if (!pending) return put;
    CC_TRY(settle());
    CC_TRY(insert(session_b.get(), "checkpoint.json", cp_blob, GIT_FILEMODE_BLOB));
  }
  if (session_text) {
    CC_ASSIGN(s_blob, write_blob(repo, *session_text));
    CC_TRY(insert(session_b.get(), "session.json", s_blob, GIT_FILEMODE_BLOB));
  }
  // The session text and the transcript are optional: a filing without them is complete.
  if (auto transcript = newest_transcript(transcripts_dir)) {
    CC_ASSIGN(t_blob, write_blob(repo, *transcript));
    CC_TRY(insert(session_b.get(), "transcript.jsonl", t_blob, GIT_FILEMODE_BLOB));
  }
  CC_ASSIGN(session_oid, write_builder(session_b.get()));

  // existing_dir is null for a checkpoint not filed before, which starts a new directory;
  // otherwise the earlier filings are carried along.
  CC_ASSIGN(dir_b, builder(repo, existing_dir.get()));
  CC_TRY(insert(dir_b.get(), std::to_string(filing), session_oid, GIT_FILEMODE_TREE));
  // The count is the new number plus one, so filing 0 writes 1. The new blob replaces the earlier
  // metadata.json, which makes it describe the latest filing.
  CC_ASSIGN(meta_blob, write_blob(repo, metadata_text(c, filing + 1, stored ? stored->node_count : c.ast_nodes.size())));
  CC_TRY(insert(dir_b.get(), "metadata.json", meta_blob, GIT_FILEMODE_BLOB));
  CC_ASSIGN(dir_oid, write_builder(dir_b.get()));
  CC_TRY(insert(shard_b.get(), rest, dir_oid, GIT_FILEMODE_TREE));
  CC_ASSIGN(shard_oid, write_builder(shard_b.get()));
  CC_TRY(insert(root_b.get(), shard, shard_oid, GIT_FILEMODE_TREE));
  CC_ASSIGN(root_oid, write_builder(root_b.get()));
  git::Tree root_tree;
  if (git_tree_lookup(git::out_ptr(root_tree), repo, &root_oid) != 0) return std::unexpected(git_error("root tree"));

  // The branch names the blob from here on: it must be stored first.
  CC_TRY(settle());
  const std::string message = commit_message(c.id, filing);
  const std::string ref(kShadowRef);
  const git_commit* parents[1] = {parent.get()};
  git_oid commit_oid;
  // Naming the ref makes libgit2 move it together with the commit, and it refuses when the first
  // parent is no longer the tip. A filing added by another process meanwhile thus gives an error
  // and is not overwritten.
  if (git_commit_create(&commit_oid, repo, ref.c_str(), sig.get(), sig.get(), nullptr, message.c_str(),
                        root_tree.get(), parent ? 1 : 0, parent ? parents : nullptr) != 0)
    return std::unexpected(git_error("shadow commit"));
  return {};
}

// Counts filings and not ids: a checkpoint filed three times adds 3. Only the local branch is
// read, so a clone that has just the remote's branch gives 0.
Result<std::size_t> count_shadow_checkpoints(git_repository* repo) {
  git::init();
  git::Reference ref;
  const std::string r(kShadowRef);
  if (git_reference_lookup(git::out_ptr(ref), repo, r.c_str()) != 0) return std::size_t{0};
  git::Object obj;
  if (git_reference_peel(git::out_ptr(obj), ref.get(), GIT_OBJECT_COMMIT) != 0)
    return std::unexpected(git_error("shadow branch"));
  git::Commit commit(reinterpret_cast<git_commit*>(obj.release()));
  git::Tree root;
  if (git_commit_tree(git::out_ptr(root), commit.get()) != 0) return std::unexpected(git_error("shadow tree"));
  std::size_t count = 0;
  for (std::size_t i = 0, n = git_tree_entrycount(root.get()); i < n; ++i) {
    const git_tree_entry* se = git_tree_entry_byindex(root.get(), i);
    if (git_tree_entry_type(se) != GIT_OBJECT_TREE) continue;
    git::Tree shard;
    if (git_tree_lookup(git::out_ptr(shard), repo, git_tree_entry_id(se)) != 0)
      return std::unexpected(git_error("shard tree"));
    for (std::size_t j = 0, m = git_tree_entrycount(shard.get()); j < m; ++j) {
      const git_tree_entry* de = git_tree_entry_byindex(shard.get(), j);
      if (git_tree_entry_type(de) != GIT_OBJECT_TREE) continue;
      git::Tree dir;
      if (git_tree_lookup(git::out_ptr(dir), repo, git_tree_entry_id(de)) != 0)
        return std::unexpected(git_error("checkpoint tree"));
      // A checkpoint.json directly in the directory counts as one, and numbered subtrees beside it
      // are not looked at.
      if (git_tree_entry_byname(dir.get(), "checkpoint.json")) {
        ++count;
        continue;
      }
      for (std::size_t k = 0, l = git_tree_entrycount(dir.get()); k < l; ++k) {
        const git_tree_entry* fe = git_tree_entry_byindex(dir.get(), k);
        if (git_tree_entry_type(fe) != GIT_OBJECT_TREE) continue;
        git::Tree filing;
        // A filing that cannot be read is left out of the count, whereas an unreadable shard or
        // checkpoint directory is an error.
        if (git_tree_lookup(git::out_ptr(filing), repo, git_tree_entry_id(fe)) != 0) continue;
        if (git_tree_entry_byname(filing.get(), "checkpoint.json")) ++count;
      }
    }
  }
  return count;
}

// Returns true only when the file held a different id from HEAD's current one. The first run, a
// blank file and a repository without commits all give false. No checkpoint is moved; the new id
// is just recorded for the next call.
Result<bool> migrate_shadow_if_needed(git_repository* repo) {
  git::init();
  const stdfs::path dir = stdfs::path(git_repository_path(repo)) / "zelk-sessions";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  git::Reference head;
  git::Object obj;
  // HEAD cannot be resolved on a branch without commits, so the function ends here and writes no
  // file.
  if (git_repository_head(git::out_ptr(head), repo) != 0) return false;
  if (git_reference_peel(git::out_ptr(obj), head.get(), GIT_OBJECT_COMMIT) != 0) return false;
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, git_object_id(obj.get()));
  const std::string short_id(hex, 7);
  const stdfs::path file = dir / "base_commit.txt";
  auto old = fs::read_file(file);
  bool changed = false;
  if (old) {
    std::string_view t = *old;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    // White space around the stored id is ignored here, so "abc1234" followed by a line break is
    // no change. The exact comparison below still fails for it, and the file is rewritten without
    // the break.
    changed = !t.empty() && t != short_id;
  }
  // Both hooks of a commit ask, and the pre-commit hook nearly always finds
  // what the last post-commit hook wrote: a file that says it already is
  // left as it stands.
  if (old && *old == short_id) return false;
  // Rewritten on every commit; a copy lost in a crash reads as a first run.
  fs::WriteOptions transient;
  transient.durable = false;
  CC_TRY(fs::write_bytes(file, short_id, transient));
  return changed;
}

}  // namespace zelk::shadow_branch
