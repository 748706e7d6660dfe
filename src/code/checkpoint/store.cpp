#include "code/checkpoint/store.hpp"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "code/checkpoint/checkpoint_text.hpp"
#include "zelk/git_loose.hpp"
#include "zelk/git_notes_tree.hpp"
#include "zelk/fs.hpp"
#include "zelk/crypto.hpp"
#include "zelk/git.hpp"
#include "zelk/thread_apart.hpp"

namespace zelk::checkpoint {

namespace stdfs = std::filesystem;

namespace {

// Owning handles for the libgit2 objects used here.
using Repo = git::Repository;
using git::Blob;
using git::Commit;
using git::Diff;
using git::Note;
using git::NoteIterator;
using git::Object;
using git::Reference;
using git::Revwalk;
using git::Signature;
using git::Tree;

const std::string kRef(kNotesRef);
// From this size on a note's blob is written by git::write_loose_blob.
constexpr std::size_t kOnePassNoteBytes = 64 * 1024;

Result<Signature> agent_signature() {
  git_signature* sig = nullptr;
  const std::string name(kAgentName);
  const std::string email(kAgentEmail);
  if (git_signature_now(&sig, name.c_str(), email.c_str()) < 0) return std::unexpected(git::last_error("signature"));
  return Signature(sig);
}

std::optional<git_oid> parse_oid(std::string_view hex) {
  if (hex.size() != GIT_OID_HEXSZ) return std::nullopt;
  git_oid oid;
  if (git_oid_fromstrn(&oid, hex.data(), hex.size()) < 0) return std::nullopt;
  return oid;
}

std::string oid_hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf);
}

// The annotated object's digits of a notes tree path ("ab/cdef..." gives
// "abcdef..."); one note has the same key at whatever depth it is filed.
std::string note_key(const char* path) {
  std::string key;
  for (const char* p = path; p && *p; ++p)
    if (*p != '/') key.push_back(*p);
  return key;
}

// The commit a revision names, peeled; nullopt when either step fails.
std::optional<git_oid> resolve_commit(git_repository* repo, std::string_view revision) {
  const std::string spec(revision);
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo, spec.c_str()) < 0) return std::nullopt;
  Object obj(raw);
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, obj.get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  Object commit(peeled);
  return *git_object_id(commit.get());
}

// HEAD peeled to a commit; nullopt for an unborn or broken HEAD.
std::optional<git_oid> head_commit(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) < 0) return std::nullopt;
  Reference head(raw);
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  Object commit(peeled);
  return *git_object_id(commit.get());
}

// A note's bytes as a checkpoint; the JSON reader refuses text that is not UTF-8.
std::optional<CheckpointData> parse_note_text(std::string_view text, const NodeFilter* keep) {
  auto parsed = keep ? parse_checkpoint(text, *keep) : parse_checkpoint(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The blob's own bytes as a checkpoint.
std::optional<CheckpointData> parse_blob(const git_blob* blob, const NodeFilter* keep = nullptr) {
  return parse_note_text(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)),
                                          static_cast<std::size_t>(git_blob_rawsize(blob))),
                         keep);
}

// The notes ref peeled to a commit whose tree can be read. libgit2's notes
// calls that take a ref name misbehave when the ref points at anything else
// (they crash or write over it), so every notes read starts here.
struct NotesTip {
  bool exists = false;  // the ref exists, usable or not
  Object commit;        // set when usable
  git_commit* get() const { return reinterpret_cast<git_commit*>(commit.get()); }
};

NotesTip notes_tip(git_repository* repo) {
  NotesTip tip;
  git_reference* ref_raw = nullptr;
  if (git_reference_lookup(&ref_raw, repo, kRef.c_str()) < 0) return tip;
  Reference ref(ref_raw);
  tip.exists = true;
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) < 0) return tip;
  Object commit(peeled);
  git_tree* tree = nullptr;
  if (git_commit_tree(&tree, reinterpret_cast<git_commit*>(commit.get())) < 0) return tip;
  git_tree_free(tree);
  tip.commit = std::move(commit);
  return tip;
}

std::optional<CheckpointData> read_note(git_repository* repo, git_commit* notes_commit, const git_oid& target) {
  git_note* raw = nullptr;
  if (git_note_commit_read(&raw, repo, notes_commit, &target) < 0) return std::nullopt;
  Note note(raw);
  // The note's message stops at the first NUL byte, so a blob holding a
  // checkpoint followed by a NUL and anything else would read as that
  // checkpoint here but as no checkpoint in a walk of the notes tree. The
  // blob's own bytes are read instead.
  git_blob* blob_raw = nullptr;
  if (git_blob_lookup(&blob_raw, repo, git_note_id(note.get())) < 0) return std::nullopt;
  Blob blob(blob_raw);
  return parse_blob(blob.get());
}

std::optional<CheckpointData> read_note(git_repository* repo, const git_oid& target) {
  NotesTip tip = notes_tip(repo);
  if (!tip.commit) return std::nullopt;
  return read_note(repo, tip.get(), target);
}

