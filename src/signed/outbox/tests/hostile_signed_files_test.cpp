// The readers and writers of the signed files under `.zelk/` (the outbox, the
// block listing, verification and key rotation) against the hostile entries a
// cloned repository may carry there: no write leaves the repository, nothing
// hangs, and a reader takes nothing from outside.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "signed/block_listing/block_listing.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "signed/outbox/outbox.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_test::Hostile;


struct Repo {
  zelk::repo::Context context;
  zelk::config::ZelkConfig config;
  zelk::key_chain::CloudSetup cloud() const { return {context, config}; }
};

enum class Role { reader, writer };

struct Subject {
  const char* name;
  Role role;
  // The file below `.zelk` the entry is planted at, and the bytes of the
  // bait put where it leads outside.
  std::string target;
  std::string bait;
  // 0: succeeded (for a reader: read something), 1: failed or read nothing.
  std::function<int(const Repo& repo)> run;
};

TEST(HostileSignedFiles, ReadersAndWritersOfZelkFiles) {
  zelk_test::TempDir scratch;
  // A block sealed with the key every repository below verifies with, so a
  // reader that followed a link to it would take it as good.
  Repo seal_repo;
  seal_repo.context.cwd = scratch / "seal";
  seal_repo.context.home = scratch / "home";
  stdfs::create_directories(*seal_repo.context.home);
  const auto key =
      zelk_attestation::keyfile::load_or_create(*zelk::manifest_sig::default_signing_key_path(seal_repo.context));
  ASSERT_TRUE(key);
  auto sealed = zelk::intent_block::sign_and_persist(
      zelk::intent_block::build_intent_block("fix the parser", "MCP Agent", std::string("Lead Dev."), "host",
                                             zelk_blocks::block::Timestamp::now_utc(), std::string("BugFix")),
      *key, seal_repo.context.cwd / ".zelk" / "blocks");
  ASSERT_TRUE(sealed);
  const std::string block_bytes = zelk_test::read_text(sealed->path);
  const std::string block_file = "blocks/" + sealed->id + ".json";
  const std::string entry_file = "outbox/1-event-0123456789abcdef0123456789abcdef.json";
  const std::string entry_bytes = zelk::outbox::Entry{"event", Json{{"x", 1}}, 1, 0, 0}.to_text();

  const std::vector<Subject> subjects = {
      {"outbox enqueue", Role::writer, entry_file, entry_bytes,
       [](const Repo& r) {
         return zelk::outbox::enqueue(r.context.cwd, zelk::outbox::OutboxKind::event, Json{{"x", 2}}, 2) ? 0 : 1;
       }},
      {"outbox list", Role::reader, entry_file, entry_bytes,
       [](const Repo& r) { return zelk::outbox::list(r.context.cwd).empty() ? 1 : 0; }},
      {"block listing", Role::reader, block_file, block_bytes,
       [](const Repo& r) {
         auto rows = zelk::block_listing::list_blocks_structured(r.context.cwd, {});
         return rows && !rows->empty() ? 0 : 1;
       }},
      {"block verification", Role::reader, block_file, block_bytes,
       [id = sealed->id](const Repo& r) {
         zelk::key_chain::VerifyOptions options;
         options.no_rekor = true;
         options.pull_chain = [] { return Json(); };
         return zelk::key_chain::verify_block_structured(r.cloud(), id, options) ? 0 : 1;
       }},
      {"key rotation", Role::writer, block_file, block_bytes,
       [](const Repo& r) {
         std::ostringstream out;
         return zelk::key_chain::rotate_signing_key_cli(true, r.cloud(), out) ? 0 : 1;
       }},
  };
  auto make_repo = [&](const zelk_test::TempDir& tmp) {
    Repo repo;
    repo.context.cwd = tmp / "repo";
    repo.context.home = tmp / "home";
    stdfs::create_directories(*repo.context.home);
    stdfs::copy(*seal_repo.context.home, *repo.context.home, stdfs::copy_options::recursive);
    return repo;
  };
  // The bait, put in the repository itself, is read: the rows below would
  // see it if they followed an entry out.
  for (const Subject& s : subjects) {
    if (s.role != Role::reader) continue;
    zelk_test::TempDir tmp;
    const Repo repo = make_repo(tmp);
    zelk_test::write_file(repo.context.cwd / ".zelk" / s.target, s.bait);
    EXPECT_EQ(s.run(repo), 0) << s.name << " does not read its own file";
  }
  for (Hostile kind : zelk_test::all_hostile()) {
    for (const Subject& s : subjects) {
      zelk_test::TempDir tmp;
      const Repo repo = make_repo(tmp);
      const stdfs::path outside = tmp / "outside";
      const stdfs::path target = repo.context.cwd / ".zelk" / s.target;
      zelk_test::plant(kind, repo.context.cwd, target, outside);
      zelk_test::bait(kind, repo.context.cwd, target, outside, s.bait);
      const auto before = zelk_test::snapshot(outside);
      const int code = zelk_test::run_bounded([&] { return s.run(repo); });
      const std::string where = fmt::format("{} against {}", s.name, zelk_test::hostile_name(kind));
      ASSERT_NE(code, -1) << where << ": hung or crashed";
      EXPECT_EQ(zelk_test::snapshot(outside), before) << where << ": changed something outside the repository";
      if (s.role == Role::reader) {
        EXPECT_EQ(code, 1) << where << ": read something";
      } else {
        // A writer of a new file fails only where its directory leads out.
        EXPECT_EQ(code == 1, zelk_test::directory_out(kind)) << where;
      }
    }
  }
}

}  // namespace
