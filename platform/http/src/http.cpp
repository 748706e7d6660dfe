#include "zelk/http.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <cctype>
#include <mutex>

namespace zelk::http {

namespace {

struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  const std::atomic<bool>* cancel = nullptr;
};

std::size_t on_data(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * nmemb;
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->body.append(ptr, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel && t->cancel->load()) ? 1 : 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// The pinned certificate's digest as 32 bytes, from hex with optional colons.
std::optional<std::string> pin_bytes(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (hex.size() != 64) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < 64; i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct Pin {
  std::string digest;  // 32 bytes
  std::string host;    // the URL's host, for certificates that verify
};

// Replaces OpenSSL's chain check: a chain that verifies must also name the
// host (curl's own host check is off in this mode); one that does not is
// accepted only when its leaf certificate is the pinned one.
int verify_pinned(X509_STORE_CTX* store, void* arg) {
  const Pin* pin = static_cast<const Pin*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (X509_verify_cert(store) == 1) {
    if (!leaf) return 0;
    bool ip = X509_check_ip_asc(leaf, pin->host.c_str(), 0) == 1;
    bool name = X509_check_host(leaf, pin->host.data(), pin->host.size(), 0, nullptr) == 1;
    if (ip || name) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
  }
  if (!leaf) return 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(leaf, EVP_sha256(), md, &len) != 1 || len != pin->digest.size()) return 0;
  if (std::string(reinterpret_cast<char*>(md), len) != pin->digest) return 0;
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), verify_pinned, arg);
  return CURLE_OK;
}

std::string url_host(const std::string& url) {
  std::string host;
  if (CURLU* u = curl_url()) {
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      char* h = nullptr;
      if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
        host = h;
        curl_free(h);
      }
    }
    curl_url_cleanup(u);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

Result<Response> send(const Request& request) {
  global_init();
  Easy easy;
  if (!easy.h) return fail("http: cannot create a client");
  Transfer t;
  t.max_body = request.max_body;
  t.cancel = request.cancel;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, request.connect_timeout.count())));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  for (const Header& hd : request.headers) {
    // A header value with a line break would smuggle another header in.
    if (hd.name.find_first_of("\r\n:") != std::string::npos || hd.value.find_first_of("\r\n") != std::string::npos)
      return fail(fmt::format("http: header {} holds a line break", hd.name));
    std::string line = hd.name + ": " + hd.value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip on posts.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  Pin pin;
  if (request.pinned_cert_sha256) {
    auto digest = pin_bytes(*request.pinned_cert_sha256);
    if (!digest) return fail("http: the pinned certificate fingerprint is not a SHA-256 digest");
    pin.digest = std::move(*digest);
    pin.host = url_host(request.url);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &pin);
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // curl's own texts name the host and the failure, never a header value.
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("request cancelled", "cancelled");
    if (t.too_large) return fail(fmt::format("reply larger than {} bytes", request.max_body));
    std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    return fail(fmt::format("error sending request for url ({}): {}", request.url, detail),
                rc == CURLE_OPERATION_TIMEDOUT ? "timeout" : "");
  }
  Response out;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(t.body);
  return out;
}

std::string status_text(long status) {
  const char* phrase = "";
  switch (status) {
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 204: phrase = "No Content"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 304: phrase = "Not Modified"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    default: break;
  }
  return *phrase ? fmt::format("{} {}", status, phrase) : fmt::format("{}", status);
}

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace zelk::http
