/*
 * Checks the join token's round trip and its refusals, how a remote URL shrinks to a repository
 * name, and which branch is reported as a directory turns from plain folder into checkout and then
 * into a detached one. The first two tests work on text alone. The last runs Git in a temporary
 * directory, and its steps build on one another, so their order matters.
 */
#include <gtest/gtest.h>

#include "cloud/team_host/checkout.hpp"
#include "cloud/team_host/join_token.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/support.hpp"

namespace zelk::team_host {
namespace {

TEST(TeamHostJoinToken, EncodesCompactJsonInUnpaddedUrlSafeBase64AndDecodesOnlyThat) {
  // "???" makes a "/" in the standard alphabet, "_" in the URL-safe one.
  const JoinToken token{"https://10.0.0.5:7700", "???", "AB:CD"};
  const std::string text = token.encode();
  EXPECT_EQ(*crypto::base64url_decode_strict(text), R"({"url":"https://10.0.0.5:7700","code":"???","fp":"AB:CD"})");
  auto back = JoinToken::decode(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->url, token.url);
  EXPECT_EQ(back->code, token.code);
  EXPECT_EQ(back->fp, token.fp);

  const std::string json = R"({"url":"http://h:7700","code":"c","fp":""})";
  std::string standard = crypto::base64_encode_unpadded(R"({"url":"https://10.0.0.5:7700","code":"???","fp":"AB:CD"})");
  // Text with neither "/" nor "+" reads the same in both alphabets, and the refusal below would
  // then prove nothing.
  ASSERT_NE(standard.find('/'), std::string::npos);
  struct Case {
    std::string name, text;
  };
  const std::vector<Case> refused = {
      {"padded", crypto::base64_encode(R"({"url":"u","code":"c","fp":"f"})")},
      {"standard alphabet", standard},
      {"not JSON", crypto::base64url_encode("url=u code=c")},
      {"not an object", crypto::base64url_encode(R"(["u","c","f"])")},
      {"a member missing", crypto::base64url_encode(R"({"url":"u","code":"c"})")},
      {"a member not a string", crypto::base64url_encode(R"({"url":"u","code":7,"fp":""})")},
      {"not UTF-8", crypto::base64url_encode("{\"url\":\"\xff\",\"code\":\"c\",\"fp\":\"\"}")},
      {"empty", ""},
  };
  // This JSON is 31 bytes, one over a multiple of three, so its encoding ends in padding; a length
  // divisible by three would leave nothing to refuse.
  ASSERT_EQ(refused[0].text.back(), '=');
  for (const Case& c : refused) EXPECT_FALSE(JoinToken::decode(c.text)) << c.name;
  // An empty "fp" is accepted, so the refused cases that also carry one fail for the reason they
  // name.
  EXPECT_TRUE(JoinToken::decode(crypto::base64url_encode(json)));
}

TEST(TeamHostCheckout, RepositoryNamesFromRemoteUrls) {
  struct Case {
    std::string url, name;
  };
  // At most two segments remain, with ":" splitting like "/"; when the path has just one, the host
  // fills the first place.
  const std::vector<Case> cases = {
      {"https://github.com/acme/widgets.git", "acme/widgets"},
      {"git@github.com:acme/widgets.git", "acme/widgets"},
      {"https://git.example.org/team/sub/widgets", "sub/widgets"},
      {"ssh://host/widgets.git", "host/widgets"},
      {"widgets", "widgets"},
  };
  for (const Case& c : cases) EXPECT_EQ(repo_name_of_url(c.url), c.name) << c.url;
}

}  // namespace
}  // namespace zelk::team_host

namespace zelk::team_host {
namespace {

TEST(TeamHostCheckout, BranchOfACheckout) {
  zelk_test::TempDir dir;
  EXPECT_EQ(current_branch(dir.path()), "unknown");
  EXPECT_EQ(repo_name(dir.path()), "local");
  zelk_test::git_init(dir.path());
  zelk_test::git(dir.path(), {"checkout", "-q", "-b", "topic"});
  EXPECT_EQ(current_branch(dir.path()), "topic") << "a branch without commits yet";
  zelk_test::write_file(dir / "a.txt", "a");
  zelk_test::git(dir.path(), {"add", "a.txt"});
  zelk_test::git(dir.path(), {"commit", "-q", "-m", "a"});
  EXPECT_EQ(current_branch(dir.path()), "topic");
  // HEAD now names a commit and no branch, which gives the same answer as a directory outside Git.
  zelk_test::git(dir.path(), {"checkout", "-q", "--detach"});
  EXPECT_EQ(current_branch(dir.path()), "unknown");
}

}  // namespace
}  // namespace zelk::team_host
