/*
 * Holds what the readers share: walking line logs in both directions, turning timestamps and
 * message content of several shapes into seconds and plain text, and picking prompts out of a log.
 * for_lines goes forward and feeds head_rows and prompts_of_file; rev_lines goes backward and
 * feeds walk_prompt_before, which can then stop near the end of a long log. Each reader brings its
 * own function from a raw line to a Prompt. A time of 0 means unknown.
 */
#include "history/readers/history.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::history {

namespace {

// A line longer than this is no line an agent wrote; the readers pass it over
// rather than hold it.
constexpr std::size_t kMaxLine = 64u << 20;
constexpr std::size_t kReadBlock = 8192;
constexpr std::size_t kRevBlock = 262144;

// Tells the unit by size: 1714521600000 is taken as milliseconds and becomes 1714521600, which
// itself would be left alone. As seconds the limit lies in the year 5138, as milliseconds in 1973.
std::uint64_t secs_or_millis(std::uint64_t n) { return n >= 100000000000ULL ? n / 1000 : n; }

std::optional<std::string> opt_text(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  return std::nullopt;
}

}  // namespace

Json Session::to_json() const {
  // Unset fields become null instead of being left out, so each session has the same keys.
  auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["dialect"] = dialect;
  j["id"] = id;
  j["cwd"] = opt(cwd);
  j["cwd_digest"] = opt(cwd_md5);
  j["branch"] = opt(branch);
  j["title"] = opt(title);
  j["started_at"] = started_at;
  j["last_activity_at"] = last_activity_at;
  j["prompts"] = opt(prompts);
  j["steps"] = opt(steps);
  j["path"] = path.string();
  return j;
}

// index finds the sessions cheaply, then count reads each log in full. The order stays that of
// index, even where count changes the last activity.
std::vector<Session> History::sessions(const Scope& scope) const {
  std::vector<Session> out = index(scope);
  for (Session& s : out) s = count(std::move(s));
  return out;
}

// False means only that the file could not be opened; a visitor that stops early and a read error
// both give true. Empty lines are visited too.
bool for_lines(const stdfs::path& path, const std::function<bool(std::string_view)>& visit) {
  auto fd = fs::open_for_reading(path, /*follow_links=*/true);
  if (!fd) return false;
  std::string pending;
  char buf[kReadBlock];
  bool skipping = false;  // inside a line past the cap
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any byte came, so it is tried again.
      if (errno == EINTR) continue;
      return true;  // what was gathered stands
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (!skipping) {
        // From here the rest of the line is dropped unread up to its line break, so memory stays
        // bounded.
        if (pending.size() + piece.size() > kMaxLine) {
          skipping = true;
          pending.clear();
        } else {
          pending.append(piece);
        }
      }
      // The line goes on in the next block; pending holds what there is of it.
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (!skipping) {
        // Tested on the whole line, as a block may end in the middle of a character. Text that is
        // not UTF-8 ends the walk here, while rev_lines passes over just that line.
        if (!text::is_utf8(pending)) return true;
        if (!visit(pending)) return true;
      }
      skipping = false;
      pending.clear();
    }
  }
  // The last line may lack its line break, for example while the log is still being written.
  if (!skipping && !pending.empty() && text::is_utf8(pending)) visit(pending);
  return true;
}

