#include "zelk/git.hpp"
#include "zelk/git_loose.hpp"
#include "zelk_test/support.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

class PlatformGit : public ::testing::Test {
 protected:
  void SetUp() override { zelk::git::init(); }
  zelk_test::TempDir tmp_{"zelk-git"};
  const stdfs::path& dir_ = tmp_.path();
};

TEST_F(PlatformGit, HandlesOwnWhatTheyAreGivenAndOutPtrFillsThem) {
  zelk::git::init();  // a second call is harmless
  zelk::git::Repository repo;
  ASSERT_EQ(git_repository_init(zelk::git::out_ptr(repo), dir_.c_str(), 0), 0);
  ASSERT_TRUE(repo);
  zelk::git::Config cfg;
  ASSERT_EQ(git_repository_config(zelk::git::out_ptr(cfg), repo.get()), 0);
  EXPECT_TRUE(cfg);
  // Filling an occupied handle releases the old object and keeps the new one.
  ASSERT_EQ(git_repository_open(zelk::git::out_ptr(repo), dir_.c_str()), 0);
  EXPECT_TRUE(repo);
  EXPECT_NE(repo.get(), nullptr);
  zelk::git::Revwalk walk;
  ASSERT_EQ(git_revwalk_new(zelk::git::out_ptr(walk), repo.get()), 0);
  walk.reset();
  EXPECT_FALSE(walk);
}

TEST_F(PlatformGit, LastErrorCarriesTheLibraryMessageOrTheFallback) {
  git_error_clear();
  EXPECT_EQ(zelk::git::last_error_message(), std::nullopt);
  EXPECT_EQ(zelk::git::last_error_text("fallback"), "fallback");
  zelk::Error none = zelk::git::last_error("nothing to say");
  EXPECT_EQ(none.message, "nothing to say");
  EXPECT_EQ(none.reason, zelk::Reason::git);

  zelk::git::Repository repo;
  ASSERT_LT(git_repository_open_ext(zelk::git::out_ptr(repo), (dir_ / "missing").c_str(),
                                    GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr),
            0);
  EXPECT_FALSE(repo);
  auto message = zelk::git::last_error_message();
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->empty());
  zelk::Error e = zelk::git::last_error("unused", zelk::Reason::revision);
  EXPECT_EQ(e.message, *message);
  EXPECT_EQ(e.reason, zelk::Reason::revision);
}

#if ZELK_GIT_DEFER_CA_BUNDLE
// `init` leaves libgit2's TLS set-up and its CA bundle to `prepare_network`, which runs the one
// and loads the other; a bundle asked for outside them is parsed at once, so a file that is not
// one fails there and then.
TEST_F(PlatformGit, TheCaBundleWaitsForTheFirstNetworkUseAndOtherLoadsParse) {
  EXPECT_EQ(zelk::git::deferred_ca_bundle(), "") << "TLS was set up before any network use";
  ASSERT_TRUE(zelk::git::prepare_network());
  EXPECT_TRUE(zelk::git::prepare_network());  // once is enough; later calls keep the result
  const std::string bundle = zelk::git::deferred_ca_bundle();
  ASSERT_FALSE(bundle.empty()) << "libgit2 asked for no CA bundle while it was set up";
  EXPECT_TRUE(stdfs::is_regular_file(bundle)) << bundle;

  const stdfs::path not_pem = dir_ / "not-a-bundle.crt";
  { std::ofstream(not_pem) << "no certificate here\n"; }
  EXPECT_NE(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, not_pem.c_str(), nullptr), 0);
  EXPECT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, bundle.c_str(), nullptr), 0);
}

// libgit2's Kerberos functions reach libgssapi_krb5 through platform/git's own definitions, which
// open the library on first call; the name type they hand over must be the library's own.
struct GssOid {
  std::uint32_t length;
  void* elements;
};
extern "C" GssOid* GSS_C_NT_HOSTBASED_SERVICE;
extern "C" std::uint32_t gss_indicate_mechs(std::uint32_t* minor, void** mechs);
extern "C" std::uint32_t gss_release_oid_set(std::uint32_t* minor, void** set);

TEST(PlatformGitKerberos, CallsReachTheLibraryAndTheNameTypeIsItsOwn) {
  void* lib = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) GTEST_SKIP() << "no Kerberos library on this machine";
  auto* theirs = static_cast<GssOid**>(::dlsym(lib, "GSS_C_NT_HOSTBASED_SERVICE"));
  ASSERT_NE(theirs, nullptr);
  ASSERT_EQ(GSS_C_NT_HOSTBASED_SERVICE->length, (*theirs)->length);
  EXPECT_EQ(std::memcmp(GSS_C_NT_HOSTBASED_SERVICE->elements, (*theirs)->elements, (*theirs)->length), 0);

  std::uint32_t minor = 0;
  void* mechs = nullptr;
  ASSERT_EQ(gss_indicate_mechs(&minor, &mechs), 0u);  // GSS_S_COMPLETE, from the library itself
  ASSERT_NE(mechs, nullptr);
  EXPECT_EQ(gss_release_oid_set(&minor, &mechs), 0u);
}
#endif

}  // namespace

