// Kimi's sessions: ~/.kimi/sessions/<digest>/<session id>.jsonl, or
// <digest>/<session id>/context.jsonl, where the digest is the lower-case hex
// MD5 of the working directory (Kimi keeps no plain path). Each line is one
// message: {"role": "user" | "assistant" | ..., "content": ...}; rows whose
// role begins with "_" are Kimi's own bookkeeping.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "history/readers/history.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::history {

namespace {

// Titles and start times are looked for in this many leading lines; a session whose first typed
// prompt comes later gets no title here.
constexpr std::size_t kHeadLines = 40;

// The result points into `obj`, so it must not outlive the row.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool role_is(const Json& row, std::string_view want) {
  const Json* r = member(row, "role");
  return r && r->is_string() && *r == want;
}

// The first key whose value parses to a nonzero time wins, so an unreadable `timestamp` still
// leaves `created_at` to be tried; 0 marks the row as undated.
std::uint64_t row_time(const Json& row) {
  for (const char* key : {"timestamp", "created_at", "time"})
    if (const Json* v = member(row, key)) {
      if (const std::uint64_t t = parse_ts(*v); t != 0) return t;
    }
  return 0;
}

// The one test of what counts as a typed prompt: titles, counts and the prompt walks go through
// it, so they agree on which user rows to pass over.
std::optional<Prompt> prompt_of_row(const Json& row) {
  if (!role_is(row, "user")) return std::nullopt;
  const Json* c = member(row, "content");
  std::string text = c ? message_text(*c) : std::string();
  if (text.empty() || is_injected_text(text)) return std::nullopt;
  return Prompt{std::move(text), row_time(row)};
}

std::optional<Prompt> prompt_of_line(std::string_view line) {
  // Lines without the quoted word are dropped before the costlier JSON parse; a line that holds it
  // somewhere other than its role is still refused by prompt_of_row.
  if (line.find("\"user\"") == std::string_view::npos) return std::nullopt;
  auto row = json::parse(line);
  if (!row) return std::nullopt;
  return prompt_of_row(*row);
}

bool is_digest(std::string_view name) {
  return name.size() == 32 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct Found {
  stdfs::path file;
  std::string id;
  std::string digest;
};

// Every session file under the root, in path order.
std::vector<Found> session_files(const stdfs::path& root) {
  std::vector<Found> out;
  std::error_code ec;
  for (stdfs::directory_iterator d(root, ec), end; !ec && d != end; d.increment(ec)) {
    const std::string digest = d->path().filename().string();
    // Separate error codes for the entries keep a failure inside one digest directory from ending
    // the outer loop, which stops on `ec`.
    std::error_code ec2;
    if (!is_digest(digest) || !d->is_directory(ec2)) continue;
    for (stdfs::directory_iterator f(d->path(), ec2); !ec2 && f != end; f.increment(ec2)) {
      const stdfs::path& p = f->path();
      std::error_code ec3;
      const std::string name = p.filename().string();
      // The name becomes the session id, so one that is not valid UTF-8 is left out.
      if (!text::is_utf8(name)) continue;
      // `ab.jsonl` gives the id `ab`, while `ab/context.jsonl` takes the directory's name, since
      // the file's own stem would be `context` for each such session.
      if (p.extension() == ".jsonl" && f->is_regular_file(ec3)) {
        out.push_back({p, p.stem().string(), digest});
      } else if (f->is_directory(ec3) && stdfs::is_regular_file(p / "context.jsonl", ec3)) {
        out.push_back({p / "context.jsonl", name, digest});
      }
    }
  }
  // Directory iteration has no fixed order; sorting makes the first match in session_by_id
  // repeatable.
  std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.file < b.file; });
  return out;
}

std::optional<std::string> first_line(std::string_view text) {
  std::string line(text::trim(text.substr(0, text.find('\n'))));
  if (line.empty()) return std::nullopt;
  return line;
}

class Kimi final : public History {
 public:
  explicit Kimi(std::optional<stdfs::path> home) : home_(std::move(home)) {}

  std::string id() const override { return "kimi"; }
  std::string display() const override { return "Kimi"; }

  std::optional<stdfs::path> root() const override {
    std::error_code ec;
    if (!home_ || !stdfs::is_directory(*home_, ec)) return std::nullopt;
    stdfs::path r = *home_ / ".kimi" / "sessions";
    if (!stdfs::is_directory(r, ec)) return std::nullopt;
    return r;
  }

  static Session locate(const Found& f) {
    Session s;
    s.dialect = "kimi";
    s.id = f.id;
    s.path = f.file;
    s.cwd_md5 = f.digest;
    // The start time comes from the first dated row of whatever role, the title from the first
    // typed prompt, so the two may come from different rows.
    for (const Json& row : head_rows(f.file, kHeadLines)) {
      if (s.started_at == 0) s.started_at = row_time(row);
      if (!s.title)
        if (auto p = prompt_of_row(row)) s.title = first_line(p->text);
    }
    s.last_activity_at = mtime_secs(f.file);
    // With no dated row in the head, the start falls back to the file's modification time.
    if (s.started_at == 0) s.started_at = s.last_activity_at;
    return s;
  }

  std::vector<Session> index(const Scope& scope) const override {
    std::vector<Session> out;
    auto r = root();
    if (!r) return out;
    for (const Found& f : session_files(*r)) {
      const std::uint64_t m = mtime_secs(f.file);
      // The modification time is what locate stores as the last activity, so old files can be
      // dropped before their heads are read. With `since` at 1000, a file of 900 is skipped and
      // one of 1000 goes on; a time of 0 is left for the scope to judge.
      if (scope.since && m != 0 && m < *scope.since) continue;
      Session s = locate(f);
      if (scope.keeps(s)) out.push_back(std::move(s));
    }
    sort_by_activity(out);
    return out;
  }

  Session count(Session s) const override {
    std::uint64_t prompts = 0, steps = 0;
    const bool opened = for_lines(s.path, [&](std::string_view line) {
      auto row = json::parse(line);
      if (!row) return true;
      // A user row holding injected text fails the prompt test and is no assistant row either, so
      // it adds to neither count.
      if (prompt_of_row(*row)) {
        ++prompts;
      } else if (role_is(*row, "assistant")) {
        ++steps;
      }
      return true;
    });
    // The counts stay absent here instead of becoming 0, which would claim an empty session.
    if (!opened) return s;
    s.prompts = prompts;
    s.steps = steps;
    return s;
  }

  std::optional<Session> session_by_id(std::string_view id) const override {
    auto r = root();
    if (!r || id.empty()) return std::nullopt;
    // Goes over the files directly instead of through index, so no head is read except that of the
    // match.
    for (const Found& f : session_files(*r))
      if (f.id == id) return locate(f);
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

std::unique_ptr<History> kimi(std::optional<stdfs::path> home) { return std::make_unique<Kimi>(std::move(home)); }

}  // namespace zelk::history
