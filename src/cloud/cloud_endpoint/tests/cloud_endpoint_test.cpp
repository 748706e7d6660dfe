/*
 * Checks how environment and stored values combine into an address and a token, how fingerprint
 * files turn into a pin, and what the pin and the time-out do to actual requests. The precedence
 * tests are tables over hand-built contexts. The pin tests write files below a temporary home and
 * build a new client after each change, while the remaining tests send requests to local stub
 * hosts.
 */
#include <gtest/gtest.h>

#include <future>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace ce = zelk::cloud_endpoint;
using Opt = std::optional<std::string>;

zelk::repo::Context with_env(std::initializer_list<std::pair<const char*, const char*>> vars) {
  zelk::repo::Context ctx;
  for (auto [k, v] : vars) ctx.env[k] = v;
  return ctx;
}

TEST(CloudEndpoint, PrecedenceOfTheEnvironmentOverTheStoredValues) {
  struct Case {
    const char* name;
    zelk::repo::Context ctx;
    Opt stored_url, stored_token;
    Opt want_origin, want_token;
  };
  const Opt none;
  // Each row gives both stored values and both expected results, because the two are linked: an
  // address from the environment also decides whether the stored token may be used.
  std::vector<Case> cases = {
      {"both set", with_env({{"ZELK_CLOUD_URL", "https://env.test"}, {"ZELK_CLOUD_TOKEN", "envtok"}}),
       "https://stored.test", "stored", "https://env.test", "envtok"},
      {"url only: no stored token to an env address", with_env({{"ZELK_CLOUD_URL", " https://env.test/// "}}),
       "https://stored.test", "stored", "https://env.test", none},
      {"token only", with_env({{"ZELK_CLOUD_TOKEN", "envtok"}}), "https://stored.test", "stored",
       "https://stored.test", "envtok"},
      {"neither", with_env({}), "https://stored.test", "stored\n", "https://stored.test", "stored"},
      {"blank env token counts as unset", with_env({{"ZELK_CLOUD_TOKEN", "   "}}), none, "stored", none, "stored"},
      {"blank env url counts as unset", with_env({{"ZELK_CLOUD_URL", " \t"}}), "https://s.test/", "t",
       "https://s.test", "t"},
      {"non-UTF-8 env token counts as unset", with_env({{"ZELK_CLOUD_TOKEN", "\xff"}}), none, "stored", none,
       "stored"},
      {"stored url blank", with_env({}), "   ", none, none, none},
      {"stored url of slashes is empty, not none", with_env({}), "///", none, "", none},
      {"a path prefix keeps all but its last slash", with_env({}), "https://h.test/api/", none,
       "https://h.test/api", none},
      {"whitespace trimmed before the slash goes", with_env({}), "https://h.test/  ", none, "https://h.test", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ce::origin(c.ctx, c.stored_url), c.want_origin) << c.name;
    EXPECT_EQ(ce::token(c.ctx, c.stored_token), c.want_token) << c.name;
  }
}

TEST(CloudEndpoint, FallbacksOfOriginOr) {
  zelk::repo::Context none;
  EXPECT_EQ(ce::origin_or(none, Opt("  "), "https://default.test//"), "https://default.test");
  // Slashes alone still count as an address, so the fallback is not used and the result is empty.
  EXPECT_EQ(ce::origin_or(none, Opt("//"), "https://default.test"), "");
  // The fallback loses its slash but keeps its leading space, since only environment and stored
  // values are trimmed.
  EXPECT_EQ(ce::origin_or(none, std::nullopt, " https://d.test/"), " https://d.test");
  EXPECT_EQ(ce::origin_or_public(none, std::nullopt), ce::kPublicApiOrigin);
  EXPECT_EQ(ce::origin_or_public(with_env({{"ZELK_CLOUD_URL", "http://x.test/"}}), std::nullopt), "http://x.test");
}

