// Claude Code's project logs: ~/.claude/projects/<folder>/<session id>.jsonl,
// one folder per working directory named after it with every character
// that is no ASCII letter or digit turned into "-" (the leading "/" too).

#include <nlohmann/json.hpp>

#include "history/readers/history.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::history {

namespace {

// Rows locate reads for the folder, branch and start time, so that listing sessions does not read
// whole logs.
constexpr std::size_t kHeadLines = 40;

// Only a JSON true counts; a missing key, the string "true" or the number 1 is false.
bool is_true(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

// The raw-line test: the word in double quotes, then `after` at once.
bool quoted(std::string_view line, std::string_view word, std::string_view after = {}) {
  std::string needle;
  needle.reserve(word.size() + after.size() + 2);
  needle += '"';
  needle += word;
  needle += '"';
  needle += after;
  return line.find(needle) != std::string_view::npos;
}

// Decides on the parsed row. toolUseResult rules a row out by being there, whatever its value,
// while the four flags have to be true.
bool is_typed_prompt(const Json& row) {
  auto t = row.find("type");
  if (t == row.end() || !t->is_string() || *t != "user") return false;
  for (const char* k : {"isMeta", "isSidechain", "isCompactSummary", "isVisibleInTranscriptOnly"})
    if (is_true(row, k)) return false;
  return !row.contains("toolUseResult");
}

std::string row_message_text(const Json& row) {
  auto m = row.find("message");
  return m == row.end() ? std::string() : message_text(*m);
}

// 0 stands for a missing or unreadable time, and the callers test for it.
std::uint64_t row_time(const Json& row) {
  auto ts = row.find("timestamp");
  return ts == row.end() ? 0 : parse_ts(*ts);
}

// A typed prompt of one raw line, or nothing.
std::optional<Prompt> prompt_of_line(std::string_view line) {
  // Cheap tests that spare most lines the JSON parse. Quotes inside a JSON string are escaped, so
  // a prompt that merely talks about "isMeta" does not match. A flag written with a space after
  // the colon slips through here and is caught by is_typed_prompt.
  if (!quoted(line, "user") || quoted(line, "toolUseResult", ":") || quoted(line, "isMeta", ":true") ||
      quoted(line, "isSidechain", ":true") || quoted(line, "isCompactSummary", ":true"))
    return std::nullopt;
  auto row = json::parse(line);
  if (!row || !row->is_object() || !is_typed_prompt(*row)) return std::nullopt;
  std::string text = row_message_text(*row);
  if (text.empty() || is_injected_text(text)) return std::nullopt;
  return Prompt{std::move(text), row_time(*row)};
}

// Turns a directory into the folder name its logs are kept under: "/w/my.app/" gives "-w-my-app".
// Trailing slashes are dropped first, or the result would end in a "-" the folder does not have.
// "/" gives an empty string, which every folder name starts with.
std::string folder_prefix(std::string_view dir) {
  std::string d(dir);
  while (!d.empty() && d.back() == '/') d.pop_back();
  std::string out;
  for (std::size_t i = 0; i < d.size();) {
    const auto c = static_cast<unsigned char>(d[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '-';
    // One "-" per character: skip a whole UTF-8 sequence (one byte when invalid).
    std::size_t len = 1;
    // The lead byte tells the length. An "é" is C3 A9: len is 2, A9 passes the continuation test,
    // and two bytes give one "-".
    if (c >= 0xF0 && c < 0xF8) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // A sequence cut short by the end of the string fails here, before the loop could read past
    // it.
    bool ok = i + len <= d.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(d[i + k]) & 0xC0) == 0x80;
    i += ok ? len : 1;
  }
  return out;
}

class Claude final : public History {
 public:
  explicit Claude(std::optional<stdfs::path> home) : home_(std::move(home)) {}

  std::string id() const override { return "claude"; }
  std::string display() const override { return "Claude Code"; }

  // The error_code calls do not throw, so a directory that cannot be examined counts as absent.
  std::optional<stdfs::path> root() const override {
    std::error_code ec;
    if (!home_ || !stdfs::is_directory(*home_, ec)) return std::nullopt;
    stdfs::path r = *home_ / ".claude" / "projects";
    if (!stdfs::is_directory(r, ec)) return std::nullopt;
    return r;
  }

  // Makes a session from the file name and the first rows alone; prompts, steps and title are left
  // to count. The id ends up in JSON, and nlohmann throws when it dumps text that is not UTF-8, so
  // such a name gives no session.
  static std::optional<Session> locate(const stdfs::path& file) {
    const std::string stem = file.stem().string();
    if (stem.empty() || !text::is_utf8(stem)) return std::nullopt;
    Session s;
    s.dialect = "claude";
    s.id = stem;
    s.path = file;
    // The first row that has a value wins, for each of the three separately; they need not come
    // from the same row.
    for (const Json& row : head_rows(file, kHeadLines)) {
      if (!row.is_object()) continue;
      if (!s.cwd)
        if (auto c = row.find("cwd"); c != row.end() && c->is_string()) s.cwd = c->get<std::string>();
      if (!s.branch)
        if (auto b = row.find("gitBranch"); b != row.end() && b->is_string()) s.branch = b->get<std::string>();
      if (s.started_at == 0) s.started_at = row_time(row);
    }
    // The modification time serves until count has read the times of the rows.
    s.last_activity_at = mtime_secs(file);
    return s;
  }

  // Goes from cheap to costly: folder name, modification time, then the head of the file.
  std::vector<Session> index(const Scope& scope) const override {
    std::vector<Session> out;
    auto r = root();
    if (!r) return out;
    std::optional<std::string> prefix;
    if (scope.directory) prefix = folder_prefix(*scope.directory);
    std::error_code ec;
    for (stdfs::directory_iterator it(*r, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Only a first sieve: for "/w/shop" the folder "-w-shop-api" passes as well, and "/w/a.b"
      // and "/w/a-b" share one name. scope.keeps decides on the session itself.
      if (prefix && !name.starts_with(*prefix)) continue;
      // A separate error code, so that a plain file or an unreadable folder among the projects is
      // passed over and the outer loop, which stops on ec, goes on.
      std::error_code ec2;
      for (stdfs::directory_iterator f(it->path(), ec2), fend; !ec2 && f != fend; f.increment(ec2)) {
        if (f->path().extension() != ".jsonl") continue;
        const std::uint64_t m = mtime_secs(f->path());
        // A time of 0 means the file could not be examined, and such a file is not dropped for its
        // age.
        if (scope.since && m != 0 && m < *scope.since) continue;
        auto s = locate(f->path());
        if (s && scope.keeps(*s)) out.push_back(std::move(*s));
      }
    }
    sort_by_activity(out);
    return out;
  }

  // Reads the whole log and overwrites what locate found only where the rows offer something
  // better; the rest of s is kept.
  Session count(Session s) const override {
    std::uint64_t prompts = 0, steps = 0, first = 0, last = 0;
    std::optional<std::string> branch, title;
    bool title_set = false;
    const bool opened = for_lines(s.path, [&](std::string_view line) {
      // Skips the JSON parse for rows that cannot be one of the three types; the parsed type
      // decides below.
      if (!quoted(line, "user") && !quoted(line, "assistant") && !quoted(line, "ai-title")) return true;
      auto row = json::parse(line);
      if (!row || !row->is_object()) return true;
      auto t = row->find("type");
      if (t == row->end() || !t->is_string()) return true;
      const std::string& type = t->get_ref<const std::string&>();
      // Called for user and assistant rows only, so other rows do not move the times. First and
      // last follow the order in the file, not the size of the timestamps.
      auto details = [&] {
        if (!branch)
          if (auto b = row->find("gitBranch"); b != row->end() && b->is_string() && !b->get_ref<const std::string&>().empty())
            branch = b->get<std::string>();
        if (const std::uint64_t ts = row_time(*row); ts != 0) {
          if (first == 0) first = ts;
          last = ts;
        }
      };
      if (type == "user") {
        if (is_typed_prompt(*row)) {
          const std::string text = row_message_text(*row);
          // The same conditions prompt_of_line sets, so the count matches the list that prompts
          // returns.
          if (!text.empty() && !is_injected_text(text)) ++prompts;
        }
        details();
      } else if (type == "assistant") {
        ++steps;
        details();
      } else if (type == "ai-title") {
        auto a = row->find("aiTitle");
        // The last title row wins; one without a string clears the titles read before it, and s
        // then keeps the title it came with.
        title = (a != row->end() && a->is_string()) ? std::optional<std::string>(a->get<std::string>()) : std::nullopt;
        title_set = true;
      }
      return true;
    });
    // Without the file the session goes back as it came, with its counts untouched rather than set
    // to 0.
    if (!opened) return s;
    s.prompts = prompts;
    s.steps = steps;
    if (branch) s.branch = branch;
    if (title_set && title) s.title = title;
    if (first) s.started_at = first;
    if (last) s.last_activity_at = last;
    return s;
  }

  std::optional<Session> session_by_id(std::string_view id) const override {
    auto r = root();
    // The id becomes a file name below; with a "/" in it the path could lead out of the project
    // folder.
    if (!r || id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    // The id does not tell its folder, so each one is tried and the first that has the file wins.
    for (stdfs::directory_iterator it(*r, ec), end; !ec && it != end; it.increment(ec)) {
      const stdfs::path file = it->path() / (std::string(id) + ".jsonl");
      std::error_code ec2;
      if (stdfs::is_regular_file(file, ec2)) return locate(file);
    }
    return std::nullopt;
  }

  std::vector<Prompt> prompts(const Session& s) const override { return prompts_of_file(s.path, prompt_of_line); }

  std::optional<PromptBefore> prompt_before(const Session& s, std::uint64_t t) const override {
    return walk_prompt_before(s.path, t, prompt_of_line);
  }

 private:
  std::optional<stdfs::path> home_;
};

}  // namespace

std::unique_ptr<History> claude(std::optional<stdfs::path> home) { return std::make_unique<Claude>(std::move(home)); }

}  // namespace zelk::history
