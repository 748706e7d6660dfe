// Records, canonical bytes and digests of the declared environment.
#include <gtest/gtest.h>

#include "zelk_env/spec.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk_env::spec;

// Pins down the exact text an EnvSpec turns into and the input its reader takes. The expected
// canonical bytes are written out by hand, and their digest is compared with the one the sha256sum
// program gives, so that check does not rest on the library's own hashing. The JSON tests dump a
// spec in its value form, read it back and compare the records, then run a table of accepted and
// refused texts. example_spec supplies the filled record that several tests start from and alter.
EnvSpec example_spec() {
  EnvSpec s;
  s.version = 1;
  s.toolchain.derudur = "mise";
  s.toolchain.tools.push_back({"node", "20.11.0", std::nullopt, std::nullopt});
  // The values go in by position: `true` lands in `global`, and the members given as nullopt must
  // be absent from the expected bytes.
  s.packages.push_back({"cargo", "cargo-nextest", std::nullopt, true, std::nullopt, std::nullopt});
  s.services.push_back({"postgres", "docker compose up -d db", "pg_isready -h 127.0.0.1", "docker compose down", 60});
  return s;
}

// The digest as the sha256sum program computes it over the same bytes.
std::string sha256sum_of(const std::string& bytes) {
  zelk_test::TempDir dir;
  zelk_test::write_text(dir / "bytes", bytes);
  auto out = zelk_test::run("sha256sum", {(dir / "bytes").string()});
  // The program prints 64 hexadecimal digits and then the file name, so the cut drops the name.
  // With the 7 characters of the prefix this gives the 71 checked below.
  return "sha256:" + out.out.substr(0, 64);
}

TEST(EnvSpecCanonical, ExamplesHaveTheirBytesAndTheDigestOfSha256sum) {
  struct Case {
    EnvSpec spec;
    std::string bytes;
  } cases[] = {
      {EnvSpec{}, R"({"lifecycle":{},"packages":[],"services":[],"toolchain":{"tools":[]},"version":0})"},
      // Members sorted by name at every level: "derudur" before "global" in the package.
      {example_spec(),
       R"({"lifecycle":{},"packages":[{"derudur":"cargo","global":true,"name":"cargo-nextest"}],"services":[{"name":"postgres","ready":"pg_isready -h 127.0.0.1","start":"docker compose up -d db","stop":"docker compose down","wait_secs":60}],"toolchain":{"derudur":"mise","tools":[{"name":"node","version":"20.11.0"}]},"version":1})"},
  };
  // These sizes measure the literals themselves, so a slip in the expected text shows up apart
  // from a change in the encoder.
  EXPECT_EQ(cases[0].bytes.size(), 81u);
  EXPECT_EQ(cases[1].bytes.size(), 320u);
  for (const auto& c : cases) {
    auto bytes = c.spec.canonical_bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.bytes);
    auto digest = c.spec.digest();
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), 71u);
    EXPECT_EQ(*digest, sha256sum_of(c.bytes));
  }
}

TEST(EnvSpecCanonical, EscapesAndOptionalMembersReachTheBytes) {
  EnvSpec s;
  s.network.allow = {"a.example:443"};
  s.toolchain.tools.push_back({"zig", "0.1", std::string(""), std::nullopt});
  // The quote, backslash and tab must come out escaped, while the 0x7f byte and the é go through
  // as they are.
  s.services.push_back({"q\"\\\t", "/\x7f é", std::nullopt, std::nullopt, 5});
  auto bytes = s.canonical_bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\"lifecycle\":{},\"network\":{\"allow\":[\"a.example:443\"]},\"packages\":[],\"services\":[{\"name\":"
            "\"q\\\"\\\\\\t\",\"start\":\"/\x7f é\",\"wait_secs\":5}],\"toolchain\":{\"tools\":[{\"check\":\"\","
            "\"name\":\"zig\",\"version\":\"0.1\"}]},\"version\":0}");
  // The two specs differ just in `check` being empty or absent. An absent member is left out of
  // the bytes and an empty one is written as "", so the digests must differ.
  EnvSpec unset = s;
  unset.toolchain.tools[0].check.reset();
  EXPECT_NE(*unset.digest(), *s.digest());
  EnvSpec local = example_spec();
  local.packages[0].global = false;
  EXPECT_NE(*local.digest(), *example_spec().digest());
}