// The (annotated commit, checkpoint) pairs of the notes ref in iterator order.
// libgit2 does not move past an entry it cannot read, so the walk stops there.
std::vector<std::pair<git_oid, CheckpointData>> note_candidates(git_repository* repo) {
  std::vector<std::pair<git_oid, CheckpointData>> out;
  NotesTip tip = notes_tip(repo);
  if (!tip.commit) return out;
  git_note_iterator* raw = nullptr;
  if (git_note_commit_iterator_new(&raw, tip.get()) < 0) return out;
  NoteIterator it(raw);
  for (;;) {
    // libgit2 leaves the annotated id unset for a tree entry whose name is no
    // object id; such an entry stays zero and is skipped.
    git_oid note_id{};
    git_oid annotated{};
    if (git_note_next(&note_id, &annotated, it.get()) != 0) break;
    if (git_oid_is_zero(&annotated)) continue;
    if (auto cp = read_note(repo, tip.get(), annotated)) out.emplace_back(annotated, std::move(*cp));
  }
  return out;
}

Result<Tree> commit_tree(const git_commit* commit) {
  git_tree* tree = nullptr;
  if (git_commit_tree(&tree, commit) < 0) return std::unexpected(git::last_error("cannot read notes tree"));
  return Tree(tree);
}

}  // namespace

stdfs::path git_dir(const stdfs::path& dir) {
  git::init();
  stdfs::path out = dir / ".git";
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
    Repo repo(raw);
    if (const char* path = git_repository_path(repo.get())) out = path;
  }
  return out;
}

stdfs::path CheckpointStore::staging_path() const {
  return stdfs::path(git_repository_path(repo_)) / std::string(kStagingFileName);
}

// ---- lifetime -------------------------------------------------------------

CheckpointStore::CheckpointStore(git_repository* repo, bool owned) : repo_(repo), owned_(owned) { git::init(); }

CheckpointStore::CheckpointStore(git_repository* borrowed) : CheckpointStore(borrowed, false) {}

Result<CheckpointStore> CheckpointStore::open(const stdfs::path& path) {
  git::init();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, path.c_str(), 0, nullptr) < 0)
    return std::unexpected(git::last_error("cannot open repository at " + path.string()));
  return CheckpointStore(raw, true);
}

