// Mirrors of a bare repository and of another node, signed into the ref log.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "node/node_gateway/smart_http.hpp"
#include "node/node_mirror/mirror.hpp"
#include "node/node_reflog/reflog.hpp"
#include "zelk/httpd.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_mirror {
namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> env_path() {
  const char* p = std::getenv("PATH");
  return p ? std::optional<std::string>(p) : std::nullopt;
}

struct Fixture {
  zelk_test::TempDir dir{"zelk-mirror"};
  stdfs::path data = dir / "data";
  stdfs::path upstream = dir / "up.git";
  stdfs::path work = dir / "work";
  node_store::NodeStore store{data};
  std::vector<std::string> warnings;
  std::int64_t clock = 1'000'000;
  Env env;
  Fixture() {
    stdfs::create_directories(data);
    stdfs::create_directories(work);
    zelk_test::init_repo_with_commit(work);
    zelk_test::run("git", {"init", "-q", "--bare", upstream.string()});
    push("HEAD:refs/heads/main");
    env.now = [this] { return clock; };
    env.path_var = env_path();
    env.warn = [this](const std::string& w) { warnings.push_back(w); };
  }
  void push(const std::string& spec) { zelk_test::git(work, {"push", "-q", "-f", upstream.string(), spec}); }
  void commit(const std::string& name) {
    zelk_test::write_text(work / name, name);
    zelk_test::git(work, {"add", name});
    zelk_test::git(work, {"commit", "-q", "-m", name});
  }
  std::string refs(const stdfs::path& bare) {
    return zelk_test::run("git", {"-C", bare.string(), "for-each-ref", "--format=%(refname) %(objectname)"}).out;
  }
  std::string replayed(const std::string& id) {
    auto entries = node_reflog::read_entries(data / (id + ".git"));
    EXPECT_TRUE(entries);
    auto summary = node_reflog::verify_chain(*entries, id);
    EXPECT_TRUE(summary) << (summary ? "" : summary.error().message);
    std::string out;
    if (summary)
      for (const auto& [ref, oid] : summary->refs) out += ref + " " + oid + "\n";
    return out;
  }
};

