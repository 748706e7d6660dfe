/*
 * Checks the URL parser against Node's own URL class. The table of inputs goes to a single node
 * process as JSON, and its answers are matched by index with what parse gives for the same input
 * and base. No expected hrefs are written down here, so the first test needs a node it can run,
 * and that node decides what counts as right. The second test needs no node and looks at the
 * parsed fields themselves.
 */
#include "zelk/url.hpp"

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::url {
namespace {

// An empty base stands for no base at all, so a row cannot ask what happens when the base is an
// empty string. An empty input is a real case, with and without a base.
struct Case {
  std::string input;
  std::string base;  // "" for none
};

// Inputs across the parser's states: special and other schemes, hosts of
// every kind, credentials, ports, dot segments, percent-encoding sets, file
// URLs with drive letters, and inputs a browser refuses.
const std::vector<Case> kCases = {
    {"https://example.com", ""},
    {"HTTPS://EXAMPLE.COM:443/a/./b/../c?q=1#f", ""},
    {"http://example.com:80/", ""},
    {"http://example.com:8080", ""},
    {"http://example.com:65536", ""},
    {"http://example.com:8x", ""},
    {"  \thttp://exa\nmple.com/ \x01", ""},
    {"http://user:pa ss@host/", ""},
    {"http://us@er:p:w@host/", ""},
    {"http://@host/", ""},
    {"http://:@host/", ""},
    {"http://user@/", ""},
    {"http:\\\\host\\a\\b", ""},
    {"http:/host/x", ""},
    {"http:host/x", ""},
    {"http://", ""},
    {"http://host/a b<c>\"d`{e}^f|g", ""},
    {"http://host/?a b'c\"d<>`", ""},
    {"foo://host/?a b'c", ""},
    {"http://host/#a b<c>`d\"", ""},
    {"http://host/%2e/a/%2E%2e/b/.%2e/c", ""},
    {"http://host/a/..", ""},
    {"http://host/a/.", ""},
    {"http://h\xc3\xa9llo.example/", ""},
    {"http://B\xc3\xbc\x63her.DE/", ""},
    {"http://ex%41mple.com/", ""},
    {"http://exa%mple.com/", ""},
    {"http://exa mple.com/", ""},
    {"http://0x7f.1/", ""},
    {"http://127.0.0.1/", ""},
    {"http://2130706433/", ""},
    {"http://0177.0.0.1/", ""},
    {"http://1.2.3.4.5/", ""},
    {"http://256.1/", ""},
    {"http://1.2.3.256/", ""},
    {"http://foo.1/", ""},
    {"http://[::1]:8080/", ""},
    {"http://[2001:DB8:0:0:0:0:0:1]/", ""},
    {"http://[1:0:0:2:0:0:0:3]/", ""},
    {"http://[::ffff:192.168.0.1]/", ""},
    {"http://[1:2:3:4:5:6:7:8:9]/", ""},
    {"http://[::1/", ""},
    {"ws://host:80/", ""},
    {"wss://host:443/chat", ""},
    {"ftp://host:21/x", ""},
    {"mailto:someone@example.com?subject=hi there", ""},
    {"javascript:alert(1)#x", ""},
    {"data:text/plain,a b", ""},
    {"foo://Host:99/Path", ""},
    {"foo://h%20st/", ""},
    {"foo://h st/", ""},
    {"foo:/a/../b", ""},
    {"foo:/.//p", ""},
    {"foo:", ""},
    {"zelk://open/repo?x=1", ""},
    {"file:///C:/a/../../b", ""},
    {"file:c:\\x\\y", ""},
    {"file://localhost/etc/hosts", ""},
    {"file://Server/share", ""},
    {"file:/a/b", ""},
    {"/just/a/path", ""},
    {"", ""},
    {"1http://x/", ""},
    {"../c?d#e", "http://h/a/b/x"},
    {"//other/p", "https://h/a"},
    {"?q", "http://h/a/b?old#f"},
    {"#frag", "http://h/a/b?old#f"},
    {"", "http://h/a/b?old#f"},
    {"\\\\x\\y", "http://h/a"},
    {"/root", "file:///C:/dir/file"},
    {"other", "file:///C:/dir/file"},
    {"#x", "mailto:a@b"},
    {"y", "mailto:a@b"},
    {"http:rel", "http://h/a/b"},
    {"https:rel", "http://h/a/b"},
};

// What Node's URL makes of each case: its href, or null when it throws.
Json node_hrefs() {
  Json input = Json::array();
  // The rows keep their order, since the answers carry no key and are matched by position alone.
  for (const auto& c : kCases) input.push_back(Json{{"input", c.input}, {"base", c.base}});
  // Under -e, node puts the first extra argument at argv[1]. An empty base is falsy in JavaScript,
  // so it picks the constructor with one argument. A refused URL yields null instead of being left
  // out, which keeps later answers at the right index.
  const std::string script = R"(
const cases = JSON.parse(process.argv[1]);
const out = cases.map(c => {
  try {
    const u = c.base ? new URL(c.input, c.base) : new URL(c.input);
    return { href: u.href, origin: u.origin, host: u.hostname, path: u.pathname, search: u.search, hash: u.hash };
  } catch (e) { return null; }
});
process.stdout.write(JSON.stringify(out));
)";
  auto r = zelk_test::run("node", {"-e", script, input.dump()});
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns Json.
  EXPECT_TRUE(r.success()) << r.err;
  auto parsed = json::parse(r.out);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? *parsed : Json::array();
}

TEST(Url, SerialisesAsNodesUrlDoes) {
  Json expected = node_hrefs();
  // Stops here when node failed and the array came back empty; the loop below indexes expected
  // without a check.
  ASSERT_EQ(expected.size(), kCases.size());
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE("input: " + c.input + " base: " + c.base);
    // Without a base, an empty Url only fills the Result so that the check below passes; parse
    // then gets a null pointer and does not see it.
    Result<Url> base_url = c.base.empty() ? Result<Url>(Url{}) : parse(c.base);
    ASSERT_TRUE(base_url.has_value());
    auto u = parse(c.input, c.base.empty() ? nullptr : &*base_url);
    if (expected[i].is_null()) {
      EXPECT_FALSE(u.has_value()) << (u ? u->href() : "");
      continue;
    }
    // A refusal here ends the whole test, as u has no value to read, while a mismatch below lets
    // the later rows run.
    ASSERT_TRUE(u.has_value()) << u.error().message << " node: " << expected[i].dump();
    EXPECT_EQ(u->href(), expected[i]["href"].get<std::string>());
    // For schemes such as foo or mailto, Node's origin is the text "null", a string and not a JSON
    // null, so origin() must return that word.
    EXPECT_EQ(u->origin(), expected[i]["origin"].get<std::string>());
    EXPECT_EQ(u->hostname(), expected[i]["host"].get<std::string>());
    EXPECT_EQ(u->pathname(), expected[i]["path"].get<std::string>());
    EXPECT_EQ(u->search(), expected[i]["search"].get<std::string>());
    EXPECT_EQ(u->hash(), expected[i]["hash"].get<std::string>());
  }
}

TEST(Url, ComponentsOfAParsedUrl) {
  auto u = parse("https://a:b@Example.COM:8443/x/y?z#w");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "a");
  EXPECT_EQ(u->password, "b");
  EXPECT_EQ(u->host, "example.com");
  // The port survives because 8443 is not the https default.
  EXPECT_EQ(u->port, 8443);
  // Segments are held without their slashes: "/x/y" becomes x and y.
  EXPECT_EQ(u->path, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(u->origin(), "https://example.com:8443");
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("zelk"), std::nullopt);
  // With no colon there is no scheme, and with no base there is nothing to resolve against.
  EXPECT_FALSE(parse("no scheme").has_value());
}

}  // namespace
}  // namespace zelk::url