CheckpointStore::CheckpointStore(CheckpointStore&& other) noexcept
    : repo_(std::exchange(other.repo_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

CheckpointStore& CheckpointStore::operator=(CheckpointStore&& other) noexcept {
  if (this != &other) {
    release();
    repo_ = std::exchange(other.repo_, nullptr);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

CheckpointStore::~CheckpointStore() { release(); }

void CheckpointStore::release() {
  if (owned_ && repo_) git_repository_free(repo_);
  repo_ = nullptr;
  owned_ = false;
}

// ---- staging ---------------------------------------------------------------

stdfs::path CheckpointStore::staged_id_path() const {
  return stdfs::path(git_repository_path(repo_)) / std::string(kStagedIdFileName);
}

stdfs::path CheckpointStore::staged_blob_path() const {
  return stdfs::path(git_repository_path(repo_)) / std::string(kStagedBlobFileName);
}

namespace {

// What tells one staging file from another written at the same path: device,
// inode, size and both times to the nanosecond. A record rewritten in any way
// (every writer renames a new file into place) has another identity.
std::optional<std::string> file_identity(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto n = [](auto v) { return std::to_string(v); };
  return n(static_cast<unsigned long long>(st.st_dev)) + " " + n(static_cast<unsigned long long>(st.st_ino)) + " " +
         n(static_cast<long long>(st.st_size)) + " " + n(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
         n(static_cast<long>(st.st_mtim.tv_nsec)) + " " + n(static_cast<long long>(st.st_ctim.tv_sec)) + "." +
         n(static_cast<long>(st.st_ctim.tv_nsec));
}

// The stored text's opening up to the id's value, as the writer makes it.
std::string record_opening(std::string_view id) {
  CheckpointData head;
  head.id = std::string(id);
  std::string text;
  text_form::append_pretty(text, head);
  return text.substr(0, text.find(",\n  \"agent_id\"") + 1);  // the comma after the value too
}

// Whether the file begins with exactly these bytes.
bool begins_with(const stdfs::path& path, std::string_view opening) {
  auto fd = fs::open_for_reading(path);
  if (!fd) return false;
  std::string head(opening.size(), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return head == opening;
}

constexpr std::string_view kSideVersion = "v1 ";
// The blob's side file: "b1 <SHA-256 of the text>\n<blob id>".
constexpr std::string_view kBlobSideVersion = "b1 ";

// How the staging files are written. The record lives from the pre-commit
// hook to the post-commit hook of one commit, whose objects git itself does
// not flush: flushing it (some 10 ms for a large record) buys nothing the
// commit keeps. The rename still makes every reader see a whole record or
// none.
fs::WriteOptions staging_options() {
  fs::WriteOptions options;
  options.create_dirs = false;  // the git directory exists; nothing else is made
  options.durable = false;
  return options;
}

// The staging of a record: the old side files removed, the record written
// by `write`, then its id's side file.
Result<void> stage_written(const CheckpointStore& store, std::string_view id,
                           const std::function<Result<void>(const fs::WriteOptions&)>& write) {
  const fs::WriteOptions options = staging_options();
  // The old side files go first: a side file never names a record it was
  // not written with, whatever step fails.
  std::error_code ec;
  stdfs::remove(store.staged_id_path(), ec);
  stdfs::remove(store.staged_blob_path(), ec);
  if (auto written = write(options); !written) return written;
  // Only a convenience for readers after the id: without it they read the record.
  if (auto identity = file_identity(store.staging_path()))
    if (!fs::write_bytes(store.staged_id_path(), std::string(kSideVersion) + *identity + "\n" + std::string(id),
                         options))
      stdfs::remove(store.staged_id_path(), ec);
  return {};
}

}  // namespace

Result<void> CheckpointStore::stage_checkpoint(const CheckpointData& checkpoint) const {
  return stage_written(*this, checkpoint.id, [&](const fs::WriteOptions& options) -> Result<void> {
    // Written in pieces: the text of a large repository's record is never
    // whole in memory beside its nodes.
    try {
      return fs::write_pieces(
          staging_path(), [&](const fs::PieceWriter& put) { return text_form::write_pretty(checkpoint, put); },
          options);
    } catch (const std::exception& e) {
      return fail(std::string("cannot write checkpoint: ") + e.what());
    }
  });
}

Result<void> CheckpointStore::stage_text(std::string_view id, std::string_view text) const {
  return stage_written(*this, id,
                       [&](const fs::WriteOptions& options) { return fs::write_bytes(staging_path(), text, options); });
}

Result<std::optional<std::string>> CheckpointStore::staged_id() const {
  const stdfs::path record = staging_path();
  std::error_code ec;
  if (!stdfs::exists(record, ec)) return std::optional<std::string>{};
  // The side file: "v1 <identity of the record>\n<id>".
  if (auto side = fs::read_file(staged_id_path()); side && side->starts_with(kSideVersion)) {
    const auto nl = side->find('\n');
    const auto identity = file_identity(record);
    if (nl != std::string::npos && identity &&
        std::string_view(*side).substr(kSideVersion.size(), nl - kSideVersion.size()) == *identity) {
      std::string id = side->substr(nl + 1);
      if (begins_with(record, record_opening(id))) return std::optional<std::string>(std::move(id));
    }
  }
  auto staged = read_staged_record(NodeDetail::counted);
  if (!staged) return std::unexpected(staged.error());
  if (!*staged) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*staged)->checkpoint.id));
}

void CheckpointStore::drop_staged() const {
  std::error_code ec;
  stdfs::remove(staging_path(), ec);
  stdfs::remove(staged_id_path(), ec);
  stdfs::remove(staged_blob_path(), ec);
}

Result<std::optional<CheckpointData>> CheckpointStore::read_staged() const {
  auto staged = read_staged_record();
  if (!staged) return std::unexpected(staged.error());
  if (!*staged) return std::optional<CheckpointData>{};
  return std::optional<CheckpointData>(std::move((*staged)->checkpoint));
}

Result<std::optional<std::string>> CheckpointStore::read_staged_text() const {
  const stdfs::path path = staging_path();
  std::error_code ec;
  (void)stdfs::status(path, ec);
  if (ec) return std::optional<std::string>{};
  auto text = fs::read_file(path);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<StoredRecord>> CheckpointStore::read_staged_record(NodeDetail detail) const {
  auto text = read_staged_text();
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<StoredRecord>{};
  auto stored = read_stored(std::move(**text), detail);
  if (!stored) return std::unexpected(stored.error());
  return std::optional<StoredRecord>(std::move(*stored));
}

Result<void> CheckpointStore::commit_staged() const {
  auto staged = read_staged_record(NodeDetail::counted);
  if (!staged) return std::unexpected(staged.error());
  if (!*staged) return {};
  auto written = commit_staged(**staged);
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<std::string> CheckpointStore::commit_staged(const StoredRecord& staged, std::string_view blob) const {
  // Without a commit there is nothing to attach to: the record stays staged
  // rather than being dropped unwritten.
  auto head = head_commit(repo_);
  if (!head) return fail("no commit yet to attach the staged checkpoint to", Reason::no_commit);
  auto written = blob.empty() ? add_note_text(oid_hex(*head), staged.text) : add_note_blob(oid_hex(*head), blob);
  if (!written) return written;
  drop_staged();
  return written;
}

Result<void> CheckpointStore::commit_direct(const CheckpointData& checkpoint) const {
  auto head = head_commit(repo_);
  if (!head) return {};
  return add_note(oid_hex(*head), checkpoint);
}

Result<void> CheckpointStore::add_note(std::string_view commit_id, const CheckpointData& checkpoint) const {
  auto text = to_pretty_text(checkpoint);
  if (!text) return std::unexpected(text.error());
  auto blob = add_note_text(commit_id, *text);
  if (!blob) return std::unexpected(blob.error());
  return {};
}

Result<std::string> CheckpointStore::write_note_blob(std::string_view text) const {
  git_oid blob;
  // A large note (a big repository's record is megabytes) is deflated in one pass.
  if (auto fast = text.size() >= kOnePassNoteBytes ? git::write_loose_blob(repo_, text) : std::nullopt)
    blob = *fast;
  else if (git_blob_create_from_buffer(&blob, repo_, text.data(), text.size()) < 0)
    return std::unexpected(git::last_error("cannot write checkpoint note"));
  return oid_hex(blob);
}

Result<std::string> CheckpointStore::store_staged_blob() const {
  auto text = read_staged_text();
  if (!text) return std::unexpected(text.error());
  if (!*text) return fail("no staged checkpoint to store");
  auto ahead = store_blob_ahead(**text);
  if (!ahead) return std::unexpected(ahead.error());
  if (auto named = name_staged_blob(*ahead); !named) return std::unexpected(named.error());
  return std::move(ahead->blob);
}

Result<CheckpointStore::BlobAhead> CheckpointStore::store_blob_ahead(std::string_view text) const {
  auto blob = write_note_blob(text);
  if (!blob) return std::unexpected(blob.error());
  return BlobAhead{std::move(*blob), crypto::sha256_hex(text)};
}

Result<void> CheckpointStore::name_staged_blob(const BlobAhead& ahead) const {
  // The side file is named by the digest of the text it was made from, so
  // whatever happens to the staging file meanwhile (a newer record, a hand
  // edit) it names no blob for any other text. Read by this commit's
  // post-commit hook only: not flushed.
  return fs::write_bytes(staged_blob_path(), std::string(kBlobSideVersion) + ahead.digest + "\n" + ahead.blob,
                         staging_options());
}

std::optional<std::string> CheckpointStore::staged_blob_for(std::string_view text) const {
  auto side = fs::read_file(staged_blob_path());
  if (!side || !side->starts_with(kBlobSideVersion)) return std::nullopt;
  const std::string_view rest = std::string_view(*side).substr(kBlobSideVersion.size());
  const auto nl = rest.find('\n');
  if (nl == std::string_view::npos || rest.substr(0, nl) != crypto::sha256_hex(text)) return std::nullopt;
  const std::string_view hex = rest.substr(nl + 1);
  const auto oid = parse_oid(hex);
  if (!oid || hex.size() != GIT_OID_HEXSZ) return std::nullopt;
  git::Odb odb;
  if (git_repository_odb(git::out_ptr(odb), repo_) != 0) return std::nullopt;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb.get(), &*oid) != 0) return std::nullopt;
  if (type != GIT_OBJECT_BLOB || size != text.size()) return std::nullopt;
  return oid_hex(*oid);
}

Result<std::string> CheckpointStore::add_note_text(std::string_view commit_id, std::string_view text) const {
  return add_note_written(commit_id, [&] { return write_note_blob(text); });
}

Result<std::string> CheckpointStore::add_note_blob(std::string_view commit_id, std::string_view blob) const {
  return add_note_written(commit_id, [&]() -> Result<std::string> { return std::string(blob); });
}

Result<std::string> CheckpointStore::add_note_written(std::string_view commit_id,
                                                      const std::function<Result<std::string>()>& blob_of) const {
  auto oid = parse_oid(commit_id);
  if (!oid) return fail("not a full commit id: " + std::string(commit_id));
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo_, &*oid) < 0) return std::unexpected(git::last_error("no commit " + std::string(commit_id)));
  Commit commit(raw);
  if (NotesTip tip = notes_tip(repo_); tip.exists && !tip.commit)
    return fail(std::string(kNotesRef) + " does not point at a readable commit", Reason::git);
  auto sig = agent_signature();
  if (!sig) return std::unexpected(sig.error());
  auto hex = blob_of();
  if (!hex) return hex;
  const auto blob = parse_oid(*hex);
  if (!blob) return fail("not a blob id: " + *hex);
  // libgit2's own note writer never fans the tree out, so every note would
  // rewrite one root tree holding all of them.
  if (auto w = git::notes_tree::write(repo_, kNotesRef, *oid, &*blob, sig->get()); !w) return std::unexpected(w.error());
  return hex;
}

// ---- uniting ------------------------------------------------------------------

namespace {

std::string blob_text(git_repository* repo, std::string_view hex) {
  auto oid = parse_oid(hex);
  if (!oid) return {};
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &*oid) < 0) return {};
  Blob blob(raw);
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

// The blob id of the text the two note blobs unite to: one of the two when
// it is that one's text, else a new blob.
Result<std::string> united_blob(git_repository* repo, const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return ours;
  const std::string a = blob_text(repo, ours), b = blob_text(repo, theirs);
  const std::string united = unite_note_texts(a, b);
  if (united == a) return ours;
  if (united == b) return theirs;
  git_oid id;
  if (git_blob_create_from_buffer(&id, repo, united.data(), united.size()) < 0)
    return std::unexpected(git::last_error("cannot write the united note"));
  return oid_hex(id);
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto nl = text.find('\n', pos);
    const auto end = nl == std::string_view::npos ? text.size() : nl;
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string unite_note_texts(std::string_view ours, std::string_view theirs) {
  if (ours == theirs) return std::string(ours);
  auto a = parse_checkpoint(ours);
  auto b = parse_checkpoint(theirs);
  if (a && b) return std::string(normalized_ms(*b) > normalized_ms(*a) ? theirs : ours);
  if (ours.empty()) return std::string(theirs);
  std::string out(ours);
  std::unordered_set<std::string_view> have;
  for (auto line : text_lines(ours)) have.insert(line);
  for (auto line : text_lines(theirs)) {
    if (!have.insert(line).second) continue;
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(line).push_back('\n');
  }
  return out;
}

Result<std::size_t> CheckpointStore::carry_notes(
    const std::vector<std::pair<std::string, std::string>>& rewritten) const {
  NotesTip tip = notes_tip(repo_);
  if (!tip.commit) {
    if (tip.exists) return fail(std::string(kNotesRef) + " does not point at a readable commit", Reason::git);
    return std::size_t{0};  // no notes to carry
  }
  auto tree = commit_tree(tip.get());
  if (!tree) return std::unexpected(tree.error());
  auto notes = git::notes_tree::read_all(repo_, tree->get());
  if (!notes) return std::unexpected(notes.error());
  // The text each new commit ends up with, in the order the pairs name them.
  std::map<std::string, std::string> wanted;
  std::vector<std::string> order;
  for (const auto& [old_id, new_id] : rewritten) {
    if (!parse_oid(old_id) || !parse_oid(new_id)) return fail("not a pair of full commit ids: " + old_id + " " + new_id);
    const auto old_note = notes->find(old_id);
    if (old_note == notes->end() || old_id == new_id) continue;
    auto [slot, fresh] = wanted.try_emplace(new_id);
    if (fresh) {
      order.push_back(new_id);
      const auto own = notes->find(new_id);
      if (own == notes->end()) {
        slot->second = old_note->second;
        continue;
      }
      slot->second = own->second;
    }
    auto united = united_blob(repo_, slot->second, old_note->second);
    if (!united) return std::unexpected(united.error());
    slot->second = *united;
  }
  std::vector<git::notes_tree::Change> changes;
  for (const auto& id : order) {
    const auto own = notes->find(id);
    if (own != notes->end() && own->second == wanted[id]) continue;
    git_commit* raw = nullptr;
    auto oid = parse_oid(id);
    if (git_commit_lookup(&raw, repo_, &*oid) < 0) return std::unexpected(git::last_error("no commit " + id));
    git_commit_free(raw);
    changes.push_back({id, wanted[id]});
  }
  if (changes.empty()) return std::size_t{0};
  auto sig = agent_signature();
  if (!sig) return std::unexpected(sig.error());
  if (auto w = git::notes_tree::write_many(repo_, kNotesRef, changes, sig->get(), nullptr,
                                      "Notes carried to rewritten commits by zelk\n");
      !w)
    return std::unexpected(w.error());
  return changes.size();
}

Result<Union> CheckpointStore::unite_notes(std::string_view incoming) const {
  auto theirs = parse_oid(incoming);
  if (!theirs) return fail("not a full commit id: " + std::string(incoming));
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo_, &*theirs) < 0)
    return std::unexpected(git::last_error("no notes commit " + std::string(incoming)));
  Commit their_commit(raw);
  NotesTip tip = notes_tip(repo_);
  if (tip.exists && !tip.commit) return fail(std::string(kNotesRef) + " does not point at a readable commit", Reason::git);
  if (!tip.commit) {
    git_reference* made = nullptr;
    if (git_reference_create(&made, repo_, kRef.c_str(), &*theirs, 0, "zelk: notes from a remote") < 0)
      return std::unexpected(git::last_error("cannot create " + kRef));
    git_reference_free(made);
    return Union::FastForward;
  }
  const git_oid ours = *git_object_id(tip.commit.get());
  if (git_oid_equal(&ours, &*theirs) || git_graph_descendant_of(repo_, &ours, &*theirs) == 1) return Union::Unchanged;
  if (git_graph_descendant_of(repo_, &*theirs, &ours) == 1) {
    git_reference* moved = nullptr;
    if (git_reference_create_matching(&moved, repo_, kRef.c_str(), &*theirs, 1, &ours, "zelk: notes from a remote") < 0)
      return std::unexpected(git::last_error("cannot move " + kRef));
    git_reference_free(moved);
    return Union::FastForward;
  }
  auto our_tree = commit_tree(tip.get());
  if (!our_tree) return std::unexpected(our_tree.error());
  auto their_tree = commit_tree(their_commit.get());
  if (!their_tree) return std::unexpected(their_tree.error());
  auto our_notes = git::notes_tree::read_all(repo_, our_tree->get());
  if (!our_notes) return std::unexpected(our_notes.error());
  auto their_notes = git::notes_tree::read_all(repo_, their_tree->get());
  if (!their_notes) return std::unexpected(their_notes.error());
  std::vector<git::notes_tree::Change> changes;
  for (const auto& [target, blob] : *their_notes) {
    const auto mine = our_notes->find(target);
    if (mine == our_notes->end()) {
      changes.push_back({target, blob});
      continue;
    }
    auto united = united_blob(repo_, mine->second, blob);
    if (!united) return std::unexpected(united.error());
    if (*united != mine->second) changes.push_back({target, *united});
  }
  auto sig = agent_signature();
  if (!sig) return std::unexpected(sig.error());
  if (auto w = git::notes_tree::write_many(repo_, kNotesRef, changes, sig->get(), &*theirs,
                                      "Notes united with a remote's by zelk\n");
      !w)
    return std::unexpected(w.error());
  return Union::Merged;
}