// Unlike the sorted canonical bytes, this form starts with `version` and ends with `network`. An
// empty network is left out, whereas an empty lifecycle still appears as {}.
TEST(EnvSpecJson, ValueFormKeepsDeclarationOrderAndOmissions) {
  EXPECT_EQ(zelk::json::dump(to_json(EnvSpec{})),
            R"({"version":0,"toolchain":{"tools":[]},"packages":[],"services":[],"lifecycle":{}})");
  EnvSpec s = example_spec();
  s.network.allow = {"h:1"};
  EXPECT_EQ(zelk::json::dump(to_json(s)),
            R"({"version":1,"toolchain":{"derudur":"mise","tools":[{"name":"node","version":"20.11.0"}]},)"
            R"("packages":[{"derudur":"cargo","name":"cargo-nextest","global":true}],)"
            R"("services":[{"name":"postgres","start":"docker compose up -d db","ready":"pg_isready -h 127.0.0.1",)"
            R"("stop":"docker compose down","wait_secs":60}],"lifecycle":{},"network":{"allow":["h:1"]}})");
  auto back = read_spec_text(zelk::json::dump(to_json(s)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(EnvSpecJson, ReaderTable) {
  // A repeated unknown member passes, but a repeated known one is refused. 4294967296 is 2^32, one
  // more than 32 unsigned bits hold. Arrays are read as records by position: ["n","1"] is enough
  // for a tool and [] for a whole spec, while ["cargo"] ends before the package's name.
  struct Case {
    const char* text;
    std::optional<std::string> error;  // prefix of the error text
  } cases[] = {
      {R"({"version":2,"note":1,"note":2})", std::nullopt},
      {R"({"version":2,"version":3})", "duplicate field `version`"},
      {R"({"toolchain":{"tools":[{}]}})", "missing field `name`"},
      {R"({"toolchain":{"tools":[{"name":"x"}]}})", "missing field `version`"},
      {R"({"version":-1})", "invalid"},
      {R"({"version":4294967296})", "invalid"},
      {R"({"version":1.5})", "invalid"},
      {R"({"packages":[["cargo"]]})", "invalid length 1, expected struct Package with 6 elements"},
      {R"({"services":[["a","b","r","s",1,2]]})", "invalid length 6, expected struct Service with 5 elements"},
      {R"({"toolchain":{"tools":[["n","1"]]}})", std::nullopt},
      {R"([])", std::nullopt},
      {R"("x")", "invalid type: string \"x\", expected struct EnvSpec"},
      {R"({"lifecycle":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"network":{}})", std::nullopt},
      {R"({"packages":[{"derudur":"a","name":"b","check":null}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_spec_text(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      // Ends the test at the first text wrongly accepted, so the error below is read from a failed
      // result.
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().message.starts_with(*c.error)) << c.text << ": " << r.error().message;
    }
  }
  auto defaults = read_spec_text(R"({"packages":[{"derudur":"a","name":"b"}],"services":[{"name":"s","start":"x"}],
    "network":{}, "extra":[1,2]})");
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->packages[0].global);
  EXPECT_EQ(defaults->services[0].wait_secs, 60u);
  // An empty network object reads the same as none, so it does not come back when the spec is
  // dumped.
  EXPECT_EQ(zelk::json::dump(to_json(*defaults)).find("network"), std::string::npos);
  auto empty_check = read_spec_text(R"({"toolchain":{"tools":[{"name":"n","version":"1","check":""}]}})");
  ASSERT_TRUE(empty_check);
  EXPECT_EQ(empty_check->toolchain.tools[0].check, std::optional<std::string>(""));
}

}  // namespace
