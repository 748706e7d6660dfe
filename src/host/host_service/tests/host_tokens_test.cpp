// Session tokens, API tokens, password hashes, the certificate and the join
// token, judged by peers nobody here wrote where one exists: PyJWT, Python's
// bcrypt, openssl.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/host_service/host.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk_test::TempDir;

constexpr const char* kPython = "/usr/bin/python3";
// Both sides use these 64 characters as the key's text; nothing decodes them from hex first.
const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The code goes in through `-c`, so the further arguments arrive as `sys.argv[1]` onwards, and `-W
// ignore` keeps Python's warnings out of the output. `args` is a copy, so the four words put in
// front do not touch the caller's list.
zelk::proc::Output python(const std::string& code, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"-W", "ignore", "-c", code});
  return zelk_test::run(kPython, args);
}

// The probe is the import itself: when the module is missing the interpreter ends with a nonzero
// status.
bool python_has(const char* module) { return python(std::string("import ") + module).exit_code == 0; }

TEST(HostSessionTokens, PyJwtAndTheHostAgreeOnHs256AndRefuseEveryOtherForm) {
  if (!python_has("jwt")) GTEST_SKIP() << "python3-jwt is not installed";
  // A fixed clock makes the expected numbers constant: 30 days are 2,592,000 s, so a token made
  // now ends at 1,802,592,000.
  const std::int64_t now = 1'800'000'000;
  // Ours, read by PyJWT: claims in order, 30 days.
  const std::string ours = zelk::host::create_jwt(kSecret, "u-1", "ann", now);
  // PyJWT judges `exp` and `iat` by the machine's real clock, not by `now`, so both checks are
  // turned off; otherwise the result would depend on the day the test runs.
  auto decoded = python(
      "import jwt,sys,json;print(json.dumps(jwt.decode(sys.argv[1],sys.argv[2],algorithms=['HS256'],"
      "options={'verify_exp':False,'verify_iat':False})))",
      {ours, kSecret});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_EQ(zelk_test::chomp(decoded.out), R"({"sub": "u-1", "login": "ann", "exp": 1802592000, "iat": 1800000000})");

  // `extra` is spliced into the Python source as more arguments of `dict(...)`, so it must begin
  // with a comma: `,aud='x'` gives `dict(...,iat=1,aud='x')`. The other values travel through
  // `sys.argv` and need no quoting.
  auto sign = [&](const std::string& alg, const std::string& key, std::int64_t exp, const std::string& extra = "") {
    auto r = python("import jwt,sys;print(jwt.encode(dict(sub='u-2',login='bo',exp=int(sys.argv[3]),iat=1" + extra +
                        "),sys.argv[2],algorithm=sys.argv[1]))",
                    {alg, key, std::to_string(exp)});
    // An ASSERT would need a void function, and this lambda returns a string. The EXPECT still
    // records a failed signing, so an empty token cannot pass for a proper refusal below.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return zelk_test::chomp(r.out);
  };
  const std::string theirs = sign("HS256", kSecret, now + 100);
  // `iat` is 1 here, far before `now`, and the token is still accepted: the verifier requires
  // `iat` but compares it with nothing.
  auto claims = zelk::host::verify_jwt(kSecret, theirs, now);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->sub, "u-2");
  EXPECT_EQ(claims->login, "bo");
  // 59 s past its end still passes, 61 s does not.
  EXPECT_TRUE(zelk::host::verify_jwt(kSecret, sign("HS256", kSecret, now - 59), now));
  // Together with the case above this leaves only 59 or 60 whole seconds for `kSessionLeeway`.
  EXPECT_FALSE(zelk::host::verify_jwt(kSecret, sign("HS256", kSecret, now - 61), now));
  // Key and end time are good, so only the header's algorithm can cause the refusal.
  EXPECT_FALSE(zelk::host::verify_jwt(kSecret, sign("HS512", kSecret, now + 100), now));
  // The header passes this time; the recomputed signature is what differs.
  EXPECT_FALSE(zelk::host::verify_jwt(kSecret, sign("HS256", kSecret + "x", now + 100), now));
  EXPECT_FALSE(zelk::host::verify_jwt(kSecret, sign("none", "", now + 100), now));
  // Correctly signed and unexpired: the mere presence of `aud` is the reason for refusal.
  EXPECT_FALSE(zelk::host::verify_jwt(kSecret, sign("HS256", kSecret, now + 100, ",aud='x'"), now));
  // A signature moved onto another payload does not carry over.
  const auto dot = theirs.rfind('.');
  // `substr(dot)` keeps the dot, so the mix still has three parts and reaches the signature check.
  // Both tokens were signed with the same secret, which leaves the changed payload as the only
  // cause.
  EXPECT_FALSE(zelk::host::verify_jwt(kSecret, ours.substr(0, ours.rfind('.')) + theirs.substr(dot), now));
  // The payload must hold all four claims with their types.
  auto no_login = python("import jwt,sys;print(jwt.encode(dict(sub='u',exp=1900000000,iat=1),sys.argv[1]))", {kSecret});
  // `exp` lies well after `now` and the signature is good, so the missing `login` is what refuses
  // this one.
  EXPECT_FALSE(zelk::host::verify_jwt(kSecret, zelk_test::chomp(no_login.out), now));
}

