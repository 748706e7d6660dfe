#include "cloud/version_contract/version_contract.hpp"

#include <gtest/gtest.h>

namespace zelk::version_contract {
namespace {

TEST(VersionContract, DriftNotesSayWhichSideIsOlder) {
  const std::string older = "the deployed build is older than this one";
  const std::string newer = "this CLI is the older of the two";
  struct Case {
    std::string server;
    std::optional<std::string> ends;  // none: no note
  };
  const std::vector<Case> cases = {
      {"0.19.55", std::nullopt},
      {"0.19.54", older},
      {"0.20.0", newer},
      {"v0.20.0", std::nullopt},           // a "v" in front has no triple
      {"0.20.0-rc1", newer},               // the suffix is dropped before reading
      {" 0.20.0", newer},                  // a blank before the first number is accepted
      {"0.20.0 ", std::nullopt},           // one after the last is not
      {"0.19.55.7", std::nullopt},         // parts after the third are ignored
      {"1.0.4294967296", std::nullopt},    // beyond 32 bits
      {"1.0.4294967295", newer},
      {"+1.0.0", newer},
      {"1.0", std::nullopt},
      {"1..0", std::nullopt},
      {"", std::nullopt},
      {"0.19.55-", std::nullopt},
  };
  for (const Case& c : cases) {
    auto note = drift_note("0.19.55", c.server);
    if (!c.ends) {
      EXPECT_FALSE(note) << c.server << ": " << note.value_or("");
      continue;
    }
    ASSERT_TRUE(note) << c.server;
    EXPECT_EQ(*note, "server is running " + c.server + ", this CLI is 0.19.55 — " + *c.ends);
  }
  EXPECT_FALSE(drift_note("not a version", "1.2.3"));
}

TEST(VersionContract, CardVersionIsATrimmedNonBlankString) {
  EXPECT_EQ(card_version(Json::parse(R"({"version":"  0.20.0 "})")), "0.20.0");
  for (const char* text : {R"({"version":"   "})", R"({"version":19})", R"({"name":"x"})", R"("0.1.2")", "null",
                           R"(["0.1.2"])"}) {
    EXPECT_FALSE(card_version(Json::parse(text))) << text;
  }
}

}  // namespace
}  // namespace zelk::version_contract
