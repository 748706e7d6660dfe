/*
 * Splits the key and signature texts into lines, decodes their Base64 and checks two Ed25519
 * signatures with libsodium. The first covers the data or its hash, the second covers the first
 * signature plus the trusted comment. The comment is returned only after both hold.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace zelk_shell::updater {

namespace {

// Decoded bytes are fewer than the Base64 characters, so a buffer of the text's size is enough. No
// characters are ignored, so a space or line break inside the text makes it fail.
std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The views point into `text`, which must outlive them. A final line break adds no empty line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

zelk::Result<Verified> verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data) {
  if (sodium_init() < 0) return zelk::fail("libsodium does not initialise");
  // The key: the last non-comment line of a key file, or the bare text.
  std::string_view key_text = public_key;
  for (auto line : lines(public_key))
    if (!line.empty() && !line.starts_with("untrusted comment:")) key_text = line;
  auto key = base64(key_text);
  // 42 bytes are the 2 letters of the algorithm, an 8-byte key id and the 32-byte Ed25519 key,
  // hence the offsets 2 and 10 below.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') return zelk::fail("not a minisign public key");

  auto sig_lines = lines(signature);
  if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with("trusted comment: "))
    return zelk::fail("not a minisign signature");
  auto sig = base64(sig_lines[1]);
  auto global = base64(sig_lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return zelk::fail("not a minisign signature");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return zelk::fail("unknown signature algorithm");
  // Comparing the ids first gives a wrong key its own message.
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0) return zelk::fail("signed by another key");
  const unsigned char* pk = key->data() + 10;
  const unsigned char* sig_bytes = sig->data() + 10;

  bool good;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    good = crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), pk) == 0;
  } else {
    good = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                       pk) == 0;
  }
  if (!good) return zelk::fail("signature does not match the file");

  const std::string_view comment = sig_lines[2].substr(std::strlen("trusted comment: "));
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix;
  // another order or a kept prefix would fail.
  std::vector<unsigned char> bound(sig_bytes, sig_bytes + crypto_sign_BYTES);
  bound.insert(bound.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), bound.data(), bound.size(), pk) != 0)
    return zelk::fail("trusted comment does not match its signature");
  return Verified{std::string(comment)};
}

}  // namespace zelk_shell::updater