namespace {

using zelk::git::ChangeStatus;

// Path and status of each change, sorted, for comparing with git's own listing.
std::vector<std::string> listed(const std::vector<zelk::git::Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) {
    const char* tag = c.status == ChangeStatus::added      ? "A"
                      : c.status == ChangeStatus::deleted  ? "D"
                      : c.status == ChangeStatus::modified ? "M"
                                                           : "?";
    out.push_back(std::string(tag) + " " + c.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> git_listing(const stdfs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> out;
  std::string text = zelk_test::git(dir, std::move(args)).out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (auto tab = line.find('\t'); tab != std::string::npos) line[tab] = ' ';
    if (!line.empty()) out.push_back(line);
    start = nl + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(PlatformGit, OpenFindsTheRepositoryAsAskedAndNamesItsDirectories) {
  const std::string head = zelk_test::init_repo_with_commit(dir_);
  stdfs::create_directories(dir_ / "sub" / "deeper");

  auto exact = zelk::git::open(dir_);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(zelk::git::workdir(exact->get()), dir_ / "");
  EXPECT_EQ(zelk::git::git_dir(exact->get()), dir_ / ".git" / "");
  EXPECT_FALSE(zelk::git::is_bare(exact->get()));

  auto not_exact = zelk::git::open(dir_ / "sub" / "deeper");
  ASSERT_FALSE(not_exact);
  EXPECT_EQ(not_exact.error().reason, zelk::Reason::git);
  EXPECT_FALSE(not_exact.error().message.empty());
  auto upwards = zelk::git::open(dir_ / "sub" / "deeper", zelk::git::Search::upwards);
  ASSERT_TRUE(upwards) << upwards.error().message;
  EXPECT_EQ(zelk::git::workdir(upwards->get()), dir_ / "");

  auto id = zelk::git::head_commit(exact->get());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->hex(), head);
  auto when = zelk::git::head_commit_time(exact->get());
  ASSERT_TRUE(when);
  EXPECT_EQ(std::to_string(*when), zelk_test::chomp(zelk_test::git(dir_, {"log", "-1", "--format=%ct"}).out));
  EXPECT_EQ(zelk::git::head_shorthand(exact->get()),
            zelk_test::chomp(zelk_test::git(dir_, {"rev-parse", "--abbrev-ref", "HEAD"}).out));
  EXPECT_FALSE(zelk::git::head_detached(exact->get()));

  zelk_test::git(dir_, {"config", "remote.origin.url", "https://example.invalid/r.git"});
  EXPECT_EQ(zelk::git::config_string(exact->get(), "remote.origin.url"), "https://example.invalid/r.git");
  EXPECT_EQ(zelk::git::config_string(exact->get(), "remote.nowhere.url"), std::nullopt);
}

TEST_F(PlatformGit, StagedAndDirtyChangesMatchWhatGitLists) {
  zelk_test::init_repo_with_commit(dir_);
  zelk_test::write_text(dir_ / "a.txt", "a\n");
  zelk_test::write_text(dir_ / "gone.txt", "gone\n");
  zelk_test::git(dir_, {"add", "a.txt", "gone.txt"});
  zelk_test::git(dir_, {"commit", "-q", "-m", "second"});
  // Staged: a new file, a modified one and a deletion; then more edits left unstaged.
  zelk_test::write_text(dir_ / "new.txt", "new\n");
  zelk_test::write_text(dir_ / "a.txt", "a2\n");
  zelk_test::git(dir_, {"add", "new.txt", "a.txt"});
  zelk_test::git(dir_, {"rm", "-q", "gone.txt"});
  zelk_test::write_text(dir_ / "README.md", "changed\n");
  zelk_test::write_text(dir_ / "untracked.txt", "u\n");

  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  auto staged = zelk::git::staged_changes(repo->get());
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(listed(*staged), git_listing(dir_, {"diff", "--cached", "--name-status", "--no-renames"}));
  ASSERT_EQ(listed(*staged).size(), 3u);

  auto since_index = zelk::git::dirty_changes(repo->get(), zelk::git::DirtySince::index);
  ASSERT_TRUE(since_index);
  EXPECT_EQ(listed(*since_index), git_listing(dir_, {"diff", "--name-status", "--no-renames"}));
  auto since_head = zelk::git::dirty_changes(repo->get(), zelk::git::DirtySince::head);
  ASSERT_TRUE(since_head);
  EXPECT_EQ(listed(*since_head), git_listing(dir_, {"diff", "HEAD", "--name-status", "--no-renames"}));
  auto paths = zelk::git::dirty_paths(repo->get(), zelk::git::DirtySince::head);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->size(), since_head->size());

  // The index's entries, their blobs and the tree written from them agree with git's.
  auto index = zelk::git::index_of(repo->get());
  ASSERT_TRUE(index);
  auto entries = zelk::git::index_entries(index->get());
  std::vector<std::string> ours;
  for (const auto& e : entries) ours.push_back(e.path + " " + e.id.hex());
  std::vector<std::string> theirs;
  for (const auto& line : git_listing(dir_, {"ls-files", "-s"})) {
    // "<mode> <id> <stage> <path>" with the tab already a space.
    std::istringstream in(line);
    std::string mode, id, stage, path;
    in >> mode >> id >> stage >> path;
    theirs.push_back(path + " " + id);
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
  for (const auto& e : entries) {
    if (e.path != "new.txt") continue;
    auto bytes = zelk::git::blob_bytes(repo->get(), e.id);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "new\n");
  }
  auto tree = zelk::git::write_index_tree(index->get());
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(tree->hex(), zelk_test::chomp(zelk_test::git(dir_, {"write-tree"}).out));
  EXPECT_FALSE(zelk::git::blob_bytes(repo->get(), *tree));  // a tree is not a blob
}

TEST_F(PlatformGit, WithoutACommitHeadIsMissingAndTheWholeIndexIsStaged) {
  zelk_test::git_init(dir_);
  zelk_test::write_text(dir_ / "first.txt", "1\n");
  zelk_test::git(dir_, {"add", "first.txt"});
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  auto when = zelk::git::head_commit_time(repo->get());
  ASSERT_FALSE(when);
  EXPECT_EQ(when.error().reason, zelk::Reason::no_head);
  EXPECT_FALSE(zelk::git::head_commit(repo->get()));
  EXPECT_EQ(zelk::git::head_shorthand(repo->get()), std::nullopt);
  auto staged = zelk::git::staged_changes(repo->get());
  ASSERT_TRUE(staged);
  EXPECT_EQ(listed(*staged), std::vector<std::string>{"A first.txt"});
}

TEST_F(PlatformGit, TreesBlobsAndAnInstalledIndexAsGitSeesThem) {
  zelk_test::init_repo_with_commit(dir_);
  zelk_test::write_text(dir_ / "src" / "deep" / "b.txt", "b\n");
  zelk_test::git(dir_, {"add", "src"});
  zelk_test::git(dir_, {"commit", "-q", "-m", "second"});
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);

  auto id = zelk::git::resolve(repo->get(), "HEAD~1");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->hex(), zelk_test::chomp(zelk_test::git(dir_, {"rev-parse", "HEAD~1"}).out));
  EXPECT_FALSE(zelk::git::resolve(repo->get(), "no-such-branch"));

  auto blobs = zelk::git::tree_blobs(repo->get(), "HEAD");
  ASSERT_TRUE(blobs) << blobs.error().message;
  std::vector<std::string> ours;
  for (const auto& b : *blobs) ours.push_back(b.dir + b.name + " " + b.id.hex());
  std::sort(ours.begin(), ours.end());
  std::vector<std::string> theirs;
  for (const auto& line : git_listing(dir_, {"ls-tree", "-r", "HEAD"})) {
    std::istringstream in(line);  // "<mode> blob <id> <path>"
    std::string mode, type, oid, path;
    in >> mode >> type >> oid >> path;
    theirs.push_back(path + " " + oid);
  }
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);

  // Each failing step of blob_at has its own reason.
  EXPECT_EQ(zelk::git::blob_at(repo->get(), "HEAD", "src/deep/b.txt").value_or(""), "b\n");
  struct Case {
    const char* revision;
    const char* path;
    zelk::Reason reason;
  };
  using zelk::Reason;
  for (const Case& c : {Case{"nowhere", "README.md", Reason::revision}, Case{"HEAD:README.md", "x", Reason::tree},
                        Case{"HEAD", "missing.txt", Reason::path}, Case{"HEAD", "src", Reason::blob}}) {
    auto got = zelk::git::blob_at(repo->get(), c.revision, c.path);
    ASSERT_FALSE(got) << c.revision << " " << c.path;
    EXPECT_EQ(got.error().reason, c.reason) << c.revision << " " << c.path;
  }

  // An index installed from another file is the one read and written; the repository's own stays.
  zelk_test::write_text(dir_ / "README.md", "staged elsewhere\n");
  const stdfs::path other = dir_ / ".git" / "other-index";
  stdfs::copy_file(dir_ / ".git" / "index", other);
  const std::string own_before = zelk_test::read_text(dir_ / ".git" / "index");
  ASSERT_TRUE(zelk::git::install_index(repo->get(), other));
  auto index = zelk::git::index_of(repo->get());
  ASSERT_TRUE(index);
  ASSERT_TRUE(zelk::git::add_path(index->get(), "README.md"));
  ASSERT_TRUE(zelk::git::write_index(index->get()));
  EXPECT_EQ(zelk_test::read_text(dir_ / ".git" / "index"), own_before);
  auto staged = zelk::git::staged_changes(repo->get());
  ASSERT_TRUE(staged);
  EXPECT_EQ(listed(*staged), std::vector<std::string>{"M README.md"});
  EXPECT_FALSE(zelk::git::add_path(index->get(), "not-there.txt"));
}

// A loose object written by hand: `body` deflated as git stores it, under `hex`.
void write_loose(const stdfs::path& git_dir, const std::string& hex, std::string_view body) {
  uLongf size = compressBound(static_cast<uLong>(body.size()));
  std::string out(size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(body.data()),
                      static_cast<uLong>(body.size()), Z_BEST_SPEED),
            Z_OK);
  out.resize(size);
  const stdfs::path dir = git_dir / "objects" / hex.substr(0, 2);
  stdfs::create_directories(dir);
  std::ofstream(dir / hex.substr(2), std::ios::binary) << out;
}

git_oid oid_from(const std::string& hex) {
  git_oid id{};
  EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0) << hex;
  return id;
}

zelk::git::ObjectId object_id(const git_oid& oid) {
  zelk::git::ObjectId id;
  std::memcpy(id.bytes.data(), oid.id, id.bytes.size());
  return id;
}

// The bytes of a loose blob read in one pass, if it was.
std::optional<std::string> loose_bytes(git_repository* repo, const git_oid& id) {
  auto blob = zelk::git::loose_blob_bytes(repo, id);
  if (!blob) return std::nullopt;
  return std::string(blob->bytes());
}

