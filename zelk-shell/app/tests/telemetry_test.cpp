/*
 * Tests how telemetry consent is stored and which values may leave in an event. Consent shares
 * credentials.json with other settings, so the tests look at defaults for missing or damaged
 * content, at the survival of foreign keys, and at many processes writing at once. The guard tests
 * then cover is_safe_string, which judges a single word, and sanitize, which filters a whole
 * object of properties by key and value.
 */
#include "telemetry/telemetry.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::telemetry {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// Each test gets its own home, and the file does not exist until a test or write_consent creates
// it.
class Consents : public ::testing::Test {
 protected:
  zelk_test::TempDir home;
  stdfs::path file() const { return home.path() / ".zelk" / "credentials.json"; }
};

TEST_F(Consents, ReadWithTheirDefaults) {
  struct Case {
    // An empty optional stands for no file at all, which is a different case from a blank file.
    std::optional<std::string> text;
    Consent expected;
  };
  // The three flags are decided, product and crash. A telemetry_enabled key counts as a decision
  // by its mere presence: with "no", which is not a boolean, decided becomes true while product
  // keeps its default of true.
  const Case cases[] = {
      {std::nullopt, {false, true, true}},
      {"  \n", {false, true, true}},
      {"{", {false, true, true}},
      {"[1]", {false, true, true}},
      {R"({"telemetry_enabled": false})", {true, false, true}},
      {R"({"telemetry_enabled": "no"})", {true, true, true}},
      {R"({"telemetry_consent_decided": false})", {false, true, true}},
      {R"({"telemetry_consent_decided": true, "telemetry_crash_enabled": false})", {true, true, false}},
  };
  for (const auto& c : cases) {
    // Without this the file of the previous case would remain for a case that expects none.
    stdfs::remove(file());
    if (c.text) zelk_test::write_text(file(), *c.text);
    EXPECT_EQ(consent(home.path()), c.expected) << c.text.value_or("(none)");
  }
  EXPECT_EQ(consent(std::nullopt), (Consent{false, true, true}));
  EXPECT_EQ(to_json(Consent{true, false, true}).dump(), R"({"decided":true,"product":false,"crash":true})");
}

