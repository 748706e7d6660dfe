#include "common.hpp"

#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk_hooks::detail {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

std::string path_text(const stdfs::path& path) {
  const std::string raw = path.string();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t n = utf8_sequence(raw, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

std::optional<std::string> read_text(const stdfs::path& path) {
  auto text = zelk::fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<zelk::Json> read_json_object(const stdfs::path& path) {
  std::error_code ec;
  const auto st = stdfs::status(path, ec);
  if (st.type() == stdfs::file_type::not_found) return zelk::Json::object();
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto doc = zelk::json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

bool write_text(const stdfs::path& path, std::string_view text) {
  std::error_code ec;
  stdfs::path target = path;
  if (stdfs::is_symlink(path, ec)) {
    auto resolved = stdfs::weakly_canonical(path, ec);
    if (ec) return false;
    target = resolved;
  }
  return zelk::fs::write_bytes(target, text).has_value();
}

bool write_json(const stdfs::path& path, const zelk::Json& value) {
  std::string text;
  try {
    text = zelk::json::dump_pretty(value);
  } catch (...) {
    return false;
  }
  return write_text(path, text);
}

bool json_equal(const zelk::Json& a, const zelk::Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace zelk_hooks::detail
