/*
 * Makes blocking HTTP requests with libcurl, using a new handle for each. get and post_json both
 * go through perform, which sees to the global set-up, sets the options, runs the transfer and
 * frees the handle before it looks at the result.
 */
#include "startup/net/net.hpp"

#include <curl/curl.h>

#include <mutex>

namespace zelk::startup_net {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  // Returning any other count would make libcurl abort the transfer.
  return size * n;
}

Result<Response> perform(const std::string& url, std::string_view user_agent, const std::string* body,
                         std::chrono::milliseconds timeout) {
  global_init();
  CURL* h = curl_easy_init();
  if (!h) return fail("the HTTP client could not be created");
  Response r;
  curl_slist* headers = nullptr;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for its time-outs, which would be unsuitable with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1 << 20));
  // libcurl copies this string, so the temporary may go at once. It does not copy POSTFIELDS
  // below, so body must outlive the transfer.
  if (!user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(user_agent).c_str());
  if (body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  // An HTTP error such as 404 is still CURLE_OK and is returned as a Response.
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return r;
}

}  // namespace

void global_init() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until the set-up is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<Response> get(const std::string& url, std::string_view user_agent, std::chrono::milliseconds timeout) {
  return perform(url, user_agent, nullptr, timeout);
}

Result<Response> post_json(const std::string& url, std::string_view body, std::chrono::milliseconds timeout) {
  const std::string b(body);
  return perform(url, {}, &b, timeout);
}

}  // namespace zelk::startup_net
