/*
 * Keeps markdown notes as files, one folder per scope and, outside "team", one per bucket. Caller
 * text becomes a path in note_path, file text is parted into JSON and body by split_frontmatter,
 * and project_note_summary builds the short form that listing and writing both return. write_note
 * reads, merges and writes the front matter while it holds the lock from lock_board; the readers
 * take no lock. Front matter that parses to something other than an object is passed over by the
 * summary but refused by write_note, so such a page is not overwritten.
 */
#include "board/notes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/time.hpp"
#include "zelk/uuid.hpp"

namespace zelk::board {

namespace {

constexpr std::string_view kScopes[] = {"team", "channel", "member"};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into `s`, so the text behind it must outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view default_visibility(std::string_view scope) { return scope == "member" ? "private" : "shared"; }

// Lines at "\n", a "\r" before it part of the line end; each with the offset
// just past its end.
struct Line {
  std::string_view text;
  std::size_t next;
};
// Splits without copying, so the lines are views into `text`. For "a\r\nb" the result is {"a", 3}
// and {"b", 4}. A final "\n" ends the last line without starting an empty one: "a\n" is one line,
// and empty text gives none.
std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // A "\r" goes only when a "\n" follows it; at the very end of the text it stays part of the
    // line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back({line, nl == std::string_view::npos ? text.size() : nl + 1});
    start = end + 1;
  }
  return out;
}

std::string_view drop_leading_newlines(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

// File text as the notes' JSON holds it: invalid UTF-8 replaced, so a
// hand-made file cannot break the writer.
std::string read_text(const stdfs::path& path, std::error_code* why) {
  auto text = fs::read_file(path);
  if (!text) {
    if (why) *why = std::make_error_code(std::errc::io_error);
    return {};
  }
  return json::utf8_lossy(*text);
}

// The link itself is looked at, not its target, so a dangling link counts as present and a later
// read of it reports an error instead of "no such note".
bool present(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

void collect_dir(const stdfs::path& dir, std::string_view scope, std::string_view bucket, std::vector<Json>& out) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  // An iterator error ends the loop and keeps what was gathered; a folder that cannot be opened
  // adds nothing.
  for (; !ec && it != end; it.increment(ec)) {
    const stdfs::path& p = it->path();
    if (p.extension() != ".md") continue;
    const std::string stem = p.stem().string();
    // The stem becomes the note's id in JSON, which must be valid UTF-8, so a file with another
    // name is left out.
    if (!json::is_valid_utf8(stem)) continue;
    // A file that cannot be read is listed as an empty note.
    const std::string text = read_text(p, nullptr);
    auto [fm, body] = split_frontmatter(text);
    out.push_back(project_note_summary(scope, bucket, stem, fm, body));
  }
}

}  // namespace

Result<void> validate_scope(std::string_view scope) {
  if (std::find(std::begin(kScopes), std::end(kScopes), scope) != std::end(kScopes)) return {};
  return fail(fmt::format("Invalid scope '{}'. One of: team, channel, member", scope));
}

// Works in two passes, separators and controls first, then the dots. "a/../b" becomes "a_.._b" and
// then "a___b"; "..." becomes "_.".
std::string sanitize_segment(std::string_view text) {
  std::string first;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative, and the test for <
    // 0x20 would then replace parts of ordinary UTF-8 characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
      first += '_';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      first += '_';  // U+0080 to U+009F, two bytes in UTF-8
      ++i;
    } else {
      first += static_cast<char>(c);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < first.size();) {
    if (first.compare(i, 2, "..") == 0) {
      out += '_';
      i += 2;
    } else {
      out += first[i++];
    }
  }
  return out.empty() ? "_" : out;
}

// Bucket and id are cleaned here, but the scope goes in as it is, so callers run validate_scope
// first.
stdfs::path note_path(const stdfs::path& root, std::string_view scope, std::string_view bucket, std::string_view id) {
  stdfs::path p = repo::Layout(root).board_notes() / std::string(scope);
  if (scope != "team" && !bucket.empty()) p /= sanitize_segment(bucket);
  return p / (sanitize_segment(id) + ".md");
}

