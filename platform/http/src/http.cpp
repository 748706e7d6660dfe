/*
 * Runs one blocking HTTP request on a fresh curl handle and turns the outcome into a response or
 * an error. Options and headers are set first, then the certificate mode, then the transfer runs;
 * during it curl calls back to store the body, to look at the cancel flag and, when a pin or a
 * recording is asked for, to judge the server's certificate. Those callbacks reach their state
 * through pointers to locals of the sending function, which must outlive the transfer. Small
 * helpers beside it build a JSON post, name status codes and percent-encode text.
 */
#include "zelk/http.hpp"

#include <fmt/format.h>

#include "curl_api.hpp"

#include <cctype>

namespace zelk::http {

namespace {

using detail::Curl;
using detail::Tls;

// State the body and progress callbacks share for one request. The body never grows past max_body,
// so the room left, max_body minus its size, cannot wrap below zero.
struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  bool keep_prefix = false;
  const std::atomic<bool>* cancel = nullptr;
};

// Returning fewer bytes than were offered makes curl stop with CURLE_WRITE_ERROR; too_large tells
// the sender why. With max_body 10, 8 bytes held and 5 arriving, keep_prefix stores 2 more and
// stops; without it those 5 are dropped. A reply of exactly max_body bytes passes.
std::size_t on_data(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * nmemb;
  if (t->body.size() + n > t->max_body) {
    if (t->keep_prefix) t->body.append(ptr, t->max_body - t->body.size());
    t->too_large = true;
    return 0;
  }
  t->body.append(ptr, n);
  return n;
}

// A non-zero result makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK. The flag is
// atomic, so another thread may set it meanwhile.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel && t->cancel->load()) ? 1 : 0;
}

// Owns the handle and its header list, and frees both on every way out of the sender, early
// failures included. curl does not copy the list, so it has to live through the transfer. Copying
// is off because two owners would free the same handle twice.
struct Easy {
  explicit Easy(const Curl& c) : api(c), h(c.easy_init()) {}
  ~Easy() {
    if (headers) api.slist_free_all(headers);
    if (h) api.easy_cleanup(h);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  const Curl& api;
  CURL* h;
  curl_slist* headers = nullptr;
};

// The pinned certificate's digest as 32 bytes, from hex with optional colons.
std::optional<std::string> pin_bytes(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // The count is taken after separators are dropped, so colons do not matter, and it makes the
  // pairs below complete.
  if (hex.size() != 64) return std::nullopt;
  std::string out;
  // Two digits make one raw byte: "a5" becomes 165.
  for (std::size_t i = 0; i < 64; i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// What the certificate callback needs, passed through curl and OpenSSL as a bare pointer. Either
// record is set and seen gets filled, or digest and host hold what to compare with.
struct Pin {
  std::string digest;  // 32 bytes
  std::string host;    // the URL's host, for certificates that verify
  const Tls* tls = nullptr;
  bool record = false;  // accept any leaf and keep its digest in `seen`
  std::string seen;
};

// Replaces OpenSSL's chain check: a chain that verifies must also name the
// host (curl's own host check is off in this mode); one that does not is
// accepted only when its leaf certificate is the pinned one.
int verify_pinned(X509_STORE_CTX* store, void* arg) {
  Pin* pin = static_cast<Pin*>(arg);
  const Tls& tls = *pin->tls;
  X509* leaf = tls.store_ctx_get0_cert(store);
  // Recording comes before any chain check: whichever leaf arrives is accepted, and only a missing
  // leaf or a failed digest refuses it.
  if (pin->record) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!leaf || tls.digest(leaf, tls.sha256(), md, &len) != 1) return 0;
    // Kept as raw bytes; the sender writes them as hex once the transfer has succeeded.
    pin->seen.assign(reinterpret_cast<char*>(md), len);
    tls.store_ctx_set_error(store, X509_V_OK);
    return 1;
  }
  // A chain that verifies is decided in this branch by host name alone; the pin is not consulted
  // for it.
  if (tls.verify_cert(store) == 1) {
    if (!leaf) return 0;
    // The host may be an address or a DNS name, so both are tried. These calls can also return
    // negative values, which is why the result is compared with 1 and not just tested for
    // non-zero.
    bool ip = tls.check_ip_asc(leaf, pin->host.c_str(), 0) == 1;
    bool name = tls.check_host(leaf, pin->host.data(), pin->host.size(), 0, nullptr) == 1;
    if (ip || name) return 1;
    // Verification succeeded, so without this the refusal would carry no reason.
    tls.store_ctx_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
  }
  if (!leaf) return 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The length is checked too, so a digest of another size cannot pass as the pinned one.
  if (tls.digest(leaf, tls.sha256(), md, &len) != 1 || len != pin->digest.size()) return 0;
  if (std::string(reinterpret_cast<char*>(md), len) != pin->digest) return 0;
  // The failed chain check left its error in the store. curl reads the verify result after the
  // handshake and would still refuse the connection if it were not cleared.
  tls.store_ctx_set_error(store, X509_V_OK);
  return 1;
}

// curl calls this with its SSL_CTX before the handshake; the same pin pointer is handed on, so
// verify_pinned receives it as its argument.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* arg) {
  const Pin* pin = static_cast<const Pin*>(arg);
  pin->tls->ctx_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), verify_pinned, arg);
  return CURLE_OK;
}

