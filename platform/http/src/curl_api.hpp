#pragma once
// libcurl and the OpenSSL it runs on, opened on the first request instead of linked.
//
// The program starts on every commit and around every agent tool call, and most runs never
// make a request; linked, libcurl's shared library and the thirty or so it needs were mapped
// and relocated at every start. Each library is opened by its soname from the system's
// library path, never from a path taken from the environment or a repository.

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

namespace zelk::http::detail {

// The functions of libcurl this client calls. curl_easy_setopt and curl_easy_getinfo take
// their value as a variadic argument, exactly as through libcurl's own declarations.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
};

// What the pinned-certificate check calls. They come from the OpenSSL libcurl itself loaded:
// the SSL_CTX and the certificates it hands over belong to that copy, and a second copy of
// OpenSSL (one linked into the program) must not work on them.
struct Tls {
  decltype(&::SSL_CTX_set_cert_verify_callback) ctx_set_cert_verify_callback = nullptr;
  decltype(&::X509_STORE_CTX_get0_cert) store_ctx_get0_cert = nullptr;
  decltype(&::X509_STORE_CTX_set_error) store_ctx_set_error = nullptr;
  decltype(&::X509_verify_cert) verify_cert = nullptr;
  decltype(&::X509_check_ip_asc) check_ip_asc = nullptr;
  decltype(&::X509_check_host) check_host = nullptr;
  decltype(&::X509_digest) digest = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
};

// libcurl, opened and set up (curl_global_init) once per process; null when it cannot be,
// with the reason in `error`.
const Curl* curl(std::string* error);
// curl's OpenSSL, once libcurl is open; null when libcurl runs on another TLS library.
const Tls* tls(std::string* error);

}  // namespace zelk::http::detail
