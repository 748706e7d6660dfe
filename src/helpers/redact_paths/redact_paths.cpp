/*
 * Rewrites a text in one pass from left to right. At each position the path rules are tried in a
 * fixed order, and the first that matches writes its replacement and skips the matched span;
 * otherwise one character is copied unchanged. A match may start in the middle of a word, and
 * replaced output is not scanned again. Fixed temporary places come first, then the caller's home,
 * then the general user directories, which need no known home.
 */
#include "helpers/redact_paths/redact_paths.hpp"

#include "zelk/json.hpp"

namespace zelk::redact_paths {

namespace {

constexpr std::string_view kAppDataBack = "\\AppData\\Local\\Temp";
constexpr std::string_view kAppDataFwd = "/AppData/Local/Temp";

bool appdata_at(std::string_view rest) { return rest.starts_with(kAppDataBack) || rest.starts_with(kAppDataFwd); }

// Length of the macOS temporary span after its prefix.
std::size_t macos_span(std::string_view rest) {
  // Two directory levels belong to the span, and a third only if its name is one character long.
  // "ab/xyz123/T/tmp.1" gives 11, leaving "/tmp.1"; "ab/xyz123/Cleanup/f" gives 9, leaving
  // "/Cleanup/f". With fewer than two slashes the rest of the text is taken.
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return rest.size();
  const std::size_t second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return rest.size();
  const std::size_t third = rest.find('/', second + 1);
  const std::size_t len = (third == std::string_view::npos ? rest.size() : third) - (second + 1);
  return len == 1 ? second + 2 : second;
}

// The name after a users prefix: up to the next separator or the end.
std::size_t name_length(std::string_view rest) {
  // A space does not end the name, so "Ana Maria" is replaced whole.
  const std::size_t end = rest.find_first_of("/\\");
  return end == std::string_view::npos ? rest.size() : end;
}

}  // namespace

std::string redact_local_paths(std::string_view text, const std::optional<std::string>& home_in) {
  std::string home;
  bool home_rule = false;
  if (home_in) {
    home = *home_in;
    while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
    // A home of "/" is empty by now and switches the rule off; otherwise it would match at every
    // separator.
    home_rule = home.size() >= 2;
  }
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    // After this call `rest` still views the old position, so each rule must go on to the next
    // round at once.
    auto emit = [&](std::size_t span, std::string_view replacement) {
      out += replacement;
      i += span;
    };
    // Without this rule "/private" would be copied and only the part after it replaced.
    if (rest.starts_with("/private/var/folders/")) {
      emit(21 + macos_span(rest.substr(21)), "<temp>");
      continue;
    }
    if (rest.starts_with("/var/folders/")) {
      emit(13 + macos_span(rest.substr(13)), "<temp>");
      continue;
    }
    if (appdata_at(rest)) {
      emit(19, "<temp>");
      continue;
    }
    if (rest.starts_with("/tmp/") || rest == "/tmp") {
      emit(4, "<temp>");
      continue;
    }
    // The separator check keeps "/srv/me" from matching inside "/srv/mex".
    if (home_rule && rest.starts_with(home) &&
        (rest.size() == home.size() || rest[home.size()] == '/' || rest[home.size()] == '\\')) {
      if (appdata_at(rest.substr(home.size()))) emit(home.size() + 19, "<temp>");
      else emit(home.size(), "~");
      continue;
    }
    bool matched = false;
    for (std::string_view prefix : {std::string_view("/Users/"), std::string_view("/home/"),
                                    std::string_view("C:\\Users\\"), std::string_view("C:/Users/")}) {
      if (!rest.starts_with(prefix)) continue;
      const std::size_t name = name_length(rest.substr(prefix.size()));
      // An empty name, as in "/Users//x", is no user directory and is left as it is.
      if (name == 0) continue;
      const std::size_t span = prefix.size() + name;
      if (appdata_at(rest.substr(span))) emit(span + 19, "<temp>");
      else emit(span, "~");
      matched = true;
      break;
    }
    if (matched) continue;
    std::size_t len = json::utf8_sequence_length(rest);
    // At least one byte is taken, or the loop would never end.
    if (len == 0) len = 1;
    out.append(rest.substr(0, len));
    i += len;
  }
  return out;
}

}  // namespace zelk::redact_paths
