// Routing, middleware and the small request/response helpers.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zelk/httpd.hpp"
#include "zelk/json.hpp"

namespace zelk::httpd {

namespace {

// Folds only ASCII letters, independent of the locale; other bytes must be equal. The size test
// comes first because std::equal is given no end for b.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

// Cuts at each slash after the leading one and keeps empty pieces: "/a/b" gives "a" and "b", "/"
// gives one empty segment, and "/a/" gives "a" and an empty one. A trailing slash therefore
// matters when routes are matched.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The size test asks for at least one character of name, so "{*}" is not a catch-all.
bool is_catch_all(const std::string& segment) {
  return segment.size() > 3 && segment.starts_with("{*") && segment.ends_with("}");
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const { return find_header(headers, name); }

// An absent parameter and a catch-all that matched nothing both read as empty; look in params to
// tell them apart.
std::string Request::param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

Response Response::text(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::json(unsigned status, const Json& value) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  r.body = zelk::json::dump(value);
  return r;
}

// Appends and does not replace. A second header of the same name is kept, but header() finds the
// first one.
Response& Response::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

Router& Router::add(std::string method, std::string pattern, Handler handler) {
  // The pattern is split once here, so matching compares ready segments. The position in routes_
  // decides which of two matching routes wins.
  routes_.push_back({std::move(method), split_path(pattern), std::move(handler)});
  return *this;
}

Router& Router::use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  return *this;
}

// Walks the route's segments and the path in step, with rest holding the part of the path not yet
// consumed. On false, params may hold entries from the segments that did match, so it is
// meaningful only after true.
bool Router::match(const Route& route, std::string_view path, std::map<std::string, std::string, std::less<>>& params) {
  if (path.empty() || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  params.clear();
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const std::string& want = route.segments[i];
    if (is_catch_all(want) && i + 1 == route.segments.size()) {
      // Takes everything left, slashes included: "/files/{*rest}" on "/files/a/b" stores "a/b"
      // under "rest", the name being the 7 characters of the segment less the 3 of its brackets
      // and star.
      params[want.substr(2, want.size() - 3)] = std::string(rest);
      return true;
    }
    auto slash = rest.find('/');
    std::string_view got = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
      // An empty segment does not fill a parameter, so "/users/{id}/x" refuses "/users//x".
      if (got.empty()) return false;
      params[want.substr(1, want.size() - 2)] = std::string(got);
    } else if (got != want) {
      return false;
    }
    // The last segment matched, but the route matches only if the path ends here too; "/a" does
    // not match "/a/b" or "/a/".
    if (i + 1 == route.segments.size()) return last;
    if (last) {
      // The path ended; only a catch-all that may match nothing remains.
      if (i + 2 == route.segments.size() && is_catch_all(route.segments[i + 1])) {
        const std::string& c = route.segments[i + 1];
        params[c.substr(2, c.size() - 3)] = std::string();
        return true;
      }
      return false;
    }
    rest.remove_prefix(slash + 1);
  }
  return false;
}

Response Router::route(Request& request) const {
  std::map<std::string, std::string, std::less<>> params;
  std::vector<std::string> allowed;
  const Route* fallback = nullptr;
  std::map<std::string, std::string, std::less<>> fallback_params;
  for (const auto& r : routes_) {
    // A path match with the wrong method does not end the search, because a later route may have
    // the same path and the right method.
    if (!match(r, request.path, params)) continue;
    if (r.method == request.method) {
      request.params = std::move(params);
      return r.handler(request);
    }
    if (request.method == "HEAD" && r.method == "GET" && !fallback) {
      fallback = &r;
      // Copied, because the next call of match() clears and refills params. The search goes on
      // after this, so an explicit HEAD route added later still wins over the GET one.
      fallback_params = params;
    }
    if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end()) allowed.push_back(r.method);
  }
  if (fallback) {
    request.params = std::move(fallback_params);
    return fallback->handler(request);
  }
  if (!allowed.empty()) {
    // GET routes answer HEAD too, so allow says so: routes for GET and POST on a path answer PUT
    // with "GET, POST, HEAD".
    if (std::find(allowed.begin(), allowed.end(), "GET") != allowed.end()) allowed.push_back("HEAD");
    std::string allow;
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    return Response::text(405, "method not allowed\n").with_header("allow", allow);
  }
  return Response::text(404, "not found\n");
}

// Runs on several workers at once for one router, so handlers and middleware must cope with
// concurrent calls. Middleware sees requests that end in 404 or 405 too, and request.params is not
// filled until the innermost step, route(), has found its match.
Response Router::dispatch(Request& request) const {
  // The chain is built inside out: the last middleware added runs nearest to
  // the route.
  Handler next = [this](Request& r) { return route(r); };
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) {
    // Each step owns the step inside it but only points at the middleware, which holds because the
    // chain is used up before dispatch() returns; middleware_ must not change meanwhile.
    next = [mw = &*it, inner = std::move(next)](Request& r) { return (*mw)(r, inner); };
  }
  return next(request);
}

// ---- readers -------------------------------------------------------------

Result<json::Node> json_body(const Request& request) {
  auto node = json::parse_node(request.body);
  if (!node) return fail("invalid JSON body: " + node.error().message, Reason::invalid_input);
  return node;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns escapes into bytes, so "%41" becomes 4 * 16 + 1 = 65, the letter A. The first malformed
// escape fails the whole text.
Result<std::string> decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: in "%4" the index i + 2 equals the size, 2, and the text is
      // refused.
      if (i + 2 >= text.size()) return fail("invalid percent escape", Reason::invalid_input);
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return fail("invalid percent escape", Reason::invalid_input);
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // Checked on the decoded bytes, since escapes can form invalid sequences out of plain ASCII
  // input: "%C3%BC" passes, "%FF" alone does not.
  if (!json::is_valid_utf8(out)) return fail("query is not UTF-8", Reason::invalid_input);
  return out;
}
}  // namespace

Result<std::string> percent_decode(std::string_view text) { return decode(text, false); }

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that the shift below gives an index from 0 to 15 for bytes above 127 too;
  // 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Splits at '&' and the first '=' before decoding, so an escaped %26 or %3D stays part of the
// data. "a=1&&b" gives a with "1" and b with an empty value; "a=b=c" gives a with "b=c".
Result<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (!part.empty()) {
      auto eq = part.find('=');
      std::string name, value;
      ZELK_TAKE(name, decode(part.substr(0, eq), true));
      if (eq != std::string_view::npos) ZELK_TAKE(value, decode(part.substr(eq + 1), true));
      out.emplace_back(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

Result<std::map<std::string, std::string, std::less<>>> query_params(std::string_view query,
                                                                     const std::vector<std::string_view>& known) {
  std::vector<std::pair<std::string, std::string>> pairs;
  ZELK_TAKE(pairs, query_pairs(query));
  std::map<std::string, std::string, std::less<>> out;
  for (auto& [name, value] : pairs) {
    // Names are compared after decoding, so an escaped spelling of a known name is accepted and
    // also counts as a duplicate of the plain one.
    if (std::find(known.begin(), known.end(), name) == known.end())
      return fail("unknown query parameter `" + name + "`", Reason::invalid_input);
    if (out.contains(name)) return fail("duplicate query parameter `" + name + "`", Reason::invalid_input);
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace zelk::httpd
