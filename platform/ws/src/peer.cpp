// The server checks the clients of this library make after a TLS handshake.

#include "peer.hpp"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

namespace zelk::ws::detail {

namespace {

// Turns a finished TLS handshake into a verdict: no value when the server may be talked to, else
// the reason it may not. A matching pin settles it alone; without one, OpenSSL's stored verify
// result and then the host check must both pass. An address is compared with the certificate's IP
// entries and anything else with its names, and an OpenSSL error counts as no match.
bool host_matches(X509* cert, const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (!ec) return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
  return X509_check_host(cert, host.data(), host.size(), 0, nullptr) == 1;
}

// SHA-256 of a certificate, 64 lower-case hex digits; empty when it cannot be made.
std::string cert_sha256(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so 0xAF becomes "af"; lower case because judge_peer compares the text with
    // the pin as it stands.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::optional<std::string> judge_peer(SSL* ssl, const std::string& host, const std::optional<std::string>& pin) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  // Must come first: OpenSSL also reports X509_V_OK when the peer sent no certificate.
  if (!cert) return std::string("the server showed no certificate");
  std::optional<std::string> refusal;
  if (pin && cert_sha256(cert) == *pin) {
    refusal = std::nullopt;
  } else if (SSL_get_verify_result(ssl) != X509_V_OK) {
    refusal = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(SSL_get_verify_result(ssl)));
  } else if (!host_matches(cert, host)) {
    refusal = fmt::format("the certificate does not name {}", host);
  }
  // The get1 call took a reference, so each path past the null check has to reach this line.
  X509_free(cert);
  return refusal;
}

void name_server(SSL* ssl, const std::string& host) {
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(host, not_an_address);
  if (not_an_address) SSL_set_tlsext_host_name(ssl, host.c_str());
}

}  // namespace zelk::ws::detail