TEST(NodeMirror, Helpers) {
  struct Age {
    std::int64_t s;
    const char* text;
  } ages[] = {{59, "59s"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {86399, "23h"}, {86400, "1d"}, {-5, "-5s"}};
  for (const auto& a : ages) EXPECT_EQ(humanize_age(a.s), a.text);
  EXPECT_EQ(*derive_repo_id("https://github.com/Owner/Repo.git"), "github-com-owner-repo");
  EXPECT_EQ(*derive_repo_id("git@github.com:owner/repo.git"), "github-com-owner-repo");
  EXPECT_EQ(*derive_repo_id("zelk://node.example/abc"), "node-example-abc");
  EXPECT_EQ(derive_repo_id("   ").error().message, "upstream URL is empty");
  EXPECT_EQ(derive_repo_id("://@//").error().message, "cannot derive a repo id from '://@//'");
  EXPECT_EQ(derive_repo_id("https://h/" + std::string(200, 'a'))->size(), 128u);
  EXPECT_EQ(redact("fatal: unable to access 'https://user:pw@host/x.git/': nope"),
            "fatal: unable to access 'https://[REDACTED]@host/x.git/': nope");
  EXPECT_EQ(redact("git@github.com:o/r.git"), "git@github.com:o/r.git");
  EXPECT_EQ(redact("a https://h/x b http://u@h2/y"), "a https://h/x b http://[REDACTED]@h2/y");
}

TEST(NodeMirror, FollowsABareUpstreamAndSignsEveryChange) {
  Fixture f;
  zelk_test::git(f.work, {"tag", "v1"});
  f.push("refs/tags/v1");
  std::ostringstream out;
  ASSERT_TRUE(add(f.store, f.upstream.string(), std::string("up"), false, f.env, out, false));
  EXPECT_NE(out.str().find("  ✓ up — 2 ref change(s), 2 signed into the ref-log\n      create refs/heads/main\n"),
            std::string::npos)
      << out.str();
  stdfs::path hosted = f.data / "up.git";
  EXPECT_EQ(f.refs(hosted), f.refs(f.upstream));
  // Upstream moves main, drops the tag and grows a branch.
  f.commit("two");
  f.push("HEAD:refs/heads/main");
  f.push("HEAD:refs/heads/dev");
  zelk_test::run("git", {"-C", f.upstream.string(), "tag", "-d", "v1"});
  std::ostringstream second;
  ASSERT_TRUE(sync(f.store, std::string("up"), false, f.env, second, false));
  EXPECT_NE(second.str().find("create refs/heads/dev"), std::string::npos) << second.str();
  EXPECT_NE(second.str().find("update refs/heads/main"), std::string::npos);
  EXPECT_NE(second.str().find("delete refs/tags/v1"), std::string::npos);
  EXPECT_EQ(f.refs(hosted), f.refs(f.upstream));
  EXPECT_EQ(f.replayed("up"), f.refs(hosted));
  std::ostringstream third;
  ASSERT_TRUE(sync(f.store, std::string("up"), false, f.env, third, false));
  EXPECT_EQ(third.str(), "  ✓ up — already up to date\n");
  EXPECT_EQ((*read(hosted))->last_changes, 0u);
  // Pushes are refused while it mirrors, and accepted once it is removed.
  httpd::Request q;
  q.method = "GET";
  q.path = "/up/info/refs";
  q.query = "service=git-receive-pack";
  node_gateway::Services services{[] { return std::int64_t{1}; }, [](const std::string&) {}, env_path(), {}, ""};
  auto refused = node_gateway::git_cgi(f.store, services, q);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_TRUE(refused.body.starts_with("up is a mirror of " + f.upstream.string() + " — it follows")) << refused.body;
  std::ostringstream removed;
  ASSERT_TRUE(remove(f.store, "up", removed, false));
  EXPECT_EQ(node_gateway::git_cgi(f.store, services, q).status, 200u);
  std::ostringstream listing;
  ASSERT_TRUE(list(f.store, f.env, listing, false));
  EXPECT_TRUE(listing.str().starts_with("no mirrors on this node\n"));
}

TEST(NodeMirror, AddRefusesWhatItCannotMirror) {
  Fixture f;
  std::ostringstream out;
  ASSERT_TRUE(add(f.store, f.upstream.string(), std::string("up"), true, f.env, out, false));
  EXPECT_NE(out.str().find("  • not fetched yet — run `zelk node mirror sync up`"), std::string::npos);
  auto twice = add(f.store, f.upstream.string(), std::string("up"), true, f.env, out, false);
  EXPECT_EQ(twice.error().message, "up already mirrors " + f.upstream.string() + " — remove it first, or pass --id for a second copy");
  ASSERT_TRUE(f.store.open_or_init("plain"));
  auto hosted = add(f.store, f.upstream.string(), std::string("plain"), true, f.env, out, false);
  EXPECT_EQ(hosted.error().message, "plain is already hosted on this node as a normal repo — pass --id to mirror under a different id");
  EXPECT_EQ(add(f.store, "x", std::string("a.b"), true, f.env, out, false).error().message,
            "'a.b' is not a valid repo id — use ascii letters, digits, '-' and '_'");
  EXPECT_EQ(sync(f.store, std::nullopt, false, f.env, out, false).error().message,
            "pass a repo id, or --all to sync every mirror");
  EXPECT_EQ(sync(f.store, std::string("plain"), false, f.env, out, false).error().message,
            "plain is not a mirror on this node — see `zelk node mirror list`");
  std::ostringstream listing;
  ASSERT_TRUE(list(f.store, f.env, listing, false));
  EXPECT_NE(listing.str().find("      synced    never\n"), std::string::npos) << listing.str();
}

TEST(NodeMirror, CredentialsInTheUpstreamAreNeverShown) {
  Fixture f;
  std::string upstream = "http://robot:s3cret-pass@127.0.0.1:1/x.git";
  std::ostringstream out;
  auto r = add(f.store, upstream, std::string("cred"), false, f.env, out, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("first sync failed: ")) << r.error().message;
  EXPECT_EQ(r.error().message.find("s3cret"), std::string::npos) << r.error().message;
  EXPECT_EQ(out.str().find("s3cret"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("http://[REDACTED]@127.0.0.1:1/x.git → cred"), std::string::npos) << out.str();
  // git needs the credentials, so the record keeps them; what is shown never has them.
  auto config = read(f.data / "cred.git");
  EXPECT_EQ((*config)->upstream, upstream);
  EXPECT_FALSE((*config)->last_sync_ok);
  std::ostringstream listing;
  ASSERT_TRUE(list(f.store, f.env, listing, false));
  EXPECT_EQ(listing.str().find("s3cret"), std::string::npos) << listing.str();
  EXPECT_NE(listing.str().find("· FAILED"), std::string::npos);
  httpd::Request q;
  q.method = "POST";
  q.path = "/cred/git-receive-pack";
  node_gateway::Services services{[] { return std::int64_t{1}; }, [](const std::string&) {}, env_path(), {}, ""};
  auto refused = node_gateway::git_cgi(f.store, services, q);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body.find("s3cret"), std::string::npos);
  // --all reports each failure and fails once.
  ASSERT_TRUE(add(f.store, f.upstream.string(), std::string("good"), true, f.env, out, false));
  std::ostringstream all;
  auto swept = sync(f.store, std::nullopt, true, f.env, all, false);
  EXPECT_EQ(swept.error().message, "1 of 2 mirror(s) failed to sync");
  EXPECT_NE(all.str().find("  ✗ cred — "), std::string::npos);
  EXPECT_NE(all.str().find("  ✓ good — 1 ref change(s)"), std::string::npos) << all.str();
}

TEST(NodeMirror, ReplicatesAnotherNodeOverHttp) {
  Fixture f;
  zelk_test::TempDir other_dir;
  auto other = std::make_shared<node_store::NodeStore>(other_dir.path(), zelk_attestation::SigningKey::generate());
  node_gateway::Services services{[] { return std::int64_t{7}; }, [](const std::string&) {}, env_path(), {}, ""};
  auto server = httpd::Server::bind({}, node_gateway::router(other, services));
  ASSERT_TRUE(server);
  (*server)->start();
  std::string url = "http://127.0.0.1:" + std::to_string((*server)->port()) + "/demo";
  zelk_test::git(f.work, {"push", "-q", url, "HEAD:refs/heads/main"});
  std::ostringstream out;
  ASSERT_TRUE(add(f.store, url, std::nullopt, false, f.env, out, false)) << out.str();
  std::string id = *derive_repo_id(url);
  EXPECT_EQ(id, "127-0-0-1-" + std::to_string((*server)->port()) + "-demo");
  EXPECT_EQ(f.refs(f.data / (id + ".git")), f.refs(other_dir / "demo.git"));
  EXPECT_EQ(f.replayed(id), f.refs(f.data / (id + ".git")));
}

TEST(NodeMirror, SyncsOfOneMirrorNeverOverlapInItsLog) {
  Fixture f;
  std::ostringstream out;
  ASSERT_TRUE(add(f.store, f.upstream.string(), std::string("m"), true, f.env, out, false));
  for (int round = 0; round < 4; ++round) {
    f.commit("r" + std::to_string(round));
    f.push("HEAD:refs/heads/main");
    f.push("HEAD:refs/heads/b" + std::to_string(round));
    std::vector<std::thread> syncs;
    for (int k = 0; k < 2; ++k) {
      syncs.emplace_back([&] {
        auto config = *read(f.data / "m.git");
        auto r = sync_one(f.store, "m", *config, f.env);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
      });
    }
    for (auto& t : syncs) t.join();
  }
  auto entries = *node_reflog::read_entries(f.data / "m.git");
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].seq, i);
  EXPECT_EQ(f.replayed("m"), f.refs(f.data / "m.git"));
  EXPECT_EQ(f.refs(f.data / "m.git"), f.refs(f.upstream));
}

}  // namespace
}  // namespace zelk::node_mirror