// ---- single lookups ----------------------------------------------------------

std::optional<CheckpointData> CheckpointStore::note_checkpoint(std::string_view commit_id) const {
  auto oid = parse_oid(commit_id);
  if (!oid) return std::nullopt;
  return read_note(repo_, *oid);
}

std::optional<CheckpointData> CheckpointStore::checkpoint_for_commit(std::string_view revision) const {
  auto target = resolve_commit(repo_, revision);
  if (!target) return std::nullopt;
  return read_note(repo_, *target);
}

std::optional<CheckpointData> CheckpointStore::get_checkpoint_for_commit(std::string_view revision) const {
  auto target = resolve_commit(repo_, revision);
  if (!target) return std::nullopt;
  if (auto own = read_note(repo_, *target)) return own;

  auto candidates = note_candidates(repo_);
  constexpr std::size_t kFar = std::numeric_limits<std::size_t>::max();
  auto ahead_of = [&](const git_oid& local, const git_oid& upstream) -> std::size_t {
    std::size_t ahead = 0;
    std::size_t behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo_, &local, &upstream) < 0) return kFar;
    return ahead;
  };

  // Later commits that contain the target come first, whatever the distances.
  const CheckpointData* best = nullptr;
  std::size_t best_distance = kFar;
  for (const auto& [id, cp] : candidates) {
    if (git_oid_equal(&id, &*target)) return cp;
    if (git_graph_descendant_of(repo_, &id, &*target) != 1) continue;
    const std::size_t distance = ahead_of(id, *target);
    if (!best || distance < best_distance) {
      best = &cp;
      best_distance = distance;
    }
  }
  if (best) return *best;

  for (const auto& [id, cp] : candidates) {
    if (git_graph_descendant_of(repo_, &*target, &id) != 1) continue;
    const std::size_t distance = ahead_of(*target, id);
    if (!best || distance < best_distance) {
      best = &cp;
      best_distance = distance;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

// ---- listings ---------------------------------------------------------------

std::size_t CheckpointStore::count() const {
  NotesTip tip = notes_tip(repo_);
  if (!tip.commit) return 0;
  git_note_iterator* raw = nullptr;
  if (git_note_commit_iterator_new(&raw, tip.get()) < 0) return 0;
  NoteIterator it(raw);
  std::size_t n = 0;
  for (;;) {
    git_oid note_id{};
    git_oid annotated{};
    const int rc = git_note_next(&note_id, &annotated, it.get());
    if (rc == GIT_ITEROVER) break;
    ++n;
    // An entry libgit2 cannot read is counted once; the iterator stays on it,
    // so there is nothing after it to reach.
    if (rc < 0) break;
  }
  return n;
}

Result<std::vector<CheckpointData>> CheckpointStore::get_all_checkpoints() const {
  std::vector<CheckpointData> out;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo_, kRef.c_str()) < 0) return out;
  Reference ref(raw);
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) < 0)
    return std::unexpected(git::last_error("cannot read notes ref"));
  Object commit(peeled);
  auto tree = commit_tree(reinterpret_cast<const git_commit*>(commit.get()));
  if (!tree) return std::unexpected(tree.error());
  if (auto walked = walk_notes_tree(repo_, tree->get(), out); !walked) return std::unexpected(walked.error());
  sort_newest_first(out);
  return out;
}