// A blob stored in one pass is the object libgit2 and git would store: the same
// id, the same bytes read back by git, a sound object for fsck, read-only; one
// already there (loose or packed) is not written again.
TEST_F(PlatformGit, LooseBlobsWrittenInOnePassAreGitsOwnObjects) {
  zelk_test::init_repo_with_commit(dir_);
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  std::string big;  // past the size the id is made on a thread of its own
  for (int i = 0; big.size() < 3'000'000; ++i) big += "{\"node\": " + std::to_string(i * 7919 % 100'003) + "},\n";
  const stdfs::path objects = dir_ / ".git" / "objects";
  auto object_file = [&](const std::string& hex) { return objects / hex.substr(0, 2) / hex.substr(2); };
  for (const std::string& text : {big, std::string("abc"), std::string(), std::string("nul\0inside", 11)}) {
    SCOPED_TRACE(text.size());
    zelk_test::write_text(dir_ / "blob.bin", text);
    const std::string want = zelk_test::chomp(zelk_test::git(dir_, {"hash-object", "blob.bin"}).out);
    auto id = zelk::git::write_loose_blob(repo->get(), text);
    ASSERT_TRUE(id);
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &*id);
    ASSERT_EQ(std::string(hex), want);
    struct stat st {};
    ASSERT_EQ(::stat(object_file(want).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(zelk_test::git(dir_, {"cat-file", "blob", want}).out, text);
    auto theirs = zelk::git::blob_bytes(repo->get(), object_id(*id));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(*theirs, text);
  }
  EXPECT_EQ(zelk_test::git(dir_, {"fsck", "--strict", "--no-dangling"}).out, "");
  // No temporary file is left beside the objects.
  for (const auto& e : stdfs::recursive_directory_iterator(objects))
    EXPECT_EQ(e.path().filename().string().find("tmp_obj_"), std::string::npos) << e.path();

  // Stored already: the same id, the object file as it was.
  auto again = zelk::git::write_loose_blob(repo->get(), big);
  ASSERT_TRUE(again);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &*again);
  const std::string big_hex(hex);
  const std::string stored = zelk_test::read_text(object_file(big_hex));
  ASSERT_TRUE(zelk::git::write_loose_blob(repo->get(), big));
  EXPECT_EQ(zelk_test::read_text(object_file(big_hex)), stored);
  // Packed: nothing is written loose.
  zelk_test::git(dir_, {"add", "blob.bin"});
  zelk_test::write_text(dir_ / "big.json", big);
  zelk_test::git(dir_, {"add", "big.json"});
  zelk_test::git(dir_, {"commit", "-q", "-m", "blobs"});
  zelk_test::git(dir_, {"repack", "-adq"});
  zelk_test::git(dir_, {"prune-packed"});
  ASSERT_FALSE(stdfs::exists(object_file(big_hex)));
  auto packed = zelk::git::write_loose_blob(repo->get(), big);
  ASSERT_TRUE(packed);
  EXPECT_TRUE(git_oid_equal(&*packed, &*again));
  EXPECT_FALSE(stdfs::exists(object_file(big_hex)));

  // A linked worktree's objects are the main repository's.
  const stdfs::path wt = dir_.parent_path() / (dir_.filename().string() + "-wt");
  zelk_test::git(dir_, {"worktree", "add", "-q", "--detach", wt.string()});
  auto in_wt = zelk::git::open(wt);
  ASSERT_TRUE(in_wt);
  auto from_wt = zelk::git::write_loose_blob(in_wt->get(), "from the worktree\n");
  ASSERT_TRUE(from_wt);
  git_oid_tostr(hex, sizeof hex, &*from_wt);
  EXPECT_TRUE(stdfs::exists(object_file(hex)));
  zelk_test::git(dir_, {"worktree", "remove", "--force", wt.string()});

  // Shared object permissions are left to libgit2.
  zelk_test::git(dir_, {"config", "core.sharedRepository", "group"});
  auto shared = zelk::git::open(dir_);
  ASSERT_TRUE(shared);
  EXPECT_EQ(zelk::git::write_loose_blob(shared->get(), "shared\n"), std::nullopt);
}

TEST_F(PlatformGit, LooseBlobsInflateInOnePassOnlyWhenTrustedAndWhole) {
  zelk_test::init_repo_with_commit(dir_);
  // A blob of megabytes (the case the one-pass read is for), a small one, an empty one.
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "{\"id\":\"node-" + std::to_string(i * 7919 % 100'003) + "\"},\n";
  zelk_test::write_text(dir_ / "big.json", big);
  zelk_test::write_text(dir_ / "small.txt", "small\n");
  zelk_test::write_text(dir_ / "empty.txt", "");
  zelk_test::git(dir_, {"add", "big.json", "small.txt", "empty.txt"});
  zelk_test::git(dir_, {"commit", "-q", "-m", "blobs"});
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  auto blob_id = [&](const char* path) {
    return oid_from(zelk_test::chomp(zelk_test::git(dir_, {"rev-parse", std::string("HEAD:") + path}).out));
  };
  const git_oid big_id = blob_id("big.json");

  // Until the process trusts its objects, libgit2 (which re-hashes them) reads every blob.
  EXPECT_EQ(loose_bytes(repo->get(), big_id), std::nullopt);
  zelk::git::trust_local_objects();

  for (const char* path : {"big.json", "small.txt", "empty.txt"}) {
    const git_oid id = blob_id(path);
    auto theirs = zelk::git::blob_bytes(repo->get(), object_id(id));
    ASSERT_TRUE(theirs) << path;
    EXPECT_EQ(loose_bytes(repo->get(), id), *theirs) << path;
  }
  // A tree is no blob.
  EXPECT_EQ(loose_bytes(repo->get(), oid_from(zelk_test::chomp(
                                                          zelk_test::git(dir_, {"rev-parse", "HEAD^{tree}"}).out))),
            std::nullopt);

  // Hand-written objects: only one that inflates to exactly its stated size is read.
  const stdfs::path git_dir = dir_ / ".git";
  struct Case {
    const char* hex;
    std::string body;  // deflated as it stands
    std::optional<std::string> read;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"aa00000000000000000000000000000000000001", "blob 3\0abc"s, "abc"},
      {"aa00000000000000000000000000000000000002", "blob 2\0abc"s, std::nullopt},   // longer than stated
      // Longer than stated, by as much as a growing string may hand its writer.
      {"aa0000000000000000000000000000000000000a", "blob 10\0"s + std::string(22, 'y'), std::nullopt},
      {"aa00000000000000000000000000000000000003", "blob 4\0abc"s, std::nullopt},   // shorter than stated
      {"aa00000000000000000000000000000000000004", "blob 03\0abc"s, std::nullopt},  // not git's spelling
      {"aa00000000000000000000000000000000000005", "blob \0abc"s, std::nullopt},
      {"aa00000000000000000000000000000000000006", "tree 3\0abc"s, std::nullopt},
      {"aa00000000000000000000000000000000000007", "blob 3abc"s, std::nullopt},
      // A few hundred bytes deflated that inflate to far more than a small object does.
      {"aa0000000000000000000000000000000000000b", "blob 200000\0"s + std::string(200'000, 'z'),
       std::string(200'000, 'z')},
      {"aa0000000000000000000000000000000000000c", "blob 99999999\0abc"s, std::nullopt},
  };
  for (const Case& c : cases) {
    write_loose(git_dir, c.hex, c.body);
    EXPECT_EQ(loose_bytes(repo->get(), oid_from(c.hex)), c.read) << c.hex;
  }
  // A stream cut short, and bytes that are no zlib stream at all.
  const std::string cut_hex = "aa00000000000000000000000000000000000008";
  write_loose(git_dir, cut_hex, "blob 3\0abc"s);
  const stdfs::path cut = git_dir / "objects" / "aa" / cut_hex.substr(2);
  stdfs::resize_file(cut, stdfs::file_size(cut) - 3);
  EXPECT_EQ(loose_bytes(repo->get(), oid_from(cut_hex)), std::nullopt);
  const std::string junk_hex = "aa00000000000000000000000000000000000009";
  std::ofstream(git_dir / "objects" / "aa" / junk_hex.substr(2), std::ios::binary) << "blob 3\0abc"s;
  EXPECT_EQ(loose_bytes(repo->get(), oid_from(junk_hex)), std::nullopt);
  // A missing object.
  EXPECT_EQ(loose_bytes(repo->get(), oid_from("ab00000000000000000000000000000000000000")),
            std::nullopt);

  // Once packed, the blob is libgit2's to read again. Only the objects made up
  // above go: a real commit, tree or blob may share their folder.
  for (const Case& c : cases) stdfs::remove(git_dir / "objects" / "aa" / std::string(c.hex).substr(2));
  stdfs::remove(cut);
  stdfs::remove(git_dir / "objects" / "aa" / junk_hex.substr(2));
  zelk_test::git(dir_, {"repack", "-adq"});
  zelk_test::git(dir_, {"prune-packed"});
  EXPECT_EQ(loose_bytes(repo->get(), big_id), std::nullopt);
  EXPECT_EQ(zelk::git::blob_bytes(repo->get(), object_id(big_id)).value_or(""), big);
}

// The bytes of a packed blob read past libgit2, if they were.
std::optional<std::string> packed_bytes(git_repository* repo, const git_oid& id) {
  auto blob = zelk::git::packed_blob_bytes(repo, id);
  if (!blob) return std::nullopt;
  return std::string(blob->bytes());
}

// Jobs run each on a thread of its own, as a reader's helpers are.
const zelk::git::Jobs kOnThreads = [](std::size_t n, const std::function<void(std::size_t)>& job) {
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < n; ++k) threads.emplace_back(job, k);
  for (std::thread& t : threads) t.join();
};

// The bytes a blob's parts hold, whole or copied out of its chain; nothing when the chain
// refuses the copy.
std::optional<std::string> parts_bytes(const zelk::git::LocalBlob& parts) {
  std::string made;
  if (parts.whole) made = std::string(parts.whole->bytes());
  if (parts.chain) {
    made.resize(parts.chain->size());
    if (!parts.chain->copy(0, made.size(), made.data())) return std::nullopt;
  }
  return made;
}

// A blob read as its chain where it is one (any packed delta of `chain_from` bytes or more):
// its bytes whole and in ranges that start, end and cross anywhere are libgit2's, and a
// range past its end is refused.
void expect_parts_read_as(git_repository* repo, const git_oid& id, const std::string& theirs,
                          std::size_t chain_from, int& chains) {
  for (const zelk::git::Jobs* helpers : {static_cast<const zelk::git::Jobs*>(nullptr), &kOnThreads}) {
    auto parts = zelk::git::local_blob_parts(repo, id, chain_from, /*whole_pages=*/true, helpers);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->whole.has_value(), !parts->chain.has_value());
    if (parts->whole) {
      EXPECT_TRUE(parts->whole->bytes() == theirs);
      continue;
    }
    EXPECT_GE(theirs.size(), chain_from);
    ++chains;
    const zelk::git::BlobChain& chain = *parts->chain;
    ASSERT_EQ(chain.size(), theirs.size());
    const std::size_t n = theirs.size();
    const std::pair<std::size_t, std::size_t> ranges[] = {
        {0, n}, {0, 0}, {0, 1}, {n / 3, n / 3}, {n / 2 + 7, 4099}, {n - 1, 1}, {n, 0}, {n / 5, n - n / 5}};
    for (const auto& [from, len] : ranges) {
      if (from > n || len > n - from) continue;
      std::string out(len, '?');
      ASSERT_TRUE(chain.copy(from, len, out.data())) << from << "+" << len;
      EXPECT_TRUE(out == theirs.substr(from, len)) << from << "+" << len;
    }
    char byte = 0;
    EXPECT_FALSE(chain.copy(n, 1, &byte));
    EXPECT_FALSE(chain.copy(n + 1, 0, &byte));
  }
}

// The pack folder and its files made an hour old: old enough for the reader to keep
// what it mapped.
void age_packs(const stdfs::path& dir) {
  const stdfs::path packs = dir / ".git" / "objects" / "pack";
  const auto long_ago = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& e : stdfs::directory_iterator(packs)) stdfs::last_write_time(e.path(), long_ago);
  stdfs::last_write_time(packs, long_ago);
}

// A history whose packs hold deep delta chains: a large note-like text changed a little
// in each of many commits, beside small, empty and binary blobs.
void commit_delta_history(const stdfs::path& dir) {
  zelk_test::init_repo_with_commit(dir);
  std::string big;
  for (int i = 0; big.size() < 400'000; ++i) big += "  {\"node\": " + std::to_string(i * 7919 % 100'003) + "},\n";
  zelk_test::write_text(dir / "empty.txt", "");
  zelk_test::write_text(dir / "bin.dat", std::string("\0\1\2nul\0inside\377", 14));
  for (int v = 0; v < 24; ++v) {
    // Edits spread through the text, so each version is a delta of copies and inserts.
    for (std::size_t at = static_cast<std::size_t>(v) * 977; at < big.size(); at += 53'011) big.insert(at, "x");
    zelk_test::write_text(dir / "note.json", big);
    zelk_test::write_text(dir / "small.txt", "version " + std::to_string(v) + "\n");
    zelk_test::git(dir, {"add", "-A"});
    zelk_test::git(dir, {"commit", "-q", "-m", "v" + std::to_string(v)});
  }
}

// Every blob in the repository, by id.
std::vector<git_oid> all_blobs(const stdfs::path& dir) {
  std::istringstream lines(
      zelk_test::git(dir, {"cat-file", "--batch-all-objects", "--batch-check=%(objecttype) %(objectname)"}).out);
  std::vector<git_oid> out;
  for (std::string type, hex; lines >> type >> hex;)
    if (type == "blob") out.push_back(oid_from(hex));
  return out;
}

stdfs::path only_file(const stdfs::path& dir, std::string_view suffix) {
  std::vector<stdfs::path> found;
  for (const auto& e : stdfs::directory_iterator(dir))
    if (e.path().string().ends_with(suffix)) found.push_back(e.path());
  EXPECT_EQ(found.size(), 1u) << dir << " " << suffix;
  return found.empty() ? stdfs::path() : found.front();
}

// Every blob of a repository packed by git, with offset deltas, with deltas naming their
// base by id, and with an index of 64-bit offsets, reads as libgit2 reads it; other objects
// and objects in no pack read as nothing.
TEST_F(PlatformGit, PackedBlobsReadAsLibgit2ReadsThem) {
  zelk::git::trust_local_objects();
  commit_delta_history(dir_);
  const stdfs::path packs = dir_ / ".git" / "objects" / "pack";
  struct Case {
    const char* name;
    std::vector<std::string> repack;
    bool large_offsets = false;
  };
  // One thread of delta search: several split the objects between them by the machine's
  // processors and its load, and the chains they make are then not always this deep.
  const Case cases[] = {
      {"offset deltas", {"-c", "pack.threads=1", "repack", "-adfq", "--depth=50"}},
      {"deltas by id", {"-c", "pack.threads=1", "-c", "repack.useDeltaBaseOffset=false", "repack", "-adfq", "--depth=50"}},
      {"64-bit offsets", {"-c", "pack.threads=1", "repack", "-adfq", "--depth=50"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelk_test::git(dir_, c.repack);
    const stdfs::path pack = only_file(packs, ".pack");
    const stdfs::path idx = only_file(packs, ".idx");
    if (c.large_offsets) {
      // Every offset past 64 goes to the table of 64-bit offsets.
      stdfs::remove(idx);
      zelk_test::git(dir_, {"index-pack", "--index-version=2,64", "-o", idx.string(), pack.string()});
    }
    // The chains are deep, as in a repository that has been packed for long.
    const std::string verify = zelk_test::git(dir_, {"verify-pack", "-v", idx.string()}).out;
    EXPECT_NE(verify.find("chain length = 20"), std::string::npos);
    auto repo = zelk::git::open(dir_);
    ASSERT_TRUE(repo);
    const auto blobs = all_blobs(dir_);
    ASSERT_GE(blobs.size(), 40u);
    int chains = 0;
    for (const git_oid& id : blobs) {
      auto theirs = zelk::git::blob_bytes(repo->get(), object_id(id));
      ASSERT_TRUE(theirs);
      EXPECT_EQ(packed_bytes(repo->get(), id), *theirs);
      EXPECT_EQ(zelk::git::local_blob_bytes(repo->get(), id).value().bytes(), *theirs);
      expect_parts_read_as(repo->get(), id, *theirs, /*chain_from=*/0, chains);
    }
    EXPECT_GT(chains, 0);
    const std::string tree = zelk_test::chomp(zelk_test::git(dir_, {"rev-parse", "HEAD^{tree}"}).out);
    EXPECT_EQ(packed_bytes(repo->get(), oid_from(tree)), std::nullopt);
    EXPECT_EQ(packed_bytes(repo->get(), oid_from("ab00000000000000000000000000000000000000")), std::nullopt);
  }

  // Loose beats packed for the one call that reads both.
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  zelk_test::write_text(dir_ / "fresh.txt", "fresh\n");
  const git_oid fresh = oid_from(zelk_test::chomp(zelk_test::git(dir_, {"hash-object", "-w", "fresh.txt"}).out));
  EXPECT_EQ(packed_bytes(repo->get(), fresh), std::nullopt);
  auto local = zelk::git::local_blob_bytes(repo->get(), fresh);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->bytes(), "fresh\n");
}

// A base read ahead is taken by a read whose chain ends in it, and only then: the root of
// a chain, read ahead from any blob of the chain, comes back as a chain of no deltas (stored
// whole, it would otherwise be read whole). Whatever was read ahead, and while it is still
// being read, every blob reads as libgit2 reads it.
TEST_F(PlatformGit, ABaseReadAheadIsTakenWhereAChainEndsInItAndChangesNoBytes) {
  zelk::git::trust_local_objects();
  commit_delta_history(dir_);
  zelk_test::git(dir_, {"-c", "pack.threads=1", "repack", "-adfq", "--depth=50"});
  // Old enough for the reader to keep what it mapped: a base is taken from the mapping it
  // was read from.
  age_packs(dir_);
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  git_repository* raw = repo->get();
  // The root: the largest blob the pack stores whole; the newest note ends in it.
  const std::string verify = zelk_test::git(dir_, {"verify-pack", "-v", only_file(dir_ / ".git" / "objects" / "pack", ".idx").string()}).out;
  std::istringstream lines(verify);
  std::string root_hex;
  std::size_t root_size = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string hex, type;
    std::size_t size = 0, packed = 0, offset = 0, depth = 0;
    if (!(fields >> hex >> type >> size >> packed >> offset) || type != "blob") continue;
    if (!(fields >> depth) && size > root_size) {
      root_hex = hex;
      root_size = size;
    }
  }
  ASSERT_GT(root_size, 400'000u);
  const git_oid root = oid_from(root_hex);
  const git_oid newest = oid_from(zelk_test::chomp(zelk_test::git(dir_, {"rev-parse", "HEAD:note.json"}).out));
  const auto blobs = all_blobs(dir_);

  auto expect_all_read_right = [&](const zelk::git::BaseAhead& ahead) {
    for (const git_oid& id : blobs) {
      auto theirs = zelk::git::blob_bytes(raw, object_id(id));
      ASSERT_TRUE(theirs);
      auto whole = zelk::git::local_blob_bytes(raw, id, /*whole_pages=*/true, nullptr, &ahead);
      ASSERT_TRUE(whole);
      EXPECT_TRUE(whole->bytes() == *theirs);
      auto parts = zelk::git::local_blob_parts(raw, id, /*chain_from=*/1, /*whole_pages=*/true, nullptr, &ahead);
      ASSERT_TRUE(parts);
      const auto made = parts_bytes(*parts);
      ASSERT_TRUE(made);
      EXPECT_TRUE(*made == *theirs);
    }
  };
  auto root_as_chain = [&](const zelk::git::BaseAhead& ahead) {
    auto parts = zelk::git::local_blob_parts(raw, root, /*chain_from=*/1, /*whole_pages=*/true, nullptr, &ahead);
    return parts && parts->chain.has_value();
  };
  const std::atomic<bool> go{false};
  const std::atomic<bool> cancelled{true};
  struct Case {
    const char* name;
    git_oid from;
    std::size_t at_least;
    const std::atomic<bool>* stop;
    bool taken;
  };
  const Case cases[] = {
      {"from the newest note", newest, 0, &go, true},
      {"from the root itself", root, 0, &go, true},
      {"a base smaller than asked for", newest, root_size + 1, &go, false},
      {"cancelled", newest, 0, &cancelled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelk::git::BaseAhead ahead;
    ahead.read(raw, c.from, c.at_least, *c.stop);
    EXPECT_EQ(root_as_chain(ahead), c.taken);
    expect_all_read_right(ahead);
  }
  {
    SCOPED_TRACE("given up");
    zelk::git::BaseAhead ahead;
    ahead.give_up();
    EXPECT_FALSE(root_as_chain(ahead));
  }
  {
    SCOPED_TRACE("read beside the readers");
    zelk::git::BaseAhead ahead;
    std::thread beside([&] { ahead.read(raw, newest, 0, go); });
    expect_all_read_right(ahead);
    beside.join();
    EXPECT_TRUE(root_as_chain(ahead));
  }
}

// A loose blob read ahead is taken by a read of that blob from the same objects folder, on
// any thread and whether the read comes before or after the inflating ends; every other read
// reads its own, and all of them are the bytes libgit2 gives.
TEST_F(PlatformGit, ALooseBlobReadAheadIsTakenOnlyByAReadOfItFromItsFolder) {
  zelk::git::trust_local_objects();
  commit_delta_history(dir_);
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  git_repository* raw = repo->get();
  const std::string objects = zelk::git::objects_dir(raw);
  const git_oid newest = oid_from(zelk_test::chomp(zelk_test::git(dir_, {"rev-parse", "HEAD:note.json"}).out));
  const git_oid older = oid_from(zelk_test::chomp(zelk_test::git(dir_, {"rev-parse", "HEAD~3:note.json"}).out));
  const std::size_t size = std::stoul(zelk_test::git(dir_, {"cat-file", "-s", "HEAD:note.json"}).out);
  ASSERT_GT(size, 400'000u);
  // Read here alone, a blob is a string of its own: one that is taken is held by the read ahead.
  // Reads made while the read ahead is still starting (`racing`) may differ in which takes it.
  auto taken = [&](const zelk::git::BaseAhead& ahead, const git_oid& id, bool racing = false) {
    auto theirs = zelk::git::blob_bytes(raw, object_id(id));
    auto whole = zelk::git::local_blob_bytes(raw, id, /*whole_pages=*/false, nullptr, &ahead);
    auto parts = zelk::git::local_blob_parts(raw, id, /*chain_from=*/1, /*whole_pages=*/false, nullptr, &ahead);
    EXPECT_TRUE(theirs && whole && parts && parts->whole);
    if (!theirs || !whole || !parts || !parts->whole) return false;
    EXPECT_TRUE(whole->bytes() == *theirs);
    EXPECT_TRUE(parts->whole->bytes() == *theirs);
    if (!racing) {
      EXPECT_EQ(whole->owner != nullptr, parts->whole->owner != nullptr);
    }
    return parts->whole->owner != nullptr;
  };
  const std::atomic<bool> go{false};
  const std::atomic<bool> cancelled{true};
  struct Case {
    const char* name;
    std::string folder;
    std::size_t at_least;
    const std::atomic<bool>* stop;
    bool newest_taken;
  };
  const Case cases[] = {
      {"read ahead", objects, 0, &go, true},
      {"no smaller than asked for", objects, size, &go, true},
      {"smaller than asked for", objects, size + 1, &go, false},
      {"cancelled", objects, 0, &cancelled, false},
      {"the folder named otherwise", objects + "/", 0, &go, false},
      {"no folder", "", 0, &go, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelk::git::BaseAhead ahead;
    ahead.read_loose(c.folder, newest, c.at_least, *c.stop);
    EXPECT_EQ(taken(ahead, newest), c.newest_taken);
    EXPECT_FALSE(taken(ahead, older));
  }
  {
    SCOPED_TRACE("read beside the reader");
    zelk::git::BaseAhead ahead;
    std::thread beside([&] { ahead.read_loose(objects, newest, 0, go); });
    (void)taken(ahead, newest, /*racing=*/true);
    beside.join();
    EXPECT_TRUE(taken(ahead, newest));
  }
  {
    SCOPED_TRACE("never asked");
    zelk::git::BaseAhead ahead;
    EXPECT_FALSE(taken(ahead, newest));
  }
  // Packed, there is nothing loose to read ahead.
  zelk_test::git(dir_, {"repack", "-adq"});
  zelk_test::git(dir_, {"prune-packed"});
  zelk::git::BaseAhead ahead;
  ahead.read_loose(objects, newest, 0, go);
  auto parts = zelk::git::local_blob_parts(raw, newest, /*chain_from=*/1'000'000, false, nullptr, &ahead);
  ASSERT_TRUE(parts && parts->whole);
  EXPECT_EQ(parts->whole->owner, nullptr);
  EXPECT_TRUE(parts->whole->bytes() == *zelk::git::blob_bytes(raw, object_id(newest)));
}

// Blobs of megabytes read for one reader on its own, their pages asked for at once, are the
// bytes libgit2 gives, loose and packed as deltas of one another, whatever their size
// against a page; a small blob beside them reads as before.
TEST_F(PlatformGit, LargeBlobsReadWithTheirPagesAskedForAtOnceAsLibgit2ReadsThem) {
  zelk::git::trust_local_objects();
  zelk_test::init_repo_with_commit(dir_);
  std::string text;
  for (int i = 0; text.size() < 300'000; ++i) text += "  {\"node\": " + std::to_string(i * 7919 % 100'003) + "},\n";
  // About a megabyte, two, and one byte past four mebibytes.
  for (const std::size_t size : {900'000u, 1'100'000u, 2'200'000u, 4'194'305u}) {
    std::string note = "{\"size\": " + std::to_string(size) + ",\n";
    while (note.size() < size) note += text;
    note.resize(size);
    zelk_test::write_text(dir_ / "note.json", note);
    zelk_test::write_text(dir_ / "small.txt", std::to_string(size) + "\n");
    zelk_test::git(dir_, {"add", "-A"});
    zelk_test::git(dir_, {"commit", "-q", "-m", std::to_string(size)});
  }
  auto check_layout = [&](const char* layout, bool huge) {
    SCOPED_TRACE(std::string(layout) + (huge ? ", huge pages" : ", small pages"));
    auto repo = zelk::git::open(dir_);
    ASSERT_TRUE(repo);
    int chains = 0;
    for (const git_oid& id : all_blobs(dir_)) {
      auto theirs = zelk::git::blob_bytes(repo->get(), object_id(id));
      ASSERT_TRUE(theirs);
      for (const bool whole_pages : {true, false}) {
        auto mine = zelk::git::local_blob_bytes(repo->get(), id, whole_pages);
        ASSERT_TRUE(mine) << theirs->size();
        EXPECT_TRUE(mine->bytes() == *theirs) << theirs->size() << (whole_pages ? " whole pages" : "");
        mine = zelk::git::local_blob_bytes(repo->get(), id, whole_pages, &kOnThreads);
        ASSERT_TRUE(mine) << theirs->size();
        EXPECT_TRUE(mine->bytes() == *theirs) << theirs->size() << " with helpers";
      }
      expect_parts_read_as(repo->get(), id, *theirs, /*chain_from=*/1'000'000, chains);
      // With its base read ahead, as without; and into a page cleared before, a base of
      // up to 2 MiB, as the first read of a note is.
      for (const bool room : {false, true}) {
        if (room) zelk::git::clear_room_ahead();
        const std::atomic<bool> go{false};
        zelk::git::BaseAhead ahead;
        ahead.read(repo->get(), id, /*from=*/0, go);
        auto parts = zelk::git::local_blob_parts(repo->get(), id, /*chain_from=*/1'000'000, true, nullptr, &ahead);
        ASSERT_TRUE(parts);
        const auto made = parts_bytes(*parts);
        ASSERT_TRUE(made) << theirs->size();
        EXPECT_TRUE(*made == *theirs) << theirs->size() << " with its base read ahead" << (room ? " into room" : "");
      }
    }
    // Loose, a blob is never a chain; packed, some of the larger blobs are deltas.
    EXPECT_EQ(chains > 0, std::string_view(layout) == "packed");
  };
  // On huge pages where the kernel has them, and on small pages asked for ahead.
  auto check_all = [&](const char* layout) {
    for (const bool huge : {true, false}) {
      zelk::git::use_huge_pages(huge);
      check_layout(layout, huge);
    }
    zelk::git::use_huge_pages(true);
  };
  check_all("loose");
  zelk_test::git(dir_, {"repack", "-adfq", "--depth=10"});
  zelk_test::git(dir_, {"prune-packed"});
  // Read fresh, then old enough for the reader to keep what it mapped: a base read ahead
  // is taken from the mapping it was read from.
  check_all("packed");
  age_packs(dir_);
  check_all("packed");
}

// Commits, trees and blobs read past libgit2, loose and then packed with deep chains, are
// the bytes libgit2's object store gives; asked for as another type, an object reads as
// nothing, and so does an object that is nowhere.
TEST_F(PlatformGit, CommitsTreesAndBlobsReadAsTheObjectStoreGivesThem) {
  using zelk::git::ObjectKind;
  zelk::git::trust_local_objects();
  commit_delta_history(dir_);
  const std::pair<std::string_view, ObjectKind> kinds[] = {
      {"commit", ObjectKind::commit}, {"tree", ObjectKind::tree}, {"blob", ObjectKind::blob}};
  for (const char* layout : {"loose", "packed"}) {
    SCOPED_TRACE(layout);
    if (std::string_view(layout) == "packed") {
      zelk_test::git(dir_, {"repack", "-adfq", "--depth=50"});
      zelk_test::git(dir_, {"prune-packed"});
    }
    auto repo = zelk::git::open(dir_);
    ASSERT_TRUE(repo);
    git_odb* odb = nullptr;
    ASSERT_EQ(git_repository_odb(&odb, repo->get()), 0);
    const zelk::git::Odb owned(odb);
    std::istringstream lines(
        zelk_test::git(dir_, {"cat-file", "--batch-all-objects", "--batch-check=%(objecttype) %(objectname)"}).out);
    std::map<std::string, int> read;
    for (std::string type, hex; lines >> type >> hex;) {
      const git_oid id = oid_from(hex);
      git_odb_object* raw = nullptr;
      ASSERT_EQ(git_odb_read(&raw, odb, &id), 0) << hex;
      const zelk::git::OdbObject object(raw);
      const std::string_view theirs(static_cast<const char*>(git_odb_object_data(object.get())),
                                    git_odb_object_size(object.get()));
      for (const auto& [name, kind] : kinds) {
        auto mine = zelk::git::local_object_bytes(repo->get(), id, kind);
        if (name != type) {
          EXPECT_FALSE(mine.has_value()) << hex << " read as a " << name;
          continue;
        }
        ASSERT_TRUE(mine.has_value()) << type << " " << hex;
        EXPECT_EQ(mine->bytes(), theirs) << type << " " << hex;
        ++read[type];
      }
    }
    EXPECT_GE(read["commit"], 20);
    EXPECT_GE(read["tree"], 20);
    EXPECT_GE(read["blob"], 40);
    EXPECT_FALSE(zelk::git::local_object_bytes(repo->get(), oid_from("ab00000000000000000000000000000000000000"),
                                               ObjectKind::tree));
  }
}

// The reader of a walk gives every commit and tree as the object store does, in the order a
// walk reads them (newest first, each tree a delta of the one before) and in the index's
// order, over more objects than it keeps results of; loose, packed, and packed while loose
// objects are there too, and in two packs that share objects. Its scan of the packs gives
// every commit they store whole.
TEST(PlatformGitWalk, WalkReaderReadsEachObjectAsTheObjectStoreGivesIt) {
  using zelk::git::ObjectKind;
  zelk::git::trust_local_objects();
  zelk_test::GitRepo repo;
  repo.write("README.md", "start\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "start"});
  // Commits `from` to `to`, the first on top of main.
  auto commits = [](int from, int to) {
    std::string stream;
    for (int i = from; i <= to; ++i) {
      const std::string msg = "change " + std::to_string(i);
      const std::string deep = "line " + std::to_string(i) + "\n" + std::string(static_cast<std::size_t>(i % 7) * 40, 'x');
      stream += "commit refs/heads/main\ncommitter Ada <ada@example.com> " + std::to_string(1'700'000'000 + i) +
                " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg + "\n";
      if (i == from) stream += "from refs/heads/main^0\n";
      stream += "M 100644 inline a/b/deep" + std::to_string(i % 5) + ".txt\ndata " + std::to_string(deep.size()) + "\n" +
                deep + "\n";
      if (i % 3 == 0) stream += "M 100644 inline top" + std::to_string(i % 4) + ".txt\ndata 2\nt\n\n";
    }
    zelk_test::GitRun how;
    how.input = stream;
    return how;
  };
  ASSERT_TRUE(repo.run_git({"fast-import", "--quiet"}, commits(1, 400)).success());
  std::istringstream walk_order(repo.git({"rev-list", "--objects", "main"}));
  std::vector<git_oid> walk;
  for (std::string line; std::getline(walk_order, line);) walk.push_back(oid_from(line.substr(0, 40)));
  const std::pair<std::string_view, ObjectKind> kinds[] = {{"commit", ObjectKind::commit}, {"tree", ObjectKind::tree}};
  const stdfs::path packs = repo.root() / ".git" / "objects" / "pack";
  for (const char* layout : {"packed with loose", "packed", "loose", "two packs"}) {
    SCOPED_TRACE(layout);
    const std::string_view l(layout);
    if (l == "packed") repo.git({"repack", "-adfq", "--depth=50"});
    if (l == "two packs") {
      // Newer commits in a pack of their own, as a fetch leaves them.
      repo.git({"repack", "-adfq", "--depth=50"});
      ASSERT_TRUE(repo.run_git({"fast-import", "--quiet"}, commits(401, 460)).success());
    }
    if (l == "loose") {
      const stdfs::path pack = only_file(packs, ".pack");
      const stdfs::path aside = repo.outside() / "aside.pack";
      stdfs::rename(pack, aside);
      stdfs::remove(only_file(packs, ".idx"));
      zelk_test::GitRun from_pack;
      from_pack.input = zelk_test::read_text(aside);
      ASSERT_TRUE(repo.run_git({"unpack-objects", "-q"}, from_pack).success());
    }
    auto opened = zelk::git::open(repo.root());
    ASSERT_TRUE(opened);
    git_repository* raw = opened->get();
    git_odb* odb = nullptr;
    ASSERT_EQ(git_repository_odb(&odb, raw), 0);
    const zelk::git::Odb owned(odb);
    std::map<std::string, std::pair<std::string, std::string>> want;  // id: type, bytes
    std::istringstream lines(
        repo.git({"cat-file", "--batch-all-objects", "--batch-check=%(objecttype) %(objectname)"}));
    for (std::string type, hex; lines >> type >> hex;) {
      const git_oid id = oid_from(hex);
      git_odb_object* read = nullptr;
      ASSERT_EQ(git_odb_read(&read, odb, &id), 0) << hex;
      const zelk::git::OdbObject object(read);
      want[hex] = {type, std::string(static_cast<const char*>(git_odb_object_data(object.get())),
                                     git_odb_object_size(object.get()))};
    }
    std::vector<git_oid> index_order;
    for (const auto& [hex, _] : want) index_order.push_back(oid_from(hex));
    for (const auto* order : {&walk, &index_order, &walk}) {
      zelk::git::WalkReader reader(raw);
      int read = 0;
      for (const git_oid& id : *order) {
        char hex[GIT_OID_HEXSZ + 1];
        git_oid_tostr(hex, sizeof hex, &id);
        const auto& [type, bytes] = want.at(hex);
        for (const auto& [name, kind] : kinds) {
          auto mine = reader.read(id, kind);
          if (name != type) {
            EXPECT_FALSE(mine.has_value()) << hex << " read as a " << name;
            continue;
          }
          ASSERT_TRUE(mine.has_value()) << type << " " << hex;
          EXPECT_EQ(*mine, bytes) << type << " " << hex;
          ++read;
        }
      }
      EXPECT_GT(read, 1200);
    }
    zelk::git::WalkReader reader(raw);
    EXPECT_FALSE(reader.read(oid_from("ab00000000000000000000000000000000000000"), ObjectKind::tree));

    // The scan, on threads of the test's own.
    const zelk::git::Jobs jobs = [](std::size_t n, const std::function<void(std::size_t)>& job) {
      std::vector<std::thread> threads;
      for (std::size_t k = 0; k < n; ++k) threads.emplace_back(job, k);
      for (std::thread& t : threads) t.join();
    };
    std::vector<std::map<std::string, std::string>> parts(5);
    const bool scanned = reader.each_packed_commit(1'000'000, parts.size(), jobs,
                                                   [&](std::size_t part, const git_oid& id, std::string_view bytes) {
                                                     char hex[GIT_OID_HEXSZ + 1];
                                                     git_oid_tostr(hex, sizeof hex, &id);
                                                     parts.at(part)[hex] = std::string(bytes);
                                                   });
    std::map<std::string, std::string> scan;
    for (const auto& part : parts) scan.insert(part.begin(), part.end());
    // The commits the pack stores whole, as git lists them: id, type, sizes and offset,
    // and a delta's depth and base after them.
    std::map<std::string, std::string> packed_commits;
    if (l != "loose") {
      std::size_t indexes = 0;
      for (const auto& e : stdfs::directory_iterator(packs)) {
        if (e.path().extension() != ".idx") continue;
        ++indexes;
        std::istringstream listed(repo.git({"verify-pack", "-v", e.path().string()}));
        for (std::string line; std::getline(listed, line);) {
          std::istringstream fields(line);
          std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
          if (f.size() == 5 && f[1] == "commit") packed_commits[f[0]] = want.at(f[0]).second;
        }
      }
      EXPECT_EQ(indexes, l == "two packs" ? 2u : 1u);
      EXPECT_GE(packed_commits.size(), 400u);
    }
    if (l == "loose") {
      EXPECT_TRUE(scan.empty());
    } else {
      EXPECT_TRUE(scanned);
      EXPECT_EQ(scan.size(), packed_commits.size());
      EXPECT_EQ(scan, packed_commits);
      EXPECT_FALSE(reader.each_packed_commit(10, 2, jobs, [](std::size_t, const git_oid&, std::string_view) {}));
      const std::atomic<bool> cancelled{true};
      EXPECT_FALSE(reader.each_packed_commit(
          1'000'000, 2, jobs, [](std::size_t, const git_oid&, std::string_view) {}, &cancelled));
    }
  }
}

// Damaged packs and indexes, and stores read elsewhere, give nothing or the right bytes:
// never other bytes, a crash or a hang.
TEST_F(PlatformGit, PackedBlobsGiveNothingOnAnythingUnusual) {
  zelk::git::trust_local_objects();
  commit_delta_history(dir_);
  zelk_test::git(dir_, {"repack", "-adfq", "--depth=50"});
  const stdfs::path objects = dir_ / ".git" / "objects";
  const stdfs::path packs = objects / "pack";
  const stdfs::path pack = only_file(packs, ".pack");
  const stdfs::path idx = only_file(packs, ".idx");
  stdfs::permissions(pack, stdfs::perms::owner_write, stdfs::perm_options::add);
  stdfs::permissions(idx, stdfs::perms::owner_write, stdfs::perm_options::add);
  const std::string pack_bytes = zelk_test::read_text(pack);
  const std::string idx_bytes = zelk_test::read_text(idx);
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  std::vector<std::pair<git_oid, std::string>> want;
  for (const git_oid& id : all_blobs(dir_)) want.emplace_back(id, zelk::git::blob_bytes(repo->get(), object_id(id)).value());
  // The reader of a walk too, which looks the packs up once: made for each state.
  auto none_wrong = [&](const std::string& what) {
    int read = 0;
    zelk::git::WalkReader walk(repo->get());
    for (const auto& [id, bytes] : want) {
      if (auto walked = walk.read(id, zelk::git::ObjectKind::blob)) {
        EXPECT_EQ(*walked, bytes) << what;
      }
      auto got = packed_bytes(repo->get(), id);
      if (!got) continue;
      ++read;
      EXPECT_EQ(*got, bytes) << what;
    }
    return read;
  };
  ASSERT_EQ(none_wrong("sound"), static_cast<int>(want.size()));
  auto put = [](const stdfs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };

  // A byte flipped anywhere in the pack's entries.
  for (std::size_t at = 12; at + 20 < pack_bytes.size(); at += pack_bytes.size() / 211) {
    std::string bad = pack_bytes;
    bad[at] = static_cast<char>(bad[at] ^ 0x24);
    put(pack, bad);
    none_wrong("flipped at " + std::to_string(at));
  }
  // A pack cut short, or with its index's counts or offsets reaching past it.
  for (std::size_t keep : {pack_bytes.size() - 1, pack_bytes.size() / 2, std::size_t{20}}) {
    put(pack, pack_bytes.substr(0, keep));
    EXPECT_EQ(none_wrong("cut"), 0);
  }
  put(pack, pack_bytes);
  const std::size_t n = (static_cast<unsigned char>(idx_bytes[8 + 255 * 4]) << 24) |
                        (static_cast<unsigned char>(idx_bytes[8 + 255 * 4 + 1]) << 16) |
                        (static_cast<unsigned char>(idx_bytes[8 + 255 * 4 + 2]) << 8) |
                        static_cast<unsigned char>(idx_bytes[8 + 255 * 4 + 3]);
  const std::size_t offsets = 8 + 1024 + n * 24;
  struct Patch {
    const char* what;
    std::size_t at;  // every offset when it is the table of offsets
    std::string bytes;
    bool none;  // or only some read, each right
  };
  using namespace std::string_literals;
  const Patch patches[] = {
      {"offsets past the end", offsets, "\x7f\xff\xff\xf0"s, true},
      {"a 64-bit offset with no table", offsets, "\x80\x00\x00\x05"s, true},
      {"a count past the ids", 8 + 255 * 4, "\x00\xff\xff\xff"s, true},
      {"another version", 4, "\x00\x00\x00\x03"s, true},
      {"a fan-out going down", 8 + 128 * 4, "\x00\x00\x00\x00"s, false},
  };
  for (const Patch& p : patches) {
    std::string bad = idx_bytes;
    for (std::size_t i = 0; i < n && p.at == offsets; ++i) bad.replace(offsets + i * 4, 4, p.bytes);
    if (p.at != offsets) bad.replace(p.at, p.bytes.size(), p.bytes);
    put(idx, bad);
    const int read = none_wrong(p.what);
    if (p.none) {
      EXPECT_EQ(read, 0) << p.what;
    }
  }
  put(idx, idx_bytes.substr(0, idx_bytes.size() - 7));
  EXPECT_EQ(none_wrong("index cut"), 0);
  put(idx, idx_bytes);
  ASSERT_EQ(none_wrong("restored"), static_cast<int>(want.size()));

  // Objects also in another store, promised by a remote, or indexed in the old format.
  zelk_test::write_text(objects / "info" / "alternates", "/nowhere/objects\n");
  EXPECT_EQ(none_wrong("alternates"), 0);
  stdfs::remove(objects / "info" / "alternates");
  const stdfs::path promisor = stdfs::path(pack).replace_extension(".promisor");
  zelk_test::write_text(promisor, "");
  EXPECT_EQ(none_wrong("promisor"), 0);
  stdfs::remove(promisor);
  stdfs::remove(idx);
  zelk_test::git(dir_, {"index-pack", "--index-version=1", "-o", idx.string(), pack.string()});
  EXPECT_EQ(none_wrong("version 1"), 0);
}

// Packs read once stay mapped for the next read in the process; a repack between two
// reads (a new pack, the old one removed) is noticed and its pack read, even with the
// folder's and the files' times set back to the same moment, and by two threads at once.
TEST_F(PlatformGit, PackedBlobsReadRightAcrossARepackInOneProcess) {
  zelk::git::trust_local_objects();
  commit_delta_history(dir_);
  const stdfs::path packs = dir_ / ".git" / "objects" / "pack";
  // Old enough for the reader to keep what it mapped.
  auto age = [&] { age_packs(dir_); };
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  auto read_all = [&](const char* when) {
    const auto blobs = all_blobs(dir_);
    std::vector<std::string> theirs;
    for (const git_oid& id : blobs) theirs.push_back(zelk::git::blob_bytes(repo->get(), object_id(id)).value());
    auto check = [&] {
      for (std::size_t i = 0; i < blobs.size(); ++i) EXPECT_EQ(packed_bytes(repo->get(), blobs[i]), theirs[i]) << when;
    };
    std::thread beside(check);
    check();
    beside.join();
    return blobs.size();
  };

  zelk_test::git(dir_, {"repack", "-adfq", "--depth=50"});
  age();
  const stdfs::path first = only_file(packs, ".pack");
  const std::size_t before = read_all("first pack");
  read_all("first pack, read again");

  zelk_test::write_text(dir_ / "later.txt", "written after the first reads\n");
  zelk_test::git(dir_, {"add", "-A"});
  zelk_test::git(dir_, {"commit", "-q", "-m", "later"});
  zelk_test::git(dir_, {"repack", "-adq", "--depth=10"});
  ASSERT_FALSE(stdfs::exists(first));
  age();
  EXPECT_EQ(read_all("after the repack"), before + 1);
}

// A pack and its index written by hand, for chains git would never write. The checksum
// the two share is made up: it is compared, not computed, by the reader.
struct HandEntry {
  std::string id = {};    // 20 bytes
  int type = 0;           // 2 tree, 3 blob, 6 offset delta, 7 delta by id
  std::string body = {};  // inflated
  std::size_t base = 0;   // offset delta: the index of the entry it is a delta of
  std::string base_id = {};  // delta by id: the id of its base
  std::size_t stated = std::string::npos;  // the size its header states, if not the body's
};

std::string deflated(std::string_view body) {
  uLongf size = compressBound(static_cast<uLong>(body.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(body.data()),
                      static_cast<uLong>(body.size()), Z_BEST_SPEED),
            Z_OK);
  out.resize(size);
  return out;
}

std::string be32_bytes(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

void write_hand_pack(const stdfs::path& packs, const std::vector<HandEntry>& entries) {
  const std::string checksum(20, '\x5a');
  std::string pack = "PACK" + be32_bytes(2) + be32_bytes(static_cast<std::uint32_t>(entries.size()));
  std::vector<std::uint32_t> offsets;
  for (const HandEntry& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(pack.size()));
    std::size_t size = e.stated == std::string::npos ? e.body.size() : e.stated;
    unsigned char c = static_cast<unsigned char>((e.type << 4) | (size & 15));
    size >>= 4;
    for (; size; size >>= 7) {
      pack += static_cast<char>(c | 0x80);
      c = static_cast<unsigned char>(size & 0x7f);
    }
    pack += static_cast<char>(c);
    if (e.type == 6) {
      std::uint64_t back = offsets.back() - offsets[e.base];
      std::string enc(1, static_cast<char>(back & 0x7f));
      while (back >>= 7) enc.insert(enc.begin(), static_cast<char>(0x80 | (--back & 0x7f)));
      pack += enc;
    }
    if (e.type == 7) pack += e.base_id;
    pack += deflated(e.body);
  }
  pack += checksum;
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return entries[a].id < entries[b].id; });
  std::string idx = "\377tOc" + be32_bytes(2);
  for (int b = 0; b < 256; ++b) {
    std::uint32_t n = 0;
    for (const HandEntry& e : entries) n += static_cast<unsigned char>(e.id[0]) <= b;
    idx += be32_bytes(n);
  }
  for (std::size_t i : order) idx += entries[i].id;
  for (std::size_t i = 0; i < order.size(); ++i) idx += be32_bytes(0);  // CRCs are not read
  for (std::size_t i : order) idx += be32_bytes(offsets[i]);
  idx += checksum + std::string(20, '\x33');
  stdfs::create_directories(packs);
  for (const auto& f : stdfs::directory_iterator(packs)) stdfs::remove(f.path());
  std::ofstream(packs / "pack-hand.pack", std::ios::binary) << pack;
  std::ofstream(packs / "pack-hand.idx", std::ios::binary) << idx;
}

// A delta of git's format: the two sizes, then copies (offset, length) and inserts.
std::string delta_of(std::size_t base_size, std::size_t result_size, const std::string& ops) {
  std::string out;
  for (std::size_t v : {base_size, result_size}) {
    for (; v >= 0x80; v >>= 7) out += static_cast<char>(0x80 | (v & 0x7f));
    out += static_cast<char>(v);
  }
  return out + ops;
}
std::string copy_op(unsigned char from, unsigned char len) { return {'\x91', static_cast<char>(from), static_cast<char>(len)}; }
std::string insert_op(const std::string& text) { return static_cast<char>(text.size()) + text; }

// Chains no git writes: read as their deltas say when sound, and nothing for a loop, a
// missing base, a copy past the base, sizes that disagree, or a type that is no blob.
TEST_F(PlatformGit, PackedChainsMadeByHandReadOnlyWhenSound) {
  zelk::git::trust_local_objects();
  zelk_test::init_repo_with_commit(dir_);
  auto repo = zelk::git::open(dir_);
  ASSERT_TRUE(repo);
  const stdfs::path packs = dir_ / ".git" / "objects" / "pack";
  for (const auto& f : stdfs::directory_iterator(packs)) stdfs::remove(f.path());
  auto id = [](char c) { return std::string(1, c) + std::string(19, '\x01'); };
  auto hex = [](const std::string& raw) {
    git_oid oid{};
    std::memcpy(oid.id, raw.data(), 20);
    return oid;
  };
  const std::string base = "the base text of a note\n";  // 24 bytes
  const std::string sound = delta_of(24, 28, copy_op(4, 10) + insert_op("new ") + copy_op(4, 14));
  struct Case {
    const char* what;
    std::vector<HandEntry> entries;
    std::optional<std::string> read;  // of the entry with id 'T'
  };
  const Case cases[] = {
      {"two offset deltas on a blob",
       {{id('B'), 3, base},
        {id('M'), 6, sound, 0},
        {id('T'), 6, delta_of(28, 12, copy_op(10, 8) + insert_op("end\n")), 1}},
       "new baseend\n"},
      {"a delta by id", {{id('B'), 3, base}, {id('T'), 7, sound, 0, id('B')}}, "base text new base text of a"},
      {"a loop of deltas by id", {{id('A'), 7, sound, 0, id('T')}, {id('T'), 7, sound, 0, id('A')}}, std::nullopt},
      {"a delta of itself", {{id('T'), 7, sound, 0, id('T')}}, std::nullopt},
      {"a base in no pack", {{id('T'), 7, sound, 0, id('Q')}}, std::nullopt},
      {"a copy past the base", {{id('B'), 3, base}, {id('T'), 6, delta_of(24, 10, copy_op(20, 10)), 0}}, std::nullopt},
      {"a base of another size", {{id('B'), 3, base}, {id('T'), 6, delta_of(23, 4, copy_op(0, 4)), 0}}, std::nullopt},
      {"a result longer than made", {{id('B'), 3, base}, {id('T'), 6, delta_of(24, 5, copy_op(0, 4)), 0}}, std::nullopt},
      {"a result shorter than made", {{id('B'), 3, base}, {id('T'), 6, delta_of(24, 3, copy_op(0, 4)), 0}}, std::nullopt},
      {"the reserved instruction", {{id('B'), 3, base}, {id('T'), 6, delta_of(24, 4, copy_op(0, 4) + '\0'), 0}}, std::nullopt},
      {"a delta of a tree", {{id('B'), 2, base}, {id('T'), 6, sound, 0}}, std::nullopt},
      {"a tree", {{id('T'), 2, base}}, std::nullopt},
      {"a blob stated longer", {{id('T'), 3, base, 0, "", 25}}, std::nullopt},
      {"a blob stated shorter", {{id('T'), 3, base, 0, "", 23}}, std::nullopt},
  };
  for (const Case& c : cases) {
    write_hand_pack(packs, c.entries);
    EXPECT_EQ(packed_bytes(repo->get(), hex(id('T'))), c.read) << c.what;
  }
}
