#include "cmd_zelk/grants.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"

namespace zelk_shell::grants {
namespace {

namespace stdfs = std::filesystem;

// A grant is a few hundred bytes; a file far past that is not one.
constexpr std::size_t kMaxGrantBytes = std::size_t{1} << 20;

// `.zelk/grants/pending` when each of its three directories is a real one:
// a link there could point the listing, or a deletion, out of the repository.
std::optional<stdfs::path> pending_dir(const stdfs::path& root) {
  stdfs::path dir = root;
  for (const char* part : {".zelk", "grants", "pending"}) {
    dir /= part;
    std::error_code ec;
    if (stdfs::symlink_status(dir, ec).type() != stdfs::file_type::directory) return std::nullopt;
  }
  return dir;
}

std::string text_or_empty(const zelk::Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

zelk::Json to_json(const PendingGrant& grant) {
  zelk::Json j = zelk::Json::object();
  j["id"] = grant.id;
  j["operation"] = grant.operation;
  j["target"] = grant.target;
  j["issued_by"] = grant.issued_by;
  j["expires_in"] = grant.expires_in;
  return j;
}

std::vector<PendingGrant> pending(const stdfs::path& root, std::int64_t now) {
  std::vector<PendingGrant> out;
  const auto dir = pending_dir(root);
  if (!dir) return out;
  std::error_code ec;
  stdfs::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Only regular files are opened: a FIFO or a device would block or never end.
    zelk::fs::ReadOptions options;
    options.max_bytes = kMaxGrantBytes;
    auto text = zelk::fs::read_file(it->path(), options);
    if (!text) continue;
    auto doc = zelk::json::parse(*text);
    if (!doc || !doc->is_object()) continue;
    auto id = doc->find("grant_id");
    if (id == doc->end() || !id->is_string() || id->get<std::string>().empty()) continue;
    std::int64_t expires_at = 0;
    if (auto e = doc->find("expires_at"); e != doc->end() && e->is_number_integer()) {
      if (e->is_number_unsigned()) {
        const auto u = e->get<std::uint64_t>();
        expires_at = u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
      } else {
        expires_at = e->get<std::int64_t>();
      }
    }
    // Saturating: a time near either end of the range never wraps around.
    std::int64_t left = 0;
    if (__builtin_sub_overflow(expires_at, now, &left)) left = expires_at < 0 ? INT64_MIN : INT64_MAX;
    out.push_back({id->get<std::string>(), text_or_empty(*doc, "operation"), text_or_empty(*doc, "target"),
                   text_or_empty(*doc, "issued_by"), left});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const PendingGrant& a, const PendingGrant& b) { return a.expires_in < b.expires_in; });
  return out;
}

std::expected<void, std::string> revoke(const stdfs::path& root, const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id.find('\\') != std::string::npos ||
      id.find("..") != std::string::npos)
    return std::unexpected(fmt::format("not a grant id: {}", id));
  const auto dir = pending_dir(root);
  if (!dir) {
    std::error_code ec;
    // Nothing pending at all: the grant is gone already. A link in the way is
    // refused rather than followed.
    stdfs::path at = root;
    for (const char* part : {".zelk", "grants", "pending"}) {
      at /= part;
      const auto st = stdfs::symlink_status(at, ec);
      if (st.type() == stdfs::file_type::not_found) return {};
      if (st.type() != stdfs::file_type::directory)
        return std::unexpected(fmt::format("could not revoke: {} is not a directory", at.string()));
    }
    return {};
  }
  std::error_code ec;
  stdfs::remove(*dir / (id + ".json"), ec);
  if (ec) return std::unexpected(fmt::format("could not revoke: {}", ec.message()));
  return {};
}

std::expected<std::string, std::string> strict_mode(const std::optional<stdfs::path>& home) {
  if (!home || home->empty()) return std::string("off");
  const stdfs::path path = *home / ".zelk" / "credentials.json";
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxGrantBytes;
  options.follow_links = true;  // the user's own directory, often linked in by dotfiles
  auto text = zelk::fs::read_file(path, options);
  if (!text) {
    if (text.error().reason == zelk::Reason::not_found) return std::string("off");
    return std::unexpected(fmt::format("read credentials: {}", text.error().message));
  }
  auto doc = zelk::json::parse(*text);
  if (!doc) return std::unexpected(fmt::format("parse credentials: {}", doc.error().message));
  if (!doc->is_object()) return std::string("off");
  auto on = doc->find("strict_gatekeeper_mode");
  if (on == doc->end() || !on->is_boolean() || !on->get<bool>()) return std::string("off");
  auto hash = doc->find("strict_mode_passcode_hash");
  const bool locked = hash != doc->end() && hash->is_string() && !hash->get<std::string>().empty();
  return std::string(locked ? "locked" : "on");
}

}  // namespace zelk_shell::grants