// For "---\n{"title":"A"}\n---\n\nHi" this gives {"title":"A"} and "Hi". Without an opening or a
// closing "---" line the whole text, byte order mark included, is the body. A closed block that
// does not parse gives an empty object and is still cut from the body.
std::pair<Json, std::string> split_frontmatter(std::string_view text) {
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  if (rest.empty()) return {Json::object(), std::string()};
  const std::vector<Line> lines = lines_of(rest);
  if (trim(lines[0].text) != "---") return {Json::object(), std::string(text)};
  std::string block;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (trim(lines[i].text) == "---") {
      Json fm = Json::object();
      if (auto parsed = json::parse(trim(block))) fm = std::move(*parsed);
      // `next` counts from the start of `rest`, after the byte order mark, so the cut must be made
      // in `rest` and not in `text`.
      return {std::move(fm), std::string(drop_leading_newlines(rest.substr(lines[i].next)))};
    }
    block += lines[i].text;
    block += '\n';
  }
  return {Json::object(), std::string(text)};
}

// The title is the front matter's string, else the first heading of the body, else the id. A front
// matter that is no object counts as having no members.
Json project_note_summary(std::string_view scope, std::string_view bucket, std::string_view id, const Json& fm,
                          std::string_view body) {
  auto member = [&](const char* key) -> const Json* {
    if (!fm.is_object()) return nullptr;
    auto it = fm.find(key);
    return it == fm.end() ? nullptr : &*it;
  };
  std::string title(id);
  if (const Json* t = member("title"); t && t->is_string()) {
    title = t->get<std::string>();
  } else {
    for (const Line& line : lines_of(body)) {
      std::string_view l = line.text;
      while (!l.empty() && space(l.front())) l.remove_prefix(1);
      // The first line that starts with "#" decides: "## Plan" gives "Plan", while a bare "#" ends
      // the search and leaves the id as title.
      if (!l.starts_with('#')) continue;
      while (l.starts_with('#')) l.remove_prefix(1);
      if (std::string_view heading = trim(l); !heading.empty()) title = std::string(heading);
      break;
    }
  }
  const Json* updated = member("updated_at");
  const Json* visibility = member("visibility");
  const Json* tags = member("tags");
  Json o = Json::object();
  o["id"] = std::string(id);
  o["scope"] = std::string(scope);
  o["bucket"] = std::string(bucket);
  o["title"] = std::move(title);
  // This must be a string whatever the file holds, since list_notes sorts with get<std::string>(),
  // which throws on another type.
  o["updated_at"] = updated && updated->is_string() ? *updated : Json("");
  o["visibility"] = visibility && visibility->is_string() ? *visibility : Json(std::string(default_visibility(scope)));
  o["tags"] = tags ? *tags : Json::array();
  return o;
}

Result<std::vector<Json>> list_notes(const stdfs::path& root, const std::optional<std::string>& scope,
                                     const std::optional<std::string>& bucket) {
  std::vector<std::string_view> scopes(std::begin(kScopes), std::end(kScopes));
  if (scope) {
    if (auto ok = validate_scope(*scope); !ok) return std::unexpected(ok.error());
    // A view into the caller's string, which outlives this call.
    scopes = {*scope};
  }
  std::vector<Json> out;
  for (std::string_view s : scopes) {
    const stdfs::path dir = repo::Layout(root).board_notes() / std::string(s);
    if (!present(dir)) continue;
    if (s == "team") {
      collect_dir(dir, s, "", out);
      continue;
    }
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // Bucket folders are taken as they are, never through a link.
      std::error_code sec;
      if (!stdfs::is_directory(it->symlink_status(sec))) continue;
      std::string name = it->path().filename().string();
      // A folder name that is not valid UTF-8 cannot go into JSON, so its notes are listed under
      // an empty bucket.
      if (!json::is_valid_utf8(name)) name.clear();
      if (bucket && *bucket != name) continue;
      collect_dir(it->path(), s, name, out);
    }
  }
  // The stamps are compared as text, which follows time only while they share one format and
  // offset. Notes without a stamp carry "" and come last.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["updated_at"].get<std::string>() > b["updated_at"].get<std::string>();
  });
  return out;
}