TEST(CloudEndpoint, TheClientPinsTheStoredFingerprintOnlyWhenSelfSignedIsAccepted) {
  zelk_test::TempDir home;
  const std::string hex = "14d8fb479023825ff62518ca116ce4ca7389bac8a1503afcb8c53e3b78e44b4d";
  zelk::config::ZelkConfig config;
  config.accept_self_signed = true;
  EXPECT_FALSE(ce::cloud_http_client(config, home.path()).pinned_cert_sha256) << "no file, no pin";
  struct Case {
    std::string file;
    Opt want;
  };
  std::string colons;
  // Puts a colon before every pair but the first: "14d8fb" becomes "14:d8:fb".
  for (std::size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  // The same digest in three spellings, then two texts that give no pin; the last has 62 digits,
  // one byte too few.
  for (const Case& c : std::vector<Case>{{hex + "\n", hex},
                                         {"sha256 Fingerprint=" + colons + "\n", hex},
                                         {"SHA256:" + hex, hex},
                                         {"not a fingerprint", std::nullopt},
                                         {hex.substr(2), std::nullopt}}) {
    zelk_test::write_text(home.path() / ".zelk" / "mothership_fingerprint", c.file);
    auto pin = ce::cloud_http_client(config, home.path()).pinned_cert_sha256;
    if (pin) {
      // Compares without colons and in lower case, so the test does not depend on the spelling in
      // which the client keeps its pin.
      std::string flat;
      for (char ch : *pin)
        if (ch != ':') flat.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
      pin = flat;
    }
    EXPECT_EQ(pin, c.want) << c.file;
  }
  config.accept_self_signed = false;
  EXPECT_FALSE(ce::cloud_http_client(config, home.path()).pinned_cert_sha256);
}

TEST(CloudEndpoint, TheCertificateAJoinPinnedComesBeforeTheHostsOwnRecord) {
  // After a join the server credentials file names the certificate the join verified; the
  // host service's own file on this machine may name another one.
  zelk_test::TempDir home;
  const std::string host_own = "14d8fb479023825ff62518ca116ce4ca7389bac8a1503afcb8c53e3b78e44b4d";
  // Differs from the host's digest only in its first byte, "aa" for "14". Both are well-formed, so
  // the result can only come from which file is asked first.
  const std::string joined = "aa" + host_own.substr(2);
  std::string colons;
  for (std::size_t i = 0; i < joined.size(); i += 2) {
    colons += (i ? ":" : "");
    // Upper case and colons on purpose, unlike the host's file, so the stored value has to pass
    // through the same parsing.
    for (char c : joined.substr(i, 2)) colons += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  zelk_test::write_text(home.path() / ".zelk" / "mothership_fingerprint", host_own + "\n");
  const auto session = home.path() / ".config" / "zelk" / "credentials.json";
  zelk_test::write_text(session, R"({"cloud_url":"https://h:7700","tls_fingerprint":")" + colons + R"("})");
  zelk::config::ZelkConfig config;
  config.accept_self_signed = true;
  auto flat = [](Opt pin) -> Opt {
    if (!pin) return pin;
    std::string out;
    for (char ch : *pin)
      if (ch != ':') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    return out;
  };
  EXPECT_EQ(flat(ce::cloud_http_client(config, home.path()).pinned_cert_sha256), joined);
  // A stored value that names no certificate leaves the host's own record.
  zelk_test::write_text(session, R"({"tls_fingerprint":"not one"})");
  EXPECT_EQ(flat(ce::cloud_http_client(config, home.path()).pinned_cert_sha256), host_own);
  config.accept_self_signed = false;
  // Puts a usable fingerprint back first, so the missing pin below can only be due to the switch.
  zelk_test::write_text(session, R"({"tls_fingerprint":")" + colons + R"("})");
  EXPECT_FALSE(ce::cloud_http_client(config, home.path()).pinned_cert_sha256);
}

TEST(CloudEndpoint, TheClientsTimeOutBoundsEveryRequest) {
  auto release = std::make_shared<std::promise<void>>();
  // A shared future, because the handler that captures it may be copied and each copy must be able
  // to wait.
  auto released = release->get_future().share();
  zelk_test::StubHttpServer slow([released](const zelk_test::StubRequest&) {
    // Holds the answer back until the test lets go, so the time-out is certain to come first
    // however slow the machine is.
    released.wait();
    return zelk_test::StubResponse{200, "late", {}};
  });
  ce::CloudClient client;
  client.timeout = std::chrono::milliseconds(200);
  zelk::http::Request req;
  req.url = slow.origin() + "/";
  req.timeout = std::chrono::minutes(5);  // the client's own bound wins
  auto res = client.send(req);
  // Must come before the assertions: a failing ASSERT leaves the test at once, and the handler
  // would still be blocked while the stub is being torn down.
  release->set_value();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().reason, zelk::Reason::timed_out);
  // A client left as built has the 10-second default; only the one above was shortened.
  EXPECT_EQ(ce::CloudClient{}.timeout, std::chrono::seconds(10));
}

}  // namespace

namespace {

// Four requests to one TLS host that differ only in the pin and in whether the certificate is to
// be recorded.
TEST(CloudEndpoint, ASelfSignedHostIsTrustedByItsPinOnlyAndSeenOnFirstUse) {
  zelk_test::TempDir certs;
  const auto a = zelk_test::make_self_signed(certs.path().string(), "a");
  // Never served by the host; it only supplies a well-formed pin that does not match.
  const auto b = zelk_test::make_self_signed(certs.path().string(), "b");
  zelk_test::StubHttpServer host([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, "{}", {}}; },
                                 a);
  auto get = [&](std::optional<std::string> pin, std::string* seen = nullptr) {
    zelk::http::Request r;
    r.url = host.origin() + "/health";
    r.timeout = std::chrono::seconds(10);
    r.pinned_cert_sha256 = std::move(pin);
    // Null by default. When it points to a string, the digest of the certificate the host
    // presented is written there.
    r.record_peer_cert = seen;
    return zelk::http::send(r);
  };
  EXPECT_FALSE(get(std::nullopt)) << "the system's roots do not know it";
  EXPECT_FALSE(get(b.sha256_hex)) << "another certificate's pin";
  auto pinned = get(a.fingerprint);
  ASSERT_TRUE(pinned) << pinned.error().message;
  EXPECT_EQ(pinned->status, 200);
  std::string seen;
  // Again without a pin, yet this one succeeds where the first call was refused: asking for the
  // certificate to be recorded accepts an unknown one. The caller gets the digest and has to
  // decide itself whether to keep it as the pin.
  auto first = get(std::nullopt, &seen);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(seen, a.sha256_hex);
  // The matching pin and the recording call make two; the two refused calls end during the
  // handshake, before a request is sent.
  EXPECT_EQ(host.requests().size(), 2u) << "refused handshakes never reach the host";
}

}  // namespace