// Visits lines from the last to the first. With blocks of 4 bytes, a file of "a" and "bbb", each
// with its line break, is read as "bbb" plus break, which leaves "bbb" in tail, and then as "a"
// plus break, whose break shows that "bbb" was complete.
void rev_lines(const stdfs::path& path, const std::function<bool(std::string_view)>& visit) {
  auto fd = fs::open_for_reading(path, /*follow_links=*/true);
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return;
  // The size is taken once, so lines appended during the walk are not seen.
  auto pos = static_cast<std::uint64_t>(st.st_size);
  std::string tail;  // the part of a line after the block being read
  std::string block;
  bool over = false;  // the current line grew past the cap
  while (pos > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(pos, kRevBlock));
    pos -= take;
    block.resize(take);
    std::size_t got = 0;
    // pread may return fewer bytes than asked for. If the file shrank or fails, the walk ends, as
    // a block with a gap cannot be cut into lines.
    while (got < take) {
      const ssize_t n = ::pread(fd->get(), block.data() + got, take - got, static_cast<off_t>(pos + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    std::string_view rest(block);
    for (;;) {
      const auto nl = rest.rfind('\n');
      if (nl == std::string_view::npos) {
        if (!over) {
          if (tail.size() + rest.size() > kMaxLine) {
            over = true;
            tail.clear();
          } else {
            // Goes in front, because this block lies before the bytes already held.
            tail.insert(0, rest);
          }
        }
        break;
      }
      std::string line;
      if (!over) {
        line.assign(rest.substr(nl + 1));
        line += tail;
      }
      // The line break at the end of the file yields an empty line first, which is skipped.
      if (!over && !line.empty() && text::is_utf8(line) && !visit(line)) return;
      tail.clear();
      over = false;
      rest = rest.substr(0, nl);
    }
  }
  // The first line of the file has no line break before it, so the loop leaves it in tail.
  if (!over && !tail.empty() && text::is_utf8(tail)) visit(tail);
}

std::vector<Json> head_rows(const stdfs::path& path, std::size_t n) {
  std::vector<Json> rows;
  std::size_t seen = 0;
  if (n == 0) return rows;
  for_lines(path, [&](std::string_view line) {
    // Counts lines, not rows: a line that does not parse uses up one of the n, so fewer rows may
    // come back.
    ++seen;
    if (auto v = json::parse(line)) rows.push_back(std::move(*v));
    return seen < n;
  });
  return rows;
}

// Returns seconds since 1970, or 0 for whatever cannot be read as a time, including times before
// 1970.
std::uint64_t parse_ts(const Json& v) {
  // Must come before the next test, since is_number_integer is true for unsigned numbers as well.
  if (v.is_number_unsigned()) return secs_or_millis(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    return i < 0 ? 0 : secs_or_millis(static_cast<std::uint64_t>(i));
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Written as a negation so that NaN is caught too. The upper bound lies just below 2^64,
    // beyond which the cast would be undefined.
    if (!(d > 0) || d >= 1.8e19) return 0;
    return secs_or_millis(static_cast<std::uint64_t>(d));
  }
  if (!v.is_string()) return 0;
  const std::string& s = v.get_ref<const std::string&>();
  if (auto t = time::parse_rfc3339_seconds(s)) return *t < 0 ? 0 : static_cast<std::uint64_t>(*t);
  std::string_view digits(s);
  // from_chars does not accept a leading plus sign.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Digits too many for 64 bits end here and give 0.
  if (ec != std::errc() || p != digits.data() + digits.size()) return 0;
  return secs_or_millis(n);
}

// Follows links. 0 for a file that cannot be examined, which the readers' index takes as unknown,
// not as old.
std::uint64_t mtime_secs(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtime < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtime);
}

// Takes a string, a list of blocks or an object around either. A list with a text block "a", an
// image block and the string "b" gives "a" and "b" on two lines. In an object content goes before
// text, even if content turns out empty.
std::string message_text(const Json& v) {
  if (v.is_string()) return std::string(text::trim(v.get_ref<const std::string&>()));
  if (v.is_array()) {
    std::string joined;
    bool first = true;
    for (const Json& e : v) {
      std::optional<std::string> piece;
      if (e.is_string()) {
        piece = e.get<std::string>();
      } else if (e.is_object()) {
        auto t = e.find("type");
        auto x = e.find("text");
        if (t != e.end() && t->is_string() && *t == "text" && x != e.end() && x->is_string()) piece = opt_text(*x);
      }
      if (!piece) continue;
      if (!first) joined += '\n';
      joined += *piece;
      first = false;
    }
    return std::string(text::trim(joined));
  }
  if (v.is_object()) {
    if (auto c = v.find("content"); c != v.end()) return message_text(*c);
    if (auto t = v.find("text"); t != v.end() && t->is_string())
      return std::string(text::trim(t->get_ref<const std::string&>()));
  }
  return {};
}

// True for text a tool put into a user row. Blank text gives false, so callers test for that
// themselves. Two whole blocks with a space between them pass; the same blocks followed by "fix
// it" do not.
bool is_injected_text(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  if (t.empty()) return false;
  static constexpr std::string_view kStarts[] = {
      "<command-",       "<local-command", "<system-reminder", "<task-notification",        "<function_results",
      "<bash-input",     "<bash-stdout",   "<bash-stderr",     "Caveat: The messages below"};
  for (std::string_view s : kStarts)
    if (t.starts_with(s)) return true;
  // Only whole markup blocks, white space between them.
  std::string_view rest = t;
  while (!rest.empty()) {
    if (rest.front() != '<') return false;
    std::size_t i = 1;
    while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '_' || rest[i] == '-'))
      ++i;
    // A "<" without a name after it, as in "x" being "< 3", is ordinary text.
    if (i == 1) return false;
    const std::string close = "</" + std::string(rest.substr(1, i - 1)) + ">";
    // The search starts right after the name, so attributes in the opening tag do not matter.
    const auto end = rest.find(close, i);
    if (end == std::string_view::npos) return false;
    rest = text::trim_start(rest.substr(end + close.size()));
  }
  return true;
}

std::vector<Prompt> prompts_of_file(const stdfs::path& path,
                                    const std::function<std::optional<Prompt>(std::string_view)>& parse) {
  std::vector<Prompt> out;
  for_lines(path, [&](std::string_view line) {
    if (auto p = parse(line)) out.push_back(std::move(*p));
    return true;
  });
  return out;
}

// Finds the last prompt at or before t and how many dated ones follow it; t of 0 sets no limit.
// With prompts at 10, 20 and 30 and t of 25, 30 is counted as later and the result is 20 with a
// count of 1.
std::optional<PromptBefore> walk_prompt_before(const stdfs::path& path, std::uint64_t t,
                                               const std::function<std::optional<Prompt>(std::string_view)>& parse) {
  std::optional<Prompt> fallback;
  std::optional<Prompt> hit;
  std::size_t later = 0;
  rev_lines(path, [&](std::string_view line) {
    auto p = parse(line);
    if (!p) return true;
    // Copied, not moved, because the same prompt may become the hit below. It is the newest prompt
    // in the file and is used only when no dated one fits.
    if (!fallback) fallback = *p;
    if (p->at == 0) return true;
    if (t != 0 && p->at > t) {
      ++later;
      return true;
    }
    hit = std::move(*p);
    // Stops rev_lines, so the older part of the log is not read.
    return false;
  });
  if (hit) return PromptBefore{std::move(hit), later};
  if (fallback) return PromptBefore{std::move(fallback), 0};
  return std::nullopt;
}

// Oldest first, with unknown times at the very front; sessions of equal time keep the order they
// were found in.
void sort_by_activity(std::vector<Session>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session& a, const Session& b) { return a.last_activity_at < b.last_activity_at; });
}

}  // namespace zelk::history
