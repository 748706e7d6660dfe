#include "zelk_repo_identity/repo_identity.hpp"

#include <unicode/utf8.h>

#include <system_error>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/repo_identity.hpp"

namespace zelk_repo_identity {

namespace {

using zelk::text::trim;

// ---- text --------------------------------------------------------------------

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string_view trim_end_char(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// Invalid UTF-8 becomes U+FFFD, one for each maximal ill-formed part (as
// ICU decodes), which the path hash below depends on.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

// ---- paths -------------------------------------------------------------------

// The normal components of a path as text: "." and empty parts dropped.
std::vector<std::string> components(const stdfs::path& p) {
  std::vector<std::string> out;
  const std::string text = p.string();
  std::size_t i = 0;
  while (i <= text.size()) {
    const std::size_t j = std::min(text.find('/', i), text.size());
    std::string part = text.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

// The last component, when it is a name (not "..", not the root).
std::optional<std::string> file_name(const stdfs::path& p) {
  auto parts = components(p);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return parts.back();
}

// The path without its last component; nothing for a path without a name.
std::optional<stdfs::path> parent(const stdfs::path& p) {
  const std::string text = p.string();
  auto parts = components(p);
  if (parts.empty()) return std::nullopt;
  parts.pop_back();
  std::string out = !text.empty() && text.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return stdfs::path(out);
}

bool has_config(const stdfs::path& dir) {
  std::error_code ec;
  return stdfs::is_regular_file(dir / "config", ec);
}

std::optional<std::string> read_text(const stdfs::path& p) {
  auto text = zelk::fs::read_file(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The directory named by a `.git` file in the "gitdir:" form, as written.
std::optional<std::string> linked_git_dir(const stdfs::path& root) {
  std::error_code ec;
  const stdfs::path dot_git = root / ".git";
  if (stdfs::is_directory(dot_git, ec)) return std::nullopt;
  auto text = read_text(dot_git);
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (!t.starts_with("gitdir:")) return std::nullopt;
  return std::string(trim(t.substr(7)));
}

// The 12-character identifier from a usable repository manifest.
std::optional<std::string> manifest_identifier(const stdfs::path& root) {
  auto read = zelk_attestation::RepoIdentityManifest::read(root);
  if (!read || !read->has_value()) return std::nullopt;
  const auto& manifest = **read;
  const bool signed_fields = !manifest.repo_uuid.empty() && !manifest.pubkey.empty() && !manifest.sig.empty();
  if (signed_fields && !manifest.verify()) return std::nullopt;
  std::string id;
  for (char c : trim(manifest.repo_uuid))
    if (c != '-') id += c;
  if (id.size() < 12) return std::nullopt;
  id.resize(12);
  // A cut through a multi-byte character is no identifier; the path hash serves.
  if (!zelk::json::is_valid_utf8(id)) return std::nullopt;
  return id;
}

std::string path_hash_identifier(const stdfs::path& root) {
  std::error_code ec;
  stdfs::path resolved = stdfs::canonical(root, ec);
  if (ec) resolved = root;
  return zelk::crypto::sha256_hex(lossy_utf8(resolved.string())).substr(0, 12);
}

}  // namespace

std::optional<stdfs::path> git_dir(const stdfs::path& root) {
  std::error_code ec;
  const stdfs::path dot_git = root / ".git";
  if (stdfs::is_directory(dot_git, ec)) return dot_git;
  auto named = linked_git_dir(root);
  if (!named) return std::nullopt;
  stdfs::path dir(*named);
  if (dir.is_relative()) dir = root / dir;
  if (has_config(dir)) return dir;
  auto up = parent(dir);
  if (!up) return std::nullopt;
  auto common = parent(*up);
  if (!common || !stdfs::exists(*common, ec) || !has_config(*common)) return std::nullopt;
  return *common;
}

std::optional<std::string> origin_url(const stdfs::path& root) {
  auto dir = git_dir(root);
  if (!dir) return std::nullopt;
  auto text = read_text(*dir / "config");
  if (!text) return std::nullopt;
  bool in_origin = false;
  std::string_view rest = *text;
  while (true) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, nl));
    if (!line.empty()) {
      if (line.front() == '[') {
        in_origin = line == "[remote \"origin\"]";
      } else if (in_origin) {
        std::optional<std::string_view> value;
        if (line.starts_with("url="))
          value = line.substr(4);
        else if (line.starts_with("url = "))
          value = line.substr(6);
        if (value) {
          const std::string_view v = trim(*value);
          if (!v.empty()) return std::string(v);
        }
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::string strip_userinfo(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(authority);
  return std::string(authority.substr(at + 1));
}

std::optional<std::string> normalise_host(std::string_view host) {
  const std::string lowered = zelk::text::to_lower(trim(host.substr(0, host.find(':'))));
  if (lowered.empty()) return std::nullopt;
  if (lowered.find("github") != std::string::npos && lowered.find('.') == std::string::npos)
    return std::string(kGithubHost);
  return lowered;
}

std::optional<std::string> remote_slug(std::string_view address) {
  const std::string_view text = trim(address);
  std::optional<std::string> host;
  std::string_view path;
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    const std::string_view rest = text.substr(scheme + 3);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    host = normalise_host(strip_userinfo(authority));
  } else {
    if (text.empty() || text.front() == '.' || text.front() == '/' || text.front() == '~') return std::nullopt;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 1) return std::nullopt;
    host = normalise_host(strip_userinfo(text.substr(0, colon)));
    path = text.substr(colon + 1);
  }
  if (!host) return std::nullopt;

  std::vector<std::string> segments;
  std::string_view p = trim_char(path, '/');
  while (!p.empty()) {
    const std::size_t slash = p.find('/');
    const std::string_view seg = p.substr(0, slash);
    if (!seg.empty()) segments.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  if (segments.empty()) return std::nullopt;
  std::string& last = segments.back();
  while (last.ends_with(".git")) last.resize(last.size() - 4);
  if (last.empty()) return std::nullopt;

  if (*host == kGithubHost) {
    if (segments.size() < 2) return std::nullopt;
    return segments[0] + "/" + segments[1];
  }
  std::string slug = *host;
  for (const auto& seg : segments) slug += "/" + seg;
  return slug;
}

std::optional<std::string> remote_slug_for_repo(const stdfs::path& root) {
  auto url = origin_url(root);
  if (!url) return std::nullopt;
  return remote_slug(*url);
}

std::string canonical(std::string_view text) {
  std::string_view t = trim_end_char(trim(text), '/');
  if (auto slug = remote_slug(t)) return *slug;
  if (t.size() > 3 && t.ends_with(".git")) t.remove_suffix(4);
  return std::string(trim_end_char(t, '/'));
}

std::string project_name(const stdfs::path& root) {
  std::string name;
  if (auto last = file_name(root); last && zelk::json::is_valid_utf8(*last)) name = *last;
  const std::string_view trimmed = trim(name);
  std::string mapped;
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t c = zelk::text::utf8_at(trimmed, i).value;
    i = zelk::text::utf8_next(trimmed, i);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
    mapped += keep ? static_cast<char>(c) : '-';
  }
  std::string out(trim_char(mapped, '-'));
  return out.empty() ? "unknown" : out;
}

std::optional<std::string> worktree_name(const stdfs::path& root) {
  auto named = linked_git_dir(root);
  if (!named) return std::nullopt;
  const stdfs::path dir(*named);
  auto last = file_name(dir);
  if (!last || last->empty() || !zelk::json::is_valid_utf8(*last)) return std::nullopt;
  auto up = parent(dir);
  if (!up) return std::nullopt;
  auto up_name = file_name(*up);
  if (!up_name || *up_name != "worktrees") return std::nullopt;
  return *last;
}

std::string local_project_slug(const stdfs::path& root) {
  const std::string name = project_name(root);
  const std::string id = manifest_identifier(root).value_or(path_hash_identifier(root));
  return "local/" + name + "-" + id;
}

std::vector<std::string> superseded_slugs(const stdfs::path& root, std::string_view current) {
  std::vector<std::string> found;
  if (worktree_name(root)) found.push_back("local/" + project_name(root));
  found.push_back(local_project_slug(root));
  std::vector<std::string> out;
  for (auto& slug : found) {
    if (slug == current) continue;
    if (!out.empty() && out.back() == slug) continue;
    out.push_back(std::move(slug));
  }
  return out;
}

}  // namespace zelk_repo_identity
