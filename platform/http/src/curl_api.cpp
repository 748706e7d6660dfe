/*
 * Opens libcurl, and the OpenSSL it runs on, at run time and hands out tables of their functions.
 * The first call of either accessor does the loading under a once flag; later calls read the same
 * process-wide record, so a failure is remembered and not tried again. libcurl goes first, because
 * the TLS step asks it which backend it has. The library handles are not closed, so the function
 * pointers stay good until the process ends.
 */
#include "curl_api.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string_view>

namespace zelk::http::detail {

namespace {

// Sonames: the ABI versions this client is written against, looked up on the system's
// library path. Debian's libcurl.so.4 is the OpenSSL build.
constexpr const char* kCurlSoname = "libcurl.so.4";
constexpr const char* kSslSoname = "libssl.so.3";
constexpr const char* kCryptoSoname = "libcrypto.so.3";

// dlerror hands out its message once and then clears it, so it is read once and tested for null
// before it joins a string.
std::string dl_error(std::string_view what) {
  const char* e = ::dlerror();
  return std::string(what) + ": " + (e ? e : "not found");
}

// Resolves `name` from `lib` into `slot`; false, with the reason, when it is missing.
template <class F>
bool bind(void* lib, const char* name, F& slot, std::string& error) {
  void* p = ::dlsym(lib, name);
  if (!p) {
    error = dl_error(std::string("http: ") + name);
    return false;
  }
  // The type comes from the slot alone and nothing checks it against the symbol, so each name must
  // be paired with the slot declared for that same function.
  slot = reinterpret_cast<F>(p);
  return true;
}

// Each error text has meaning only while its flag is false. If curl fails, the TLS half is not
// tried and its text stays empty.
struct Loaded {
  Curl curl;
  bool curl_ok = false;
  std::string curl_error;
  Tls tls;
  bool tls_ok = false;
  std::string tls_error;
};

bool load_curl(Loaded& l) {
  // RTLD_LOCAL: nothing else in the process binds to curl's symbols, or to those of the
  // libraries it brings in, by accident.
  void* lib = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    l.curl_error = dl_error(std::string("http: cannot load ") + kCurlSoname);
    return false;
  }
  Curl& c = l.curl;
  std::string& e = l.curl_error;
  // The chain stops at the first missing symbol, so the error names that one.
  if (!(bind(lib, "curl_global_init", c.global_init, e) && bind(lib, "curl_easy_init", c.easy_init, e) &&
        bind(lib, "curl_easy_cleanup", c.easy_cleanup, e) && bind(lib, "curl_easy_setopt", c.easy_setopt, e) &&
        bind(lib, "curl_easy_getinfo", c.easy_getinfo, e) && bind(lib, "curl_easy_perform", c.easy_perform, e) &&
        bind(lib, "curl_easy_strerror", c.easy_strerror, e) && bind(lib, "curl_slist_append", c.slist_append, e) &&
        bind(lib, "curl_slist_free_all", c.slist_free_all, e) && bind(lib, "curl_url", c.url, e) &&
        bind(lib, "curl_url_set", c.url_set, e) && bind(lib, "curl_url_get", c.url_get, e) &&
        bind(lib, "curl_url_cleanup", c.url_cleanup, e) && bind(lib, "curl_free", c.free, e) &&
        bind(lib, "curl_version_info", c.version_info, e)))
    return false;
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    e = "http: libcurl could not be set up";
    return false;
  }
  return true;
}

bool load_tls(Loaded& l) {
  const curl_version_info_data* info = l.curl.version_info(CURLVERSION_NOW);
  // ssl_version is null in a libcurl without TLS; the empty text then fails the prefix test below.
  const std::string_view backend = info && info->ssl_version ? info->ssl_version : "";
  if (!backend.starts_with("OpenSSL/")) {
    l.tls_error = "http: a pinned certificate needs libcurl built with OpenSSL";
    return false;
  }
  // RTLD_NOLOAD: only the copies libcurl already brought in, never another.
  void* ssl = ::dlopen(kSslSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* crypto = ::dlopen(kCryptoSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  // A libcurl running on another OpenSSL ABI, such as libssl.so.1.1, leaves these handles null.
  if (!ssl || !crypto) {
    l.tls_error = dl_error("http: libcurl's OpenSSL is not the one this client knows");
    return false;
  }
  Tls& t = l.tls;
  std::string& e = l.tls_error;
  return bind(ssl, "SSL_CTX_set_cert_verify_callback", t.ctx_set_cert_verify_callback, e) &&
         bind(crypto, "X509_STORE_CTX_get0_cert", t.store_ctx_get0_cert, e) &&
         bind(crypto, "X509_STORE_CTX_set_error", t.store_ctx_set_error, e) &&
         bind(crypto, "X509_verify_cert", t.verify_cert, e) && bind(crypto, "X509_check_ip_asc", t.check_ip_asc, e) &&
         bind(crypto, "X509_check_host", t.check_host, e) && bind(crypto, "X509_digest", t.digest, e) &&
         bind(crypto, "EVP_sha256", t.sha256, e);
}

Loaded& loaded() {
  static Loaded l;
  static std::once_flag once;
  std::call_once(once, [] {
    l.curl_ok = load_curl(l);
    if (l.curl_ok) l.tls_ok = load_tls(l);
  });
  return l;
}

}  // namespace

const Curl* curl(std::string* error) {
  Loaded& l = loaded();
  if (!l.curl_ok && error) *error = l.curl_error;
  return l.curl_ok ? &l.curl : nullptr;
}

const Tls* tls(std::string* error) {
  Loaded& l = loaded();
  // Curl's own reason is passed on here, as tls_error was not filled.
  if (!l.curl_ok) {
    if (error) *error = l.curl_error;
    return nullptr;
  }
  if (!l.tls_ok && error) *error = l.tls_error;
  return l.tls_ok ? &l.tls : nullptr;
}

}  // namespace zelk::http::detail
