// zelk git-credential end to end: real git asks it for a credential through `git credential
// fill`, the cloud a loopback stand-in; nothing of the credential is left in any file.
#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool any_file_holds(const stdfs::path& dir, const std::string& needle) {
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(dir, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && zelk_test::read_text(it->path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(CliGitCredentialE2E, GitFillsACredentialThroughTheHelperAndNothingIsStored) {
  zelk_test::GitRepo repo;
  const std::string secret = "ghs_0nly-in-memory";
  zelk_test::StubHttpServer server([&](const zelk_test::StubRequest& r) {
    if (r.target != "/api/v2/places/place-1/git-credential") return zelk_test::StubResponse{404, "{}", {}};
    zelk::Json doc = {{"username", "x-access-token"},
                      {"token", secret},
                      {"repo", "o/r"},
                      {"author", {{"name", "Alice"}, {"email", "alice@example.com"}}},
                      {"expires_at", "2030-01-01T00:00:00Z"},
                      {"refresh_after", "2029-12-31T23:00:00Z"}};
    return zelk_test::StubResponse{200, zelk::json::dump(doc), {}};
  });
  // The program under a path with a quote and a blank: the helper line quotes it for the shell.
  const stdfs::path odd = repo.outside() / "it's a dir";
  stdfs::create_directories(odd);
  stdfs::create_symlink(ZELK_BIN, odd / "zelk");
  const zelk_e2e::Env env = {{"ZELK_ACTING_MEMBER", " alice "},
                             {"ZELK_PLACE_ID", "place-1"},
                             {"ZELK_CLOUD_URL", server.origin()},
                             {"ZELK_CLOUD_TOKEN", "runner-token"},
                             {"GIT_TERMINAL_PROMPT", "0"}};
  const std::string helper = "!" + quoted((odd / "zelk").string()) + " git-credential";
  auto filled = zelk_e2e::run_program(
      "git",
      {"-c", "credential.helper=", "-c", "credential.helper=" + helper, "-c", "credential.useHttpPath=true",
       "credential", "fill"},
      repo.root(), zelk_e2e::joined(zelk_e2e::quiet_env(repo.home()), env),
      std::string("protocol=https\nhost=github.com\npath=o/r.git\n\n"));
  ASSERT_EQ(filled.exit_code, 0) << filled.err;
  EXPECT_EQ(filled.out, "protocol=https\nhost=github.com\npath=o/r.git\nusername=x-access-token\npassword=" + secret +
                            "\n");
  EXPECT_NE(filled.err.find("[zelk] push credential for o/r as alice@example.com (cloud), expires "
                            "2030-01-01T00:00:00Z"),
            std::string::npos)
      << filled.err;
  ASSERT_EQ(server.requests().size(), 1u);
  const auto requests = server.requests();
  const auto& asked = requests[0];
  EXPECT_EQ(asked.method, "POST");
  EXPECT_EQ(asked.headers.at("x-zelk-acting-member"), "alice");
  EXPECT_EQ(asked.headers.at("authorization"), "Bearer runner-token");
  EXPECT_EQ(asked.body, R"({"remote":"https://github.com/o/r.git"})");

  auto zelk = [&](const std::string& action, const std::string& input) {
    return zelk_e2e::run_zelk({"git-credential", action}, repo.root(), repo.home(), env, input);
  };
  auto no_path = zelk("get", "protocol=https\nhost=github.com\n\npath=after/blank\n");
  EXPECT_EQ(no_path.exit_code, 1);
  EXPECT_EQ(no_path.out, "");
  EXPECT_NE(no_path.err.find("the checkout needs `credential.useHttpPath=true`"), std::string::npos) << no_path.err;
  auto stored = zelk("store", "protocol=https\nhost=h\npath=p\nusername=u\npassword=" + secret + "\n\n");
  EXPECT_EQ(stored.exit_code, 0);
  EXPECT_EQ(stored.out, "");
  EXPECT_NE(stored.err.find("[zelk] not storing this credential"), std::string::npos);
  auto erased = zelk("erase", "protocol=https\nhost=h\n\n");
  EXPECT_EQ(erased.exit_code, 0);
  EXPECT_EQ(erased.out + erased.err, "");
  auto fill = zelk("fill", "");
  EXPECT_EQ(fill.exit_code, 1);
  EXPECT_NE(fill.err.find("unknown git credential action 'fill'"), std::string::npos) << fill.err;
  EXPECT_FALSE(any_file_holds(repo.outside(), secret));
}

}  // namespace
