/*
 * Finds a newer release and brings its file into a directory. check() asks the endpoints in order
 * until one gives a usable answer, and compares that version with the running one. download()
 * takes the resulting Release, holds the whole body in memory, has verify_minisign() judge it, and
 * writes it only then. Failures come back as error values for the caller to show.
 */
#include "updater/updater.hpp"

#include <sodium.h>

#include <charconv>

#include <fmt/format.h>

#include "updater/minisign.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/url.hpp"

namespace zelk_shell::updater {

namespace stdfs = std::filesystem;

namespace {

// Replaces until no placeholder is left, so a target or arch must not contain its own placeholder,
// or the loop would not end.
std::string fill(std::string text, const Settings& s) {
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"{{target}}", s.target}, {"{{arch}}", s.arch}}) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  return text;
}

// Reads the dotted numbers up to the first "-" or "+": "0.19.10-beta.2" gives 0, 19, 10. Digits at
// the start of a part count, so "3rc" gives 3; a number too large for 64 bits gives 0.
std::vector<std::uint64_t> parts(std::string_view v) {
  std::vector<std::uint64_t> out;
  while (true) {
    auto dot = v.find_first_of(".-+");
    std::string_view p = v.substr(0, dot);
    std::uint64_t n = 0;
    std::from_chars(p.data(), p.data() + p.size(), n);
    out.push_back(n);
    if (dot == std::string_view::npos || v[dot] != '.') break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

// Undoes only the outer Base64. The result is the text of the key file, whose own Base64 line
// verify_minisign() decodes.
zelk::Result<std::string> decoded_key(const std::string& b64) {
  if (sodium_init() < 0) return zelk::fail("libsodium does not initialise");
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return zelk::fail("the update key is not Base64");
  out.resize(len);
  return out;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // Missing parts count as 0, so "1.2" equals "1.2.0". Since parts() drops suffixes,
    // "1.2.0-beta" equals it too.
    const auto x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

zelk::Result<std::optional<Release>> check(const Settings& settings) {
  std::optional<zelk::Error> last;
  for (const auto& endpoint : settings.endpoints) {
    zelk::http::Request request;
    request.url = fill(endpoint, settings);
    request.max_body = 1u << 20;
    auto response = zelk::http::send(request);
    if (!response) {
      last = response.error();
      continue;
    }
    // No content means no update; this settles the check and later endpoints are not asked.
    if (response->status == 204) return std::nullopt;
    if (response->status != 200) {
      last = zelk::Error{fmt::format("{}: {}", request.url, zelk::http::status_text(response->status))};
      continue;
    }
    auto value = zelk::json::parse(response->body);
    if (!value || !value->is_object()) {
      last = zelk::Error{fmt::format("{}: the answer is not a release", request.url)};
      continue;
    }
    // A missing or non-string field reads as empty, which the test below refuses for all but the
    // notes.
    auto text = [&](const char* key) {
      auto it = value->find(key);
      return it != value->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Release r{text("version"), text("url"), text("signature"), text("notes")};
    if (r.version.empty() || r.url.empty() || r.signature.empty()) {
      last = zelk::Error{fmt::format("{}: the answer is not a release", request.url)};
      continue;
    }
    // An equal or older version also ends the search, without asking the remaining endpoints.
    if (compare_versions(r.version, settings.current_version) <= 0) return std::nullopt;
    return std::optional(std::move(r));
  }
  // Each pass of the loop either returns or sets `last`, so it is unset here only when there are
  // no endpoints.
  if (last) return std::unexpected(*last);
  return std::nullopt;
}

zelk::Result<stdfs::path> download(const Settings& settings, const Release& release, const stdfs::path& dir) {
  auto url = zelk::url::parse(release.url);
  if (!url || (url->scheme != "https" && url->scheme != "http") || url->path.empty() || url->path.back().empty())
    return zelk::fail(fmt::format("not a release URL: {}", release.url));
  // The name comes from the URL but never leaves the directory.
  const std::string name = url->path.back();
  // A "%" is refused rather than decoded, so an escaped dot or slash cannot end up in the name.
  if (name == "." || name == ".." || name.find('%') != std::string::npos)
    return zelk::fail(fmt::format("not a release file name: {}", name));
  auto key = decoded_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  zelk::http::Request request;
  request.url = url->href();
  request.max_body = 512u << 20;
  request.timeout = std::chrono::minutes(10);
  auto response = zelk::http::send(request);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return zelk::fail(fmt::format("{}: {}", request.url, zelk::http::status_text(response->status)));
  // Must stay ahead of the write: a refused body then never reaches the directory.
  auto verified = verify_minisign(*key, release.signature, response->body);
  if (!verified) return zelk::fail(fmt::format("the update was refused: {}", verified.error().message));
  const stdfs::path target = dir / name;
  zelk::fs::WriteOptions options;
  options.mode = 0700;
  auto written = zelk::fs::write_bytes(target, response->body, options);
  if (!written) return std::unexpected(written.error());
  return target;
}

}  // namespace zelk_shell::updater