Result<std::optional<Json>> read_note(const stdfs::path& root, std::string_view scope, std::string_view bucket,
                                      std::string_view id) {
  if (auto ok = validate_scope(scope); !ok) return std::unexpected(ok.error());
  const stdfs::path path = note_path(root, scope, bucket, id);
  // A missing note is an empty result, whereas one that exists but cannot be read is an error.
  if (!present(path)) return std::optional<Json>();
  auto text = fs::read_file(path);
  if (!text) return fail(fmt::format("read {}: {}", path.string(), text.error().message));
  const std::string raw = json::utf8_lossy(*text);
  auto [fm, body] = split_frontmatter(raw);
  Json o = Json::object();
  o["id"] = std::string(id);
  o["scope"] = std::string(scope);
  o["bucket"] = std::string(bucket);
  o["frontmatter"] = std::move(fm);
  o["body"] = std::move(body);
  o["raw"] = raw;
  return std::optional<Json>(std::move(o));
}

// Scope and bucket are checked before the lock is taken, so a refused call touches no file.
Result<Json> write_note(const stdfs::path& root, const NoteWrite& w, TimePoint now) {
  if (auto ok = validate_scope(w.scope); !ok) return std::unexpected(ok.error());
  if (w.scope != "team" && w.bucket.empty())
    return fail(fmt::format("scope '{}' requires a bucket (the channel handle / member)", w.scope));
  const std::string id = w.id ? *w.id : "note_" + uuid::v4();
  const stdfs::path path = note_path(root, w.scope, w.bucket, id);
  // The front matter is read, merged and written under the board lock, so a
  // key another writer stored meanwhile is never dropped.
  auto lock = lock_board(root);
  if (!lock) return std::unexpected(lock.error());
  Json fm = Json::object();
  if (present(path)) {
    auto text = fs::read_file(path);
    // Going on after a failed read would write the page with a fresh front matter and lose the
    // stored keys.
    if (!text) return fail(fmt::format("read {}: {}", path.string(), text.error().message));
    fm = split_frontmatter(json::utf8_lossy(*text)).first;
  }
  if (!fm.is_object()) return fail("frontmatter is not a JSON object");
  const std::string stamp = time::format_rfc3339(now, time::Digits::secs, true);
  // An empty or non-string created_at counts as missing and is stamped anew.
  if (auto c = fm.find("created_at"); c == fm.end() || !c->is_string() || c->get<std::string>().empty())
    fm["created_at"] = stamp;
  fm["updated_at"] = stamp;
  fm["author"] = w.author;
  if (w.title) fm["title"] = *w.title;
  if (w.tags) fm["tags"] = *w.tags;
  if (w.visibility) fm["visibility"] = *w.visibility;
  else if (!fm.contains("visibility")) fm["visibility"] = std::string(default_visibility(w.scope));
  // split_frontmatter drops leading newlines on reading, so dropping them here too makes the
  // stored body read back the same.
  const std::string body(drop_leading_newlines(w.body));
  const std::string text = fmt::format("---\n{}\n---\n{}", json::dump(fm), body);
  const stdfs::path dir = path.parent_path();
  if (auto made = fs::create_directories(dir); !made)
    return fail(fmt::format("mkdir {}: {}", dir.string(), made.error().message));
  if (auto written = fs::write_bytes(path, text); !written) return std::unexpected(written.error());
  return project_note_summary(w.scope, w.bucket, id, fm, w.body);
}

}  // namespace zelk::board