Result<void> CheckpointStore::walk_notes_tree(git_repository* repo, const git_tree* tree,
                                              std::vector<CheckpointData>& out) {
  // Depth first in stored order, each subtree walked where its entry stands.
  // The stack lives on the heap: a notes ref can come from anyone who pushes
  // to the repository, and its trees may nest far deeper than any fan-out.
  struct Frame {
    Tree owned;  // empty for the caller's tree
    const git_tree* tree;
    std::size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{Tree(), tree, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == git_tree_entrycount(top.tree)) {
      stack.pop_back();
      continue;
    }
    const git_tree_entry* entry = git_tree_entry_byindex(top.tree, top.next++);
    switch (git_tree_entry_type(entry)) {
      case GIT_OBJECT_TREE: {
        git_tree* raw = nullptr;
        if (git_tree_lookup(&raw, repo, git_tree_entry_id(entry)) < 0)
          return std::unexpected(git::last_error("cannot read notes subtree"));
        Tree sub(raw);
        const git_tree* view = sub.get();
        stack.push_back(Frame{std::move(sub), view, 0});  // `top` is not used after this
        break;
      }
      case GIT_OBJECT_BLOB: {
        git_blob* raw = nullptr;
        if (git_blob_lookup(&raw, repo, git_tree_entry_id(entry)) < 0)
          return std::unexpected(git::last_error("cannot read note"));
        Blob blob(raw);
        if (auto cp = parse_blob(blob.get()))
          out.push_back(std::move(*cp));
        break;
      }
      default:
        break;
    }
  }
  return {};
}

