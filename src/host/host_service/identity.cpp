// The host's identity: its state directory, its self-signed certificate and
// the secret that signs session tokens, and the join token that carries them
// to a teammate.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/host_service/host.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::host {

// Gives the host key material that stays the same from one start to the next. The loaders read
// what the state directory holds and, when it is missing or unusable, make new material, prepare
// the directory and write it back. The certificate, key and fingerprint are reused as a set or
// replaced as a set, because a key fits just its own certificate. JoinToken packs an address, a
// code and a fingerprint into one pasteable string and reads it back. The directory is .zelk under
// HOME, or under the working directory when HOME is unset or not UTF-8.
Paths dirs_path(const repo::Context& ctx) {
  auto home = ctx.var("HOME");
  if (home && json::is_valid_utf8(*home)) return Paths{std::filesystem::path(*home) / ".zelk"};
  return Paths{ctx.cwd / ".zelk"};
}

Result<void> make_state_dir(const Paths& paths) {
  std::error_code ec;
  const auto parent = paths.dir.parent_path();
  // The error code is dropped: if the parent could not be made, mkdir fails next and its errno
  // gives the message.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // The directory holds the key, the secret and the log with the first
  // run's credentials: the owner's alone, also when something else of ours
  // made it earlier with the default mode.
  if (::mkdir(paths.dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return fail("cannot create " + paths.dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path is refused even when it leads
    // to a directory.
    if (::lstat(paths.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(paths.dir.string() + " is not a directory");
    // The mask 077 picks out the group and other bits: mode 0755 leaves 055 and is tightened, 0700
    // leaves 0 and skips the chmod.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(paths.dir.c_str(), 0700) != 0)
      return fail("cannot restrict " + paths.dir.string() + ": " + std::strerror(errno));
  }
  return {};
}

// ---- certificate ----

namespace {

// The free function is a template argument, so the deleter has no state, and every early return in
// the code below releases its OpenSSL objects.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using Ext = std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION, X509_EXTENSION_free>>;

// Takes the oldest queued OpenSSL error, then empties the queue so that a later failure does not
// report this one's leftovers. With nothing queued, the result is `what` alone.
std::string ssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  char buf[256] = {};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + (code ? std::string(": ") + buf : std::string());
}

// The data pointer leads into the BIO's own buffer and has no terminating zero, so the text is
// copied by length while the BIO still lives.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Hashes the DER bytes rather than the PEM text, so line breaks in a file do not alter the result.
// The 32 digest bytes become 64 hex digits and 31 colons, 95 characters; a byte of 175 prints as
// AF.
std::string fingerprint_of(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  std::string bytes(reinterpret_cast<const char*>(der), n > 0 ? static_cast<std::size_t>(n) : 0);
  OPENSSL_free(der);
  const auto digest = crypto::sha256(bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i) out.push_back(':');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

Result<TlsMaterial> generate_self_signed_cert() {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) return fail(ssl_error("cannot generate the P-256 key"));
  Cert cert(X509_new());
  if (!cert) return fail(ssl_error("cannot make a certificate"));
  // The field counts from zero, so 2 means X.509 version 3, the version that allows the extension
  // added below.
  X509_set_version(cert.get(), 2);
  const std::string serial = crypto::random_bytes(16);
  // Sixteen random bytes make a number with bits 0 to 127; bit 127 is the one that would read as a
  // sign in DER.
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 16, nullptr);
  BN_clear_bit(bn, 127);  // a positive serial
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (!ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20240101000000Z") ||
      !ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "20340101000000Z"))
    return fail(ssl_error("cannot set the certificate's dates"));
  // This pointer belongs to the certificate: adding an entry edits the certificate directly, and
  // the name must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zelk-mothership"), -1,
                             -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate requires.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  // TLS clients match the host they dialled against this list, so a name or address absent from it
  // fails their host name check.
  Ext san(X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name,
                              "DNS:localhost,DNS:zelk-mothership,IP:0.0.0.0,IP:127.0.0.1"));
  if (!san || !X509_add_ext(cert.get(), san.get(), -1)) return fail(ssl_error("cannot add the certificate's names"));
  // The signature covers all the fields set above, so any change to the certificate has to come
  // before this call.
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return fail(ssl_error("cannot sign the certificate"));
  Bio cert_bio(BIO_new(BIO_s_mem())), key_bio(BIO_new(BIO_s_mem()));
  // No cipher is passed, so the key's PEM is unencrypted and its protection rests on the file mode
  // given in load_or_create_tls_cert.
  if (!PEM_write_bio_X509(cert_bio.get(), cert.get()) ||
      !PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
    return fail(ssl_error("cannot write the certificate"));
  // The fingerprint is taken after signing because the DER form includes the signature.
  return TlsMaterial{bio_text(cert_bio.get()), bio_text(key_bio.get()), fingerprint_of(cert.get())};
}

// An unreadable, empty or non-UTF-8 file counts as absent, which makes the caller generate new
// material instead of failing.
std::optional<std::string> read_nonempty(const std::filesystem::path& path) {
  auto text = fs::read_file(path, {.max_bytes = 1 << 20});
  if (!text || text->empty() || !json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<std::string> fingerprint_of_pem(std::string_view cert_pem) {
  // This BIO reads the caller's memory without copying it, so cert_pem must stay valid until the
  // certificate is parsed.
  Bio bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return fail(ssl_error("not a PEM certificate"));
  return fingerprint_of(cert.get());
}

Result<TlsMaterial> load_or_create_tls_cert(const Paths& paths) {
  auto cert = read_nonempty(paths.cert());
  auto key = read_nonempty(paths.key());
  auto fp = read_nonempty(paths.fingerprint());
  // The fingerprint is returned as stored, trimmed of surrounding space; it is not computed again
  // from the certificate.
  if (cert && key && fp) return TlsMaterial{*cert, *key, std::string(text::trim(*fp))};
  auto made = generate_self_signed_cert();
  if (!made) return made;
  static_cast<void>(make_state_dir(paths));  // a failure shows in the writes below
  if (auto r = fs::write_bytes(paths.cert(), made->cert_pem); !r) return std::unexpected(r.error());
  // The key is written whole, owner-only from its first byte: a crash
  // leaves the old file or the new one, never a readable or half key.
  if (auto r = fs::write_bytes(paths.key(), made->key_pem, {.mode = 0600}); !r) return std::unexpected(r.error());
  if (auto r = fs::write_bytes(paths.fingerprint(), made->fingerprint); !r) return std::unexpected(r.error());
  return made;
}

std::string load_or_create_jwt_secret(const Paths& paths) {
  if (auto text = fs::read_file(paths.secret(), {.max_bytes = 1 << 16}); text && json::is_valid_utf8(*text)) {
    const std::string_view trimmed = text::trim(*text);
    // A shorter text is treated like a missing file and replaced. Replacing the secret also ends
    // the validity of session tokens signed with the old one.
    if (trimmed.size() >= 32) return std::string(trimmed);
  }
  std::string secret = crypto::hex_encode(crypto::random_bytes(32));
  static_cast<void>(make_state_dir(paths));
  // Not fatal: the host runs with the new secret and the next start makes another.
  static_cast<void>(fs::write_bytes(paths.secret(), secret, {.mode = 0600}));
  return secret;
}

// ---- join token ----

std::string JoinToken::encode() const {
  Json j = Json::object();
  j["url"] = url;
  j["code"] = code;
  j["fp"] = fp;
  return crypto::base64url_encode(json::dump(j));
}

// Accepts the object that encode writes and also an array of three strings in the order url, code,
// fp. Any other shape gives nullopt.
std::optional<JoinToken> JoinToken::decode(std::string_view text) {
  auto bytes = crypto::base64url_decode_strict(text);
  if (!bytes || !json::is_valid_utf8(*bytes)) return std::nullopt;
  auto node = json::parse_node(*bytes);
  if (!node) return std::nullopt;
  JoinToken t;
  if (node->kind == json::Node::Kind::Array) {
    if (node->items.size() != 3) return std::nullopt;
    for (const auto& item : node->items)
      if (item.kind != json::Node::Kind::String) return std::nullopt;
    return JoinToken{node->items[0].s, node->items[1].s, node->items[2].s};
  }
  if (node->kind != json::Node::Kind::Object) return std::nullopt;
  // Each slot ties a key to the member it fills and counts its sightings, so one loop can catch
  // both repeated and missing keys.
  struct Slot {
    std::string_view key;
    std::string* into;
    int seen = 0;
  } slots[] = {{"url", &t.url}, {"code", &t.code}, {"fp", &t.fp}};
  for (const auto& [key, value] : node->members) {
    for (auto& slot : slots) {
      // A key that matches no slot falls through and is ignored, whatever its value.
      if (key != slot.key) continue;
      if (++slot.seen > 1 || value.kind != json::Node::Kind::String) return std::nullopt;
      *slot.into = value.s;
    }
  }
  for (const auto& slot : slots)
    if (slot.seen != 1) return std::nullopt;
  return t;
}

// ---- local address ----

std::string detect_local_ip() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "localhost";
  std::string out = "localhost";
  // Zeroed address and port let the kernel pick both; after the connect, getsockname tells which
  // address it picked.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(80);
  // Any public address will do: connecting a UDP socket sends nothing, it
  // only makes the kernel choose the route and so the source address.
  ::inet_pton(AF_INET, "8.8.8.8", &peer.sin_addr);
  // Without a route the connect fails and the result stays "localhost", so callers get a usable
  // name in either case.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char buf[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf))
      out = buf;
  }
  ::close(fd);
  return out;
}

}  // namespace zelk::host