TEST_F(Consents, StoringKeepsEveryOtherKeyAndClosesTheFile) {
  // The keys are given out of order on purpose, as the stored file is expected to be sorted and
  // indented by two spaces.
  zelk_test::write_text(file(), R"({"zeta": 1, "gemini_api_key": "k", "telemetry_enabled": true})");
  ASSERT_TRUE(write_consent(home.path(), false, false));
  EXPECT_EQ(zelk_test::read_text(file()),
            "{\n  \"gemini_api_key\": \"k\",\n  \"telemetry_consent_decided\": true,\n  \"telemetry_crash_enabled\": "
            "false,\n  \"telemetry_enabled\": false,\n  \"zeta\": 1\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask strips the file type bits. Only the owner may read or write, because the same file
  // holds API keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(consent(home.path()), (Consent{true, false, false}));
  EXPECT_EQ(write_consent(std::nullopt, true, true).error().message, "no HOME / USERPROFILE");
}

TEST_F(Consents, AFileThatIsNotAnObjectIsLeftAsItIs) {
  // Replacing content that cannot be understood would destroy whatever keys it held, so the write
  // fails and the bytes stay the same.
  for (std::string text : {"{\"broken\": ", "[\"list\"]"}) {
    zelk_test::write_text(file(), text);
    EXPECT_FALSE(write_consent(home.path(), true, true)) << text;
    EXPECT_EQ(zelk_test::read_text(file()), text);
  }
}

// Processes storing the choice and processes saving zelk's configuration
// through its own writer, all at once: nobody's key is lost.
TEST_F(Consents, ConcurrentWritersOfTheFileLoseNoKey) {
  // Half of the processes store consent and half save configuration, eight rounds each, so 8 * 8 =
  // 64 repository entries must be present at the end.
  constexpr int kProcesses = 16, kRounds = 8;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    // The child leaves through _exit, so it does not run the fixture's cleanup and remove the home
    // folder while its siblings still use it.
    if (pid == 0) {
      bool ok = true;
      for (int r = 0; r < kRounds && ok; ++r) {
        if (p % 2 == 0) {
          ok = write_consent(home.path(), r % 2 == 0, true).has_value();
        } else {
          zelk::repo::Context ctx;
          ctx.home = home.path();
          ctx.env["HOME"] = home.path().string();
          // The change is applied to a configuration read from the file. If another process could
          // save between that read and the write, its entry would be lost.
          auto saved = zelk::config::ConfigDerudur::update(ctx, [&](zelk::config::ZelkConfig& c) {
            // The process and round numbers make each entry unique, so a lost one shows in the
            // count.
            c.team_repos.push_back(fmt::format("repo-{}-{}", p, r));
          });
          ok = saved.has_value();
        }
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All the children must have ended before the file is read, or the count could be taken too
  // early.
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto text = zelk_test::read_text(file());
  auto stored = zelk::json::parse(text);
  ASSERT_TRUE(stored) << text;
  EXPECT_EQ((*stored)["telemetry_consent_decided"], true);
  EXPECT_EQ((*stored)["telemetry_crash_enabled"], true);
  ASSERT_TRUE((*stored)["team_repos"].is_array());
  EXPECT_EQ((*stored)["team_repos"].size(), static_cast<std::size_t>(kProcesses / 2 * kRounds));
}

TEST(Guard, SafeStringsAreShortIdentifierLikeWords) {
  EXPECT_FALSE(is_safe_string(""));
  // The limit is inclusive: 48 characters pass and 49 do not.
  EXPECT_TRUE(is_safe_string(std::string(48, 'a')));
  EXPECT_FALSE(is_safe_string(std::string(49, 'a')));
  for (auto ok : {"linux", "x86_64", "0.19.55", "A-b_c.D"}) EXPECT_TRUE(is_safe_string(ok)) << ok;
  for (auto bad : {"a b", "a/b", "a\\b", "a@b", "a~b", "a:b", "a\tb", "a\nb", "\xc3\xa9t\xc3\xa9", "a!b"})
    EXPECT_FALSE(is_safe_string(bad)) << bad;
  // Twenty-four two-byte characters make exactly 48 bytes, so length cannot be the reason for the
  // refusal; the bytes outside ASCII are.
  std::string two_byte;
  for (int i = 0; i < 24; ++i) two_byte += "\xc3\xa9";
  EXPECT_FALSE(is_safe_string(two_byte));
}

TEST(Guard, SanitizeKeepsOnlySafeEntries) {
  // Anything but an object gives an empty object, so callers can use the result without checking
  // its type.
  for (const Json& v : {Json("x"), Json(3), Json(nullptr), Json::array({1})}) EXPECT_EQ(sanitize(v), Json::object());
  // Keys must start with a lowercase letter and have at most 32 characters, hence the pair with 32
  // and 33. Of the three keys with a dollar sign only $os passes. Strings are trimmed before they
  // are judged, so "padded" survives as "word" while "blank" is dropped.
  const Json in = {{"os", "linux"},
                   {"count", 3},
                   {"ratio", -0.5},
                   {"on", true},
                   {"padded", "  word  "},
                   {"blank", "   "},
                   {"Upper", "x"},
                   {"_lead", "x"},
                   {"9lead", "x"},
                   {"has-dash", "x"},
                   {std::string(32, 'k'), "ok"},
                   {std::string(33, 'k'), "ok"},
                   {"path", "/home/me/secret.txt"},
                   {"mail", "me@example.com"},
                   {"text", "a sentence here"},
                   {"list", Json::array({"a"})},
                   {"obj", Json::object()},
                   {"nil", nullptr},
                   {"", "x"},
                   {"$os", "linux"},
                   {"$current_url", "/home/me/private notes.md"},
                   {"$set", Json{{"email", "me@example.com"}}}};
  const Json expected = {{"$os", "linux"},   {"count", 3},   {std::string(32, 'k'), "ok"}, {"on", true},
                         {"os", "linux"},    {"padded", "word"}, {"ratio", -0.5}};
  Json out = sanitize(in);
  // The loop below looks only at expected keys, so this size check is what catches an entry that
  // should have been removed.
  EXPECT_EQ(out.size(), expected.size()) << out.dump();
  for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_EQ(out[it.key()], it.value()) << it.key();
}

}  // namespace
}  // namespace zelk_shell::telemetry