Result<std::vector<CheckpointData>> CheckpointStore::latest_checkpoints(std::size_t n) const {
  return latest_checkpoints(n, NoteReader{{}, [](const NoteBlob& blob) { return blob.read(); }});
}

namespace {

// The note blobs one notes commit wrote that are still in the notes tree, in
// the order of its diff, and whether it wrote any.
struct NotesWrite {
  std::vector<git_oid> blobs;
  bool wrote = false;
};

// From this size on a note is read as it inflates, in pieces, when it can be: the whole
// inflated text beside the record read from it would take as much again as the record.
constexpr std::size_t kPiecewiseNoteBytes = std::size_t{16} << 20;

// The note's checkpoint, read in pieces from libgit2's stream of the object (which, like
// the one-pass readers, does not hash the object again); nullopt when it is smaller than
// that, cannot be streamed (a packed object), does not come whole, or is not in the
// writer's own form: the caller then reads it whole.
std::optional<CheckpointData> read_blob_in_pieces(git_repository* repo, const git_oid& id, const NodeFilter* keep) {
  git_odb* raw = nullptr;
  if (git_repository_odb(&raw, repo) != 0) return std::nullopt;
  const git::Odb odb(raw);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb.get(), &id) != 0 || type != GIT_OBJECT_BLOB || size < kPiecewiseNoteBytes) {
    git_error_clear();
    return std::nullopt;
  }
  git_odb_stream* opened = nullptr;
  if (git_odb_open_rstream(&opened, &size, &type, odb.get(), &id) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  const git::OdbStream stream(opened);
  if (type != GIT_OBJECT_BLOB) return std::nullopt;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::size_t got = 0;
  bool failed = false;
  const text_form::Pieces more = [&](std::string& buf) {
    if (failed || got >= size) return false;
    const std::size_t before = buf.size();
    const std::size_t want = std::min(kPiece, size - got);
    std::size_t put = 0;
    buf.resize_and_overwrite(before + want, [&](char* out, std::size_t) {
      while (put < want) {
        const int n = git_odb_stream_read(stream.get(), out + before + put, want - put);
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
      }
      return before + put;
    });
    got += put;
    if (put < want) failed = true;
    return put > 0;
  };
  auto read = text_form::read_pretty_pieces(more, size, keep);
  // Only a read of the whole object, and nothing past it, stands.
  char past = 0;
  if (failed || got != size || git_odb_stream_read(stream.get(), &past, 1) > 0) {
    git_error_clear();
    return std::nullopt;
  }
  return read;
}

