/*
 * Carries out the key verbs by joining the local identity files to the cloud service. `run_keys`
 * picks the verb; showing, exporting and importing stay on this machine, while the others build a
 * `Cloud` and go through `request`. Unlocking is the longest path: the passphrase opens the
 * identity secret, the service returns the wrapped content key, and the unwrapped key goes to the
 * cache before it is named active. Failures come back as results, and success lines go to the
 * given stream.
 */
#include "identity/keys_cmd/keys_cmd.hpp"

#include <chrono>
#include <cstring>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "identity/e2e_keys/e2e_keys.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"

namespace zelk::keys_cmd {
namespace {

namespace stdfs = std::filesystem;
using namespace e2e_keys;

struct Cloud {
  cloud_endpoint::CloudClient client;
  std::string origin;
  std::string token;
};

// Gathers what a request needs, or fails before any traffic. The origin is looked up first, so a
// user who never connected is told to connect instead of hearing about a token.
Result<Cloud> cloud(const repo::Context& context, const config::ZelkConfig& config) {
  auto origin = cloud_endpoint::origin(context, config.cloud_url);
  if (!origin) return fail("not connected — run `zelk connect`");
  auto token = cloud_endpoint::token(context, config.cloud_api_token);
  if (!token) return fail("no cloud token");
  Cloud c{cloud_endpoint::cloud_http_client(config, context), *origin, *token};
  // Bounds a call to the service at 20 seconds, so a verb does not hang on a silent server.
  c.client.timeout = std::chrono::seconds(20);
  return c;
}

// Sends one authorised request. A response with an error status still counts as a success here, so
// callers that care must check `status` themselves; the error side is reported by them as a
// network failure.
Result<http::Response> request(const Cloud& c, std::string method, const std::string& path,
                               std::optional<std::string> body) {
  http::Request r;
  r.method = std::move(method);
  r.url = c.origin + path;
  r.headers.push_back({"Authorization", "Bearer " + c.token, true});
  if (body) {
    r.headers.push_back({"Content-Type", "application/json", false});
    r.body = std::move(body);
  }
  return c.client.send(std::move(r));
}

// Standard base64 with padding, as written.
Result<std::string> decode(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  // Encoding the bytes again and comparing refuses other spellings of the same data: `QQ` and
  // `QR==` could both be read as the byte `A`, but that encodes to `QQ==`, so neither is accepted.
  if (!bytes || crypto::base64_encode(*bytes) != text) return fail("invalid base64");
  return bytes;
}

// Opens the local identity before contacting the service, so a missing identity or a wrong
// passphrase costs no request. Local files are written only after the whole answer has been
// checked and the content key unwrapped.
Result<void> run_unlock(const repo::Context& context, const config::ZelkConfig& config, const KeysCommand& c,
                        const stdfs::path& dir, std::ostream& out) {
  auto loaded = load_identity(dir);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return fail("no identity — run `zelk keys init --passphrase ...` first");
  auto secret = unlock_identity(**loaded, c.passphrase);
  if (!secret) return std::unexpected(secret.error());
  // Clears the identity secret on every return below, early failures included. It holds a
  // reference, so it must be declared after `secret` in order to be destroyed first.
  struct Wipe {
    Key32& k;
    ~Wipe() { crypto::wipe(k.data(), k.size()); }
  } wipe{*secret};
  auto cl = cloud(context, config);
  if (!cl) return std::unexpected(cl.error());
  // The slug is encoded so that characters with a meaning in a URL stay inside the parameter:
  // `a&b` is sent as `a%26b` and cannot begin a second one.
  auto answer = request(*cl, "GET", "/api/v2/keys/wrapped?org_slug=" + http::percent_encode_unreserved(c.org_slug),
                        std::nullopt);
  if (!answer) return fail("network: " + answer.error().message);
  if (answer->status < 200 || answer->status > 299)
    return fail("HTTP " + http::status_text(answer->status) + " — has an admin run `zelk keys wrap-all` for this org?");
  auto doc = json::parse(answer->body);
  if (!doc) return fail("parse: " + doc.error().message);
  // Valid JSON may also be an array or a bare value; the member lookups below need an object.
  if (!doc->is_object()) return fail("parse: the answer is not a JSON object");
  auto org = json::string_member(*doc, "org_id");
  if (!org) return fail("response missing org_id");
  auto version_it = doc->find("key_version");
  auto version = version_it == doc->end() ? std::nullopt : json::int64_of(*version_it);
  // The missing case is tested first, so the iterator is not dereferenced at the end position. A
  // number held as floating point, such as 3.0, is refused too.
  if (!version || !version_it->is_number_integer()) return fail("response missing key_version");
  const auto key_version = static_cast<std::int32_t>(static_cast<std::uint32_t>(*version));
  auto wrapped_b64 = json::string_member(*doc, "wrapped_content_key_b64");
  if (!wrapped_b64) return fail("missing wrapped_content_key_b64");
  auto nonce_b64 = json::string_member(*doc, "wrap_nonce_b64");
  if (!nonce_b64) return fail("missing wrap_nonce_b64");
  auto eph_b64 = json::string_member(*doc, "ephemeral_public_key_b64");
  if (!eph_b64) return fail("missing ephemeral_public_key_b64");
  auto wrapped = decode(*wrapped_b64);
  if (!wrapped) return fail("wrapped b64: " + wrapped.error().message);
  auto nonce = decode(*nonce_b64);
  if (!nonce) return fail("nonce b64: " + nonce.error().message);
  auto eph = decode(*eph_b64);
  if (!eph) return fail("eph b64: " + eph.error().message);
  // Must come before the copy, which reads exactly 32 bytes. The wrapped key and nonce are passed
  // on with their own lengths, for `unwrap_content_key` to judge.
  if (eph->size() != 32) return fail("ephemeral_public_key_b64 wrong length");
  Key32 eph_key{};
  std::memcpy(eph_key.data(), eph->data(), 32);
  auto content = unwrap_content_key(*wrapped, *nonce, eph_key, *secret);
  if (!content) return std::unexpected(content.error());
  std::string content_b64 =
      crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
  // The raw key is needed no longer once encoded, so it is cleared before file work that may fail.
  crypto::wipe(content->data(), content->size());
  auto cached = save_cached_key(context, dir, {*org, key_version, content_b64});
  // Cleared before the save's result is looked at, so this string is wiped whether or not the save
  // worked.
  crypto::wipe(content_b64.data(), content_b64.size());
  if (!cached) return std::unexpected(cached.error());
  // Comes after the cache save, so a failure there leaves the previous active key in place instead
  // of naming one that was not stored.
  if (auto a = save_active(dir, {*org, key_version}); !a) return std::unexpected(a.error());
  out << "✓ unlocked E2E for org " << c.org_slug << " (key_version " << key_version
      << "). Seal active on next push.\n";
  return {};
}

}  // namespace

// Dispatches on `kind` and reads just the command fields that verb uses. The directory of the
// context is both the home of the key files and the base for relative export and import paths.
Result<void> run_keys(const repo::Context& context, const config::ZelkConfig& config, const KeysCommand& c,
                      std::ostream& out) {
  const stdfs::path dir = context.cwd;
  switch (c.kind) {
    case KeysCommand::Kind::init: {
      auto loaded = load_identity(dir);
      if (!loaded) return std::unexpected(loaded.error());
      // Refuses to replace an identity, because content keys wrapped to the old public key can be
      // opened only with the old secret.
      if (*loaded) return fail("identity already exists. `zelk keys export` then delete .zelk/keys to rotate.");
      auto id = generate_identity(c.passphrase);
      if (!id) return std::unexpected(id.error());
      // Saved before the upload, so the service is not told of a public key whose secret failed to
      // reach the disk.
      if (auto s = save_identity(dir, *id); !s) return std::unexpected(s.error());
      // The upload is a courtesy: the identity is local either way.
      if (auto cl = cloud(context, config)) {
        // Only the public key goes into the body; the sealed secret and the passphrase stay here.
        Json body = Json::object();
        body["public_key_b64"] = id->public_key_b64;
        (void)request(*cl, "POST", "/api/v2/keys/identity", json::dump(body));
      }
      out << "✓ identity generated. pubkey: " << id->public_key_b64 << "\n";
      return {};
    }
    case KeysCommand::Kind::show: {
      auto loaded = load_identity(dir);
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded) return fail("no identity — run `zelk keys init --passphrase ...`");
      out << (*loaded)->public_key_b64 << "\n";
      return {};
    }
    // Writes the identity in its sealed form, so the exported file still needs the passphrase to
    // be of use after an import.
    case KeysCommand::Kind::export_identity: {
      auto loaded = load_identity(dir);
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded) return fail("no identity to export");
      stdfs::path path(c.path);
      if (path.is_relative()) path = dir / path;
      fs::WriteOptions options;
      options.mode = 0600;
      options.create_dirs = false;
      if (auto w = fs::write_bytes(path, json::dump_pretty((*loaded)->to_json()), options); !w)
        return std::unexpected(w.error());
      out << "✓ identity exported to " << c.path << "\n";
      return {};
    }
    case KeysCommand::Kind::import_identity: {
      stdfs::path path(c.path);
      if (path.is_relative()) path = dir / path;
      fs::ReadOptions options;
      // Caps the read at 1 MiB (1 << 20 = 1048576 bytes), far above the four short fields of an
      // identity.
      options.max_bytes = 1 << 20;
      options.follow_links = true;
      auto text = fs::read_file(path, options);
      if (!text) return std::unexpected(text.error());
      // Parsed before anything is saved, so a malformed file leaves the stored identity as it was.
      auto id = parse_identity(*text);
      if (!id) return std::unexpected(id.error());
      if (auto s = save_identity(dir, *id); !s) return std::unexpected(s.error());
      out << "✓ identity imported\n";
      return {};
    }
    case KeysCommand::Kind::rotate: {
      // Only asks the service: the cached key and the active version here do not change, so
      // sealing goes on with the old key until a later unlock fetches the new one.
      auto cl = cloud(context, config);
      if (!cl) return std::unexpected(cl.error());
      Json body = Json::object();
      body["org_slug"] = c.org_slug;
      auto answer = request(*cl, "POST", "/api/v2/keys/rotate", json::dump(body));
      if (!answer) return fail("network: " + answer.error().message);
      if (answer->status < 200 || answer->status > 299) return fail("HTTP " + http::status_text(answer->status));
      out << "✓ rotation requested for org " << c.org_slug << "\n";
      return {};
    }
    case KeysCommand::Kind::unlock: return run_unlock(context, config, c, dir, out);
  }
  // Reached only for a `kind` outside the enumerators, as each case above returns.
  return {};
}

}  // namespace zelk::keys_cmd