// Gives an empty host when the URL does not parse. The text curl returns is its own allocation and
// goes back through curl's free.
std::string url_host(const Curl& api, const std::string& url) {
  std::string host;
  if (CURLU* u = api.url()) {
    if (api.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      char* h = nullptr;
      if (api.url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
        host = h;
        api.free(h);
      }
    }
    api.url_cleanup(u);
  }
  // curl gives an IPv6 host in brackets, but the certificate's address check wants it bare:
  // "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

// A failure is not reported here; it is remembered, and the first request returns it.
void global_init() { detail::curl(nullptr); }

Request json_post(std::string url, std::string body, std::chrono::milliseconds timeout) {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.timeout = timeout;
  // Connecting may use up the whole allowance, since the total time-out covers it as well.
  request.connect_timeout = timeout;
  request.max_body = 1u << 20;
  return request;
}

// A fresh handle per call means no connection, cookie or option carries over to the next request.
// The request's strings are lent to curl, not copied in every case, so they must stay unchanged
// until this returns.
Result<Response> send(const Request& request) {
  std::string load_error;
  const Curl* api = detail::curl(&load_error);
  if (!api) return fail(load_error);
  Easy easy(*api);
  if (!easy.h) return fail("http: cannot create a client");
  Transfer t;
  t.max_body = request.max_body;
  t.keep_prefix = request.keep_prefix;
  t.cancel = request.cancel;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.h;
  api->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.max_redirects > 0) {
    // Only for a caller that asks, and never from https down to http: a
    // redirect must not turn a verified download into a plain one.
    api->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    api->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("https:") ? "https" : "http,https");
    // Keeps curl from sending credentials meant for the first host on to another one after a
    // redirect.
    api->easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  } else {
    api->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // To curl 0 means no limit, so zero or negative times are raised to 1 ms. The casts matter: the
  // option is variadic and curl reads a long.
  api->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
  api->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, request.connect_timeout.count())));
  api->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  api->easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // curl leaves the progress callback uncalled unless this is 0, and cancelling would then do
  // nothing.
  api->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  api->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  api->easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  api->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // A custom method changes only the word sent; without this curl would wait for a body that a
  // HEAD reply does not have.
  if (request.method == "HEAD") api->easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.body) {
    // curl keeps this pointer and does not copy the body. The explicit size lets the body hold
    // zero bytes, and an empty one is still sent as a body of length 0.
    api->easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    api->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  for (const Header& hd : request.headers) {
    // A header value with a line break would smuggle another header in.
    if (hd.name.find_first_of("\r\n:") != std::string::npos || hd.value.find_first_of("\r\n") != std::string::npos)
      return fail(fmt::format("http: header {} holds a line break", hd.name));
    std::string line = hd.name + ": " + hd.value;
    easy.headers = api->slist_append(easy.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip on posts.
  easy.headers = api->slist_append(easy.headers, "Expect:");
  api->easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  // curl keeps the address of this object, so it is declared here and not inside the branches
  // below.
  Pin pin;
  if (request.record_peer_cert && !request.pinned_cert_sha256) {
    std::string tls_error;
    pin.tls = detail::tls(&tls_error);
    if (!pin.tls) return fail(tls_error);
    pin.record = true;
    // Only curl's host check is turned off. Peer verification stays on, and its verdict now comes
    // from verify_pinned.
    api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    api->easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    api->easy_setopt(h, CURLOPT_SSL_CTX_DATA, &pin);
  } else if (request.pinned_cert_sha256) {
    auto digest = pin_bytes(*request.pinned_cert_sha256);
    // A malformed pin ends the request before anything is sent, rather than falling back to the
    // ordinary check.
    if (!digest) return fail("http: the pinned certificate fingerprint is not a SHA-256 digest");
    std::string tls_error;
    pin.tls = detail::tls(&tls_error);
    if (!pin.tls) return fail(tls_error);
    pin.digest = std::move(*digest);
    pin.host = url_host(*api, request.url);
    // curl's own check would refuse a pinned certificate that names another host; verify_pinned
    // does the name check for chains that verify.
    api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    api->easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    api->easy_setopt(h, CURLOPT_SSL_CTX_DATA, &pin);
  }

  CURLcode rc = api->easy_perform(h);
  // The one failure that counts as success: on_data stopped the transfer itself, after storing the
  // prefix. The status and headers have arrived by then and can be read below.
  const bool cut = rc == CURLE_WRITE_ERROR && t.too_large && t.keep_prefix;
  if (rc != CURLE_OK && !cut) {
    // curl's own texts name the host and the failure, never a header value.
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("request cancelled", Reason::cancelled);
    // Tested before curl's text, which would only speak of a failed write.
    if (t.too_large) return fail(fmt::format("reply larger than {} bytes", request.max_body));
    // The buffer stays empty when curl has no detail to add; its general text for the code is used
    // then.
    std::string detail = errbuf[0] ? std::string(errbuf) : api->easy_strerror(rc);
    return fail(fmt::format("error sending request for url ({}): {}", request.url, detail),
                rc == CURLE_OPERATION_TIMEDOUT ? Reason::timed_out : Reason::none);
  }
  Response out;
  api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  const char* content_type = nullptr;
  // The text belongs to the handle and is null without such a header, so it is copied before the
  // handle is freed.
  if (api->easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    out.content_type = content_type;
  out.body = std::move(t.body);
  out.truncated = cut;
  const char* location = nullptr;
  // curl fills this only for a redirect it did not follow.
  if (api->easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.location = location;
  // Nothing was seen if no TLS handshake took place, as on plain http; the caller's string is then
  // left as it was.
  if (pin.record && !pin.seen.empty()) {
    static constexpr char kHex[] = "0123456789abcdef";
    request.record_peer_cert->clear();
    for (unsigned char c : pin.seen) {
      // High half first: byte 0xa5 is written as "a5".
      request.record_peer_cert->push_back(kHex[c >> 4]);
      request.record_peer_cert->push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The views point at string literals, so they stay valid for the whole run.
std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

// 404 gives "404 Not Found"; 299, which has no phrase here, gives "299".
std::string status_text(long status) {
  if (auto phrase = reason_phrase(status)) return fmt::format("{} {}", status, *phrase);
  return fmt::format("{}", status);
}

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, so bytes from 0x80 up index the hex table correctly: a space becomes "%20"
  // and the UTF-8 pair C3 A9 becomes "%C3%A9".
  for (unsigned char c : text) {
    // Plain ranges rather than isalnum, so the locale cannot change what is kept.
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