std::optional<CheckpointData> read_blob(git_repository* repo, const git_oid& id, const NodeFilter* keep) {
  // Most of a read of a large note is its inflate; a loose or packed note inflates in one
  // pass (each step of its delta chain).
  if (auto local = git::local_blob_bytes(repo, id)) return parse_note_text(local->bytes(), keep);
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &id) < 0) return std::nullopt;
  Blob blob(raw);
  return parse_blob(blob.get(), keep);
}

}  // namespace

NoteBlob::NoteBlob(git_repository* repo, const git_oid& oid) : repo_(repo), oid_(&oid), id_(oid_hex(oid)) {}

std::optional<CheckpointData> NoteBlob::read() const { return read_blob(repo_, *oid_, nullptr); }

std::optional<CheckpointData> NoteBlob::read(const NodeFilter& keep) const { return read_blob(repo_, *oid_, &keep); }

std::optional<CheckpointData> NoteBlob::read_in_pieces() const {
  if (auto pieces = read_blob_in_pieces(repo_, *oid_, nullptr)) return pieces;
  return read();
}

namespace {

// The checkpoint of each blob as `reader` gives it (nullopt for one that
// cannot be read or is no checkpoint), in the order given. The blobs it knows
// already are answered first, here; the others are read on threads of their
// own, each with its own handle on the repository: inflating and reading a
// note of a large repository takes milliseconds, and a walk reads dozens.
// Threads are only started for notes that are read: on a busy machine they
// cost more than answering a few dozen known ones.
std::vector<std::optional<CheckpointData>> read_blobs(git_repository* repo, const std::vector<git_oid>& ids,
                                                      const NoteReader& reader) {
  std::vector<std::optional<CheckpointData>> out(ids.size());
  std::vector<char> done(ids.size(), 0);
  std::size_t unknown = ids.size();
  if (reader.known)
    for (std::size_t i = 0; i < ids.size(); ++i)
      if ((out[i] = reader.known(oid_hex(ids[i])))) {
        done[i] = 1;
        --unknown;
      }
  const auto& read = reader.read;
  const std::size_t threads = std::min<std::size_t>({unknown, std::max(1u, std::thread::hardware_concurrency()), 8});
  const char* path = git_repository_path(repo);
  if (threads > 1 && path) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      git_repository* own_raw = nullptr;
      if (git_repository_open(&own_raw, path) < 0) return;
      Repo own(own_raw);
      for (std::size_t i = next++; i < ids.size(); i = next++) {
        if (done[i]) continue;
        out[i] = read(NoteBlob(own.get(), ids[i]));
        done[i] = 1;
      }
    };
    std::vector<std::thread> pool;
    try {
      for (std::size_t t = 0; t < threads; ++t) zelk::threads::apart_into(pool, work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the rest is read below.
    }
    for (std::thread& t : pool) t.join();
  }
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!done[i]) out[i] = read(NoteBlob(repo, ids[i]));
  return out;
}

}  // namespace