TEST(HostApiTokens, FormAndDigest) {
  const std::string a = zelk::host::generate_api_token(), b = zelk::host::generate_api_token();
  EXPECT_NE(a, b);
  // 5 characters of prefix and 24 random bytes as 48 hex digits make 53.
  ASSERT_EQ(a.size(), 53u);
  EXPECT_TRUE(a.starts_with("zelk_"));
  // The search starts at index 5 because the prefix itself has letters that are not hex digits.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  // The digest covers the whole text, prefix included, and the token's form is not checked first.
  EXPECT_EQ(zelk::host::hash_api_token("zelk_abc"), zelk::crypto::sha256_hex("zelk_abc"));
}

TEST(HostPasswords, PythonBcryptVerifiesOurHashesAndWeVerifyTheirs) {
  // 4 is the lowest cost bcrypt takes; each step up doubles the work, so the tests stay quick.
  auto hash = zelk::host::hash_password("s3cret-pw", 4);
  ASSERT_TRUE(hash) << hash.error().message;
  // 7 characters of `$2b$04$`, 22 of salt and 31 of digest make 60.
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2b$04$"));
  // The `*` unwraps the Result: the bool inside is the match, while an unusable stored hash would
  // be an error instead.
  EXPECT_TRUE(*zelk::host::verify_password("s3cret-pw", *hash));
  EXPECT_FALSE(*zelk::host::verify_password("s3cret-pX", *hash));
  // Bytes past the 72nd take no part.
  const std::string long_a(72, 'a');
  auto long_hash = zelk::host::hash_password(long_a + "one", 4);
  ASSERT_TRUE(long_hash);
  EXPECT_TRUE(*zelk::host::verify_password(long_a + "two", *long_hash));
  // A stored text that is no bcrypt hash is an error, not a mismatch.
  EXPECT_FALSE(zelk::host::verify_password("x", "plain-text"));
  // This text has the right length and a `$` at each place where one belongs, so it is refused by
  // the version digit and not by its size.
  EXPECT_FALSE(zelk::host::verify_password("x", std::string(60, '$')));
  // A NUL would end crypt(3)'s input early: refused, never a match.
  EXPECT_FALSE(zelk::host::hash_password(std::string("abc\0defgh", 9), 4));
  auto abc = zelk::host::hash_password("abc", 4);
  ASSERT_TRUE(abc);
  // Cut at the NUL this password would be `abc`, exactly what was hashed, so a match would mean
  // the tail had been dropped. The explicit length 7 is what carries the NUL into the string.
  EXPECT_FALSE(*zelk::host::verify_password(std::string("abc\0zzz", 7), *abc));

  // The skip stands here so that the checks above, which need no Python module, have already run.
  if (!python_has("bcrypt")) GTEST_SKIP() << "python3-bcrypt is not installed";
  auto checked = python("import bcrypt,sys;print(bcrypt.checkpw(sys.argv[1].encode(),sys.argv[2].encode()))",
                        {"s3cret-pw", *hash});
  EXPECT_EQ(zelk_test::chomp(checked.out), "True") << checked.err;
  // `hash_password` writes only `2b`, but verification takes its setting from the stored hash, so
  // `2a` must work too.
  for (const char* prefix : {"2a", "2b"}) {
    auto theirs = python("import bcrypt,sys;print(bcrypt.hashpw(b'their-pw',bcrypt.gensalt(4,prefix=sys.argv[1].encode())).decode())",
                         {prefix});
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
    EXPECT_TRUE(*zelk::host::verify_password("their-pw", zelk_test::chomp(theirs.out))) << prefix;
  }
}