Result<std::vector<CheckpointData>> CheckpointStore::latest_checkpoints(std::size_t n, const NoteReader& reader) const {
  if (n == 0) return std::vector<CheckpointData>{};

  std::vector<CheckpointData> result;
  std::unordered_set<std::string> seen;
  git_commit* current_raw = nullptr;
  {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo_, kRef.c_str()) == 0) {
      Reference ref(raw);
      git_object* peeled = nullptr;
      if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) < 0)
        return std::unexpected(git::last_error("cannot read notes ref"));
      current_raw = reinterpret_cast<git_commit*>(peeled);
    }
  }
  // After this many notes commits in a row whose writes were all seen
  // already the walk gives up; old history rarely holds anything else.
  constexpr std::size_t kMissLimit = 128;
  Commit current(current_raw);
  std::size_t misses = 0;
  // Notes a later commit removed, and notes a later commit wrote: an older
  // write of a removed note is no longer in the notes tree.
  std::unordered_set<std::string> removed, written;
  bool ended = false;
  while (current && !ended) {
    // The notes commits that may give the checkpoints still wanted are found
    // first (which blobs each wrote needs no blob read), then their blobs are
    // read together.
    const std::size_t wanted = n - result.size();
    std::vector<NotesWrite> run;
    std::size_t planned = 0;
    while (current && planned < wanted) {
      git_tree* tree_raw = nullptr;
      if (git_commit_tree(&tree_raw, current.get()) < 0) {
        ended = true;
        break;
      }
      Tree tree(tree_raw);

      Commit parent;
      Tree parent_tree;
      if (git_commit_parentcount(current.get()) > 0) {
        git_commit* p = nullptr;
        if (git_commit_parent(&p, current.get(), 0) == 0) {
          parent.reset(p);
          git_tree* pt = nullptr;
          if (git_commit_tree(&pt, parent.get()) == 0) parent_tree.reset(pt);
        }
      }

      git_diff* diff_raw = nullptr;
      if (git_diff_tree_to_tree(&diff_raw, repo_, parent_tree.get(), tree.get(), nullptr) < 0) {
        ended = true;
        break;
      }
      Diff diff(diff_raw);

      // When a write fans the tree out (or folds it back), notes move to new
      // paths unchanged: a note deleted at one path and added with the same blob
      // at another was not written by this commit.
      std::unordered_set<std::string> moved_from, added;
      const std::size_t deltas = git_diff_num_deltas(diff.get());
      for (std::size_t i = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (delta->status == GIT_DELTA_DELETED)
          moved_from.insert(note_key(delta->old_file.path) + oid_hex(delta->old_file.id));
        else if (delta->status == GIT_DELTA_ADDED)
          added.insert(note_key(delta->new_file.path));
      }
      NotesWrite w;
      for (std::size_t i = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (delta->status == GIT_DELTA_DELETED) {
          const std::string key = note_key(delta->old_file.path);
          // Deleted at one path and added at another is a move, not a removal.
          if (!added.contains(key) && !written.contains(key)) removed.insert(key);
          continue;
        }
        if (delta->status != GIT_DELTA_ADDED && delta->status != GIT_DELTA_MODIFIED) continue;
        const std::string key = note_key(delta->new_file.path);
        if (delta->status == GIT_DELTA_ADDED && moved_from.contains(key + oid_hex(delta->new_file.id))) continue;
        if (removed.contains(key)) continue;
        written.insert(key);
        w.wrote = true;  // the commit wrote a note that is still there, readable or not
        w.blobs.push_back(delta->new_file.id);
      }
      planned += w.blobs.size();
      run.push_back(std::move(w));
      // The parent was read above; without one the history ends here.
      current = std::move(parent);
    }

    std::vector<git_oid> ids;
    for (const NotesWrite& w : run) ids.insert(ids.end(), w.blobs.begin(), w.blobs.end());
    std::vector<std::optional<CheckpointData>> parsed = read_blobs(repo_, ids, reader);
    std::size_t at = 0;
    for (const NotesWrite& w : run) {
      std::vector<CheckpointData> batch;
      for (std::size_t b = 0; b < w.blobs.size(); ++b, ++at)
        if (parsed[at]) batch.push_back(std::move(*parsed[at]));
      sort_newest_first(batch);

      bool appended = false;
      for (auto& cp : batch) {
        if (!seen.insert(cp.id).second) continue;
        result.push_back(std::move(cp));
        appended = true;
        if (result.size() == n) return result;
      }
      // A commit that only removed or moved notes (a compaction), or wrote
      // notes removed since, is passed over without counting against the walk.
      if (appended) misses = 0;
      else if (w.wrote) ++misses;
      if (misses >= kMissLimit) return result;
    }
  }
  // What the recent notes history does not give is not searched for among
  // every note: that would make each read cost the whole history.
  return result;
}

Result<std::optional<CheckpointData>> CheckpointStore::latest_checkpoint() const {
  auto latest = latest_checkpoints(1);
  if (!latest) return std::unexpected(latest.error());
  if (latest->empty()) return std::optional<CheckpointData>{};
  return std::optional<CheckpointData>(std::move(latest->front()));
}

// ---- compaction ---------------------------------------------------------------

Result<std::size_t> CheckpointStore::compact_history(std::size_t keep) const {
  auto all = get_all_checkpoints();
  if (!all) return std::unexpected(all.error());
  if (all->size() <= keep) return std::size_t{0};

  // A note goes when the checkpoint it holds is one of the doomed ones,
  // compared by exact id. An id that is also among the kept checkpoints names
  // a kept checkpoint, so its notes stay.
  std::unordered_set<std::string> kept;
  for (std::size_t i = 0; i < keep; ++i) kept.insert((*all)[i].id);
  std::unordered_set<std::string> doomed;
  for (std::size_t i = keep; i < all->size(); ++i)
    if (!kept.contains((*all)[i].id)) doomed.insert((*all)[i].id);

  {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo_, kRef.c_str()) < 0) return std::size_t{0};
    git_reference_free(raw);
  }
  auto sig = agent_signature();
  if (!sig) return std::unexpected(sig.error());

  git_revwalk* walk_raw = nullptr;
  if (git_revwalk_new(&walk_raw, repo_) < 0) return std::unexpected(git::last_error("cannot walk history"));
  Revwalk walk(walk_raw);
  if (git_revwalk_push_head(walk.get()) < 0) return std::unexpected(git::last_error("cannot walk history from HEAD"));

  // Only recent history is searched, so a compaction stays cheap.
  constexpr int kSearchDepth = 200;
  std::size_t removed = 0;
  for (int i = 0; i < kSearchDepth; ++i) {
    git_oid id;
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;
    auto cp = read_note(repo_, id);
    if (!cp || !doomed.contains(cp->id)) continue;
    // A removal libgit2 refuses (a locked ref, a concurrent writer) leaves the
    // note in place and is not counted.
    if (git::notes_tree::write(repo_, kNotesRef, id, nullptr, sig->get())) ++removed;
  }
  return removed;
}

}  // namespace zelk::checkpoint