TEST(HostIdentity, OpensslReadsTheCertificateAndTheFilesAreReusedOrRemade) {
  TempDir dir("zelk-host-id");
  const zelk::host::Paths paths{dir / "state"};
  auto made = zelk::host::load_or_create_tls_cert(paths);
  ASSERT_TRUE(made) << made.error().message;
  // 32 digest bytes as 64 hex digits with 31 separators between them make 95.
  EXPECT_EQ(made->fingerprint.size(), 95u);
  auto shown = zelk_test::run("openssl", {"x509", "-in", paths.cert().string(), "-noout", "-ext", "subjectAltName",
                                          "-startdate", "-enddate", "-fingerprint", "-sha256"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("DNS:localhost, DNS:zelk-mothership, IP Address:0.0.0.0, IP Address:127.0.0.1"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("notBefore=Jan  1 00:00:00 2024 GMT"), std::string::npos);
  EXPECT_NE(shown.out.find("notAfter=Jan  1 00:00:00 2034 GMT"), std::string::npos);
  // The text is searched for verbatim, so the host must write fingerprints just as openssl prints
  // them.
  EXPECT_NE(shown.out.find("sha256 Fingerprint=" + made->fingerprint), std::string::npos) << shown.out;
  auto key = zelk_test::run("openssl", {"pkey", "-in", paths.key().string(), "-noout", "-text"});
  EXPECT_NE(key.out.find("prime256v1"), std::string::npos) << key.out;
  struct stat st {};
  ASSERT_EQ(::stat(paths.key().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = zelk::host::load_or_create_tls_cert(paths);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cert_pem, made->cert_pem);
  // Without the fingerprint file the material is made anew.
  std::filesystem::remove(paths.fingerprint());
  auto remade = zelk::host::load_or_create_tls_cert(paths);
  ASSERT_TRUE(remade);
  // The old certificate was still on disk, so a different fingerprint shows that a new one was
  // made, not that the old one was measured again.
  EXPECT_NE(remade->fingerprint, made->fingerprint);
  EXPECT_EQ(*zelk::host::fingerprint_of_pem(remade->cert_pem), remade->fingerprint);
}

TEST(HostIdentity, TheSecretIsKeptWhenLongEnoughAndOwnerOnlyWhenMade) {
  TempDir dir("zelk-host-id");
  const zelk::host::Paths paths{dir / "state"};
  const std::string made = zelk::host::load_or_create_jwt_secret(paths);
  EXPECT_EQ(made.size(), 64u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(paths.secret().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(zelk::host::load_or_create_jwt_secret(paths), made);
  const std::string forty(40, 'k');
  zelk_test::write_text(paths.secret(), forty + "\n");
  // 40 characters are fewer than a generated secret has, yet enough to be kept. The newline is
  // left out of the returned value, while the file stays as it was.
  EXPECT_EQ(zelk::host::load_or_create_jwt_secret(paths), forty);
  EXPECT_EQ(zelk_test::read_text(paths.secret()), forty + "\n");
  zelk_test::write_text(paths.secret(), std::string(31, 'k'));
  // 31 characters are too few, so a fresh 64-digit secret replaces them.
  EXPECT_EQ(zelk::host::load_or_create_jwt_secret(paths).size(), 64u);
}

TEST(HostJoinToken, RoundTripsAndRefusesEveryOtherText) {
  // The last value holds non-ASCII letters so that the round trip covers UTF-8 as well.
  const zelk::host::JoinToken t{"https://10.0.0.5:7700", "ab12cd34", "Ä:ü"};
  const std::string text = t.encode();
  // The token must stay one plain word on a command line, and the banner patterns in `LiveHost`
  // match only letters, digits, `_` and `-`.
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(*zelk::crypto::base64url_decode_strict(text), R"({"url":"https://10.0.0.5:7700","code":"ab12cd34","fp":"Ä:ü"})");
  auto back = zelk::host::JoinToken::decode(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->url, t.url);
  EXPECT_EQ(back->fp, t.fp);
  // A three-element array is accepted in place of the object, even with an empty last element.
  EXPECT_TRUE(zelk::host::JoinToken::decode(zelk::crypto::base64url_encode(R"(["u","c",""])")));
  // Each entry breaks one rule: padding, a line break inside, a character outside the alphabet, a
  // missing key, a number for a string, a repeated key, a short array, and bytes that are not
  // UTF-8.
  const std::string refused[] = {
      text + "=",
      text.substr(0, 10) + "\n" + text.substr(10),
      "*" + text.substr(1),
      zelk::crypto::base64url_encode(R"({"url":"u","code":"c"})"),
      zelk::crypto::base64url_encode(R"({"url":"u","code":1,"fp":""})"),
      zelk::crypto::base64url_encode(R"({"url":"u","code":"c","fp":"","fp":""})"),
      zelk::crypto::base64url_encode(R"(["u","c"])"),
      zelk::crypto::base64url_encode("\xff\xfe"),
  };
  for (const auto& r : refused) EXPECT_FALSE(zelk::host::JoinToken::decode(r)) << r;
}

}  // namespace
