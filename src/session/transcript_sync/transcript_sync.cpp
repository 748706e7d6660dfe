#include "session/transcript_sync/transcript_sync.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::transcript_sync {

namespace {

namespace stdfs = std::filesystem;
using Marks = std::map<std::string, std::uint64_t>;

constexpr std::size_t kMaxBody = 16000;
constexpr std::size_t kMaxLeaf = 900;

struct Turn {
  std::string body;
  std::optional<std::string> created_at;
  std::string role;
};

std::optional<stdfs::path> marks_path(const repo::Context& ctx) {
  if (!ctx.home) return std::nullopt;
  return repo::HomeLayout(*ctx.home).dir() / "transcript_offsets.json";
}

Marks load_marks(const stdfs::path& path) {
  Marks marks;
  auto text = fs::read_file(path);
  if (!text) return marks;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return marks;
  for (const auto& [k, v] : doc->items())
    if (v.is_number_unsigned()) marks[k] = v.get<std::uint64_t>();
  return marks;
}

Result<void> save_marks(const stdfs::path& path, const Marks& marks) {
  Json doc = Json::object();
  for (const auto& [k, v] : marks) doc[k] = v;
  if (auto made = fs::create_directories(path.parent_path()); !made) return made;
  return fs::write_json_pretty(path, doc);
}

std::string sys_error(std::string_view what) { return fmt::format("{} transcript: {}", what, fs::errno_text(errno)); }

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::size_t utf8_cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string clip_body(std::string text) {
  if (text.size() <= kMaxBody) return text;
  text.resize(utf8_cut(text, kMaxBody));
  return text + fmt::format("\n\n… truncated at {} characters", kMaxBody);
}

void clip_leaves(Json& v) {
  if (v.is_string()) {
    std::string& s = v.get_ref<std::string&>();
    if (s.size() > kMaxLeaf) {
      const std::size_t keep = utf8_cut(s, kMaxLeaf);
      const std::size_t removed = s.size() - keep;
      s.resize(keep);
      s += fmt::format("… (+{} characters)", removed);
    }
  } else if (v.is_array() || v.is_object()) {
    for (auto& e : v) clip_leaves(e);
  }
}

std::string_view trim(std::string_view s) { return text::trim(s); }

void flush_prose(std::vector<Turn>& turns, std::vector<std::string>& pieces, const std::string& role,
                 const std::optional<std::string>& created_at) {
  if (pieces.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += '\n';
    joined += pieces[i];
  }
  pieces.clear();
  const std::string_view t = trim(joined);
  if (t.empty()) return;
  static constexpr std::string_view kDropped[] = {"<system-reminder>",
                                                  "<local-command-stdout>",
                                                  "<command-name>",
                                                  "<command-message>",
                                                  "Caveat: The messages below were generated",
                                                  "This session is being continued from a previous conversation"};
  for (std::string_view d : kDropped)
    if (t.starts_with(d)) return;
  turns.push_back({clip_body(std::string(t)), created_at, role});
}

std::optional<Turn> tool_use_turn(const Json& e, const std::optional<std::string>& created_at) {
  auto name = e.find("name");
  if (name == e.end() || !name->is_string()) return std::nullopt;
  Json input = e.contains("input") ? e["input"] : Json(nullptr);
  auto body = [&](const Json& in) {
    Json o = Json::object();
    o["name"] = *name;
    o["input"] = in;
    return json::dump(o);
  };
  std::string text = body(input);
  if (text.size() > kMaxBody) {
    clip_leaves(input);
    text = body(input);
    if (text.size() > kMaxBody) text = body(Json{{"zelk_note", "this call's input was too large to store"}});
  }
  return Turn{std::move(text), created_at, "tool_use"};
}

std::optional<Turn> tool_result_turn(const Json& e, const std::optional<std::string>& created_at) {
  auto c = e.find("content");
  if (c == e.end()) return std::nullopt;
  std::string text;
  if (c->is_string()) {
    text = c->get<std::string>();
  } else if (c->is_array()) {
    bool first = true;
    for (const Json& x : *c) {
      if (!x.is_object()) continue;
      auto t = x.find("text");
      if (t == x.end() || !t->is_string()) continue;
      if (!first) text += '\n';
      text += t->get<std::string>();
      first = false;
    }
  } else {
    return std::nullopt;
  }
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return Turn{clip_body(std::string(t)), created_at, "tool_result"};
}

bool is_true(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

std::vector<Turn> turns_of_line(std::string_view line, bool attributed) {
  std::vector<Turn> turns;
  auto row = json::parse(line);
  if (!row || !row->is_object()) return turns;
  if (!attributed && is_true(*row, "isSidechain")) return turns;
  for (const char* k : {"isMeta", "isCompactSummary", "isVisibleInTranscriptOnly"})
    if (is_true(*row, k)) return turns;
  auto type = row->find("type");
  if (type == row->end() || !type->is_string() || (*type != "user" && *type != "assistant")) return turns;
  const std::string role = type->get<std::string>();
  std::optional<std::string> created_at;
  if (auto ts = row->find("timestamp"); ts != row->end() && ts->is_string()) created_at = ts->get<std::string>();
  auto msg = row->find("message");
  if (msg == row->end() || !msg->is_object()) return turns;
  auto content = msg->find("content");
  if (content == msg->end()) return turns;
  std::vector<std::string> prose;
  if (content->is_string()) {
    prose.push_back(content->get<std::string>());
    flush_prose(turns, prose, role, created_at);
  } else if (content->is_array()) {
    for (const Json& e : *content) {
      if (!e.is_object()) continue;
      auto et = e.find("type");
      if (et == e.end() || !et->is_string()) continue;
      if (*et == "text") {
        if (auto t = e.find("text"); t != e.end() && t->is_string()) prose.push_back(t->get<std::string>());
      } else if (*et == "tool_use") {
        flush_prose(turns, prose, role, created_at);
        if (auto t = tool_use_turn(e, created_at)) turns.push_back(std::move(*t));
      } else if (*et == "tool_result") {
        flush_prose(turns, prose, role, created_at);
        if (auto t = tool_result_turn(e, created_at)) turns.push_back(std::move(*t));
      }
    }
    flush_prose(turns, prose, role, created_at);
  }
  return turns;
}

bool post(const std::string& session_id, const Turn& turn, const std::optional<Attribution>& a,
          const std::string& origin, const std::string& token) {
  Json body = Json::object();
  body["role"] = turn.role;
  body["body"] = turn.body;
  body["source"] = "zelk-cli";
  if (turn.created_at) body["created_at"] = *turn.created_at;
  if (a) {
    body["subagent_id"] = a->subagent_id;
    body["subagent_type"] = a->subagent_type;
    if (!a->subagent_description.empty()) body["subagent_description"] = a->subagent_description;
  }
  http::Request req = http::json_post(
      fmt::format("{}/api/v2/sessions/{}/messages", origin, http::percent_encode_unreserved(session_id)),
      json::dump(body), std::chrono::seconds(8));
  req.headers.push_back({"Authorization", "Bearer " + token, true});
  auto res = http::send(req);
  if (!res || res->status < 200 || res->status > 299) return false;
  auto reply = json::parse(res->body);
  return reply && !(reply->is_object() && reply->contains("error"));
}

// The bytes [start, start + len) of the open file.
Result<std::string> read_at(int fd, std::uint64_t start, std::uint64_t len) {
  std::string out(static_cast<std::size_t>(len), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sys_error("read"));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

Result<SyncOutcome> sync_as(const repo::Context& ctx, const Cloud& cloud, const std::string& session_id, const stdfs::path& transcript,
                            bool backfill, const std::optional<Attribution>& attribution) {
  if (ctx.var("ZELK_NO_TRANSCRIPT_SYNC")) return SyncOutcome{};
  std::error_code ec;
  if (!stdfs::is_regular_file(transcript, ec)) return fail("no transcript at " + transcript.string());
  const std::string key = attribution ? session_id + "::" + attribution->subagent_id : session_id;
  const auto mpath = marks_path(ctx);

  // Held from reading the marks to their rename, so the syncs of a session
  // and of its subagents running at once never drop each other's marks.
  std::optional<fs::FileLock> lock;
  if (mpath) {
    (void)fs::create_directories(mpath->parent_path());  // a failure shows as the lock's own error below
    if (auto held = fs::FileLock::acquire(fs::side_lock_file(*mpath))) lock.emplace(std::move(*held));
  }
  Marks marks = mpath ? load_marks(*mpath) : Marks{};

  const int fd = fs::open_retry(transcript.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error("open"));
  const fs::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(sys_error("stat"));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  std::uint64_t start = 0;
  if (auto it = marks.find(key); it != marks.end()) {
    start = it->second;
  } else if (!backfill) {
    marks[key] = size;
    if (mpath) (void)save_marks(*mpath, marks);  // best effort: the next call primes again
    SyncOutcome primed;
    primed.primed = true;
    return primed;
  } else if (size > kMaxRead) {
    auto head = read_at(fd, size - kMaxRead, 1u << 20);
    if (!head) return std::unexpected(head.error());
    const auto nl = head->find('\n');
    start = nl == std::string::npos ? size - kMaxRead : size - kMaxRead + nl + 1;
  }
  // A transcript shorter than its mark was truncated or replaced: start over.
  if (start > size) start = 0;
  auto bytes = read_at(fd, start, std::min(size - start, kMaxRead));
  if (!bytes) return std::unexpected(bytes.error());

  // Whole lines only; each line keeps its turns and the offset past it.
  struct Line {
    std::vector<Turn> turns;
    std::uint64_t end = 0;
  };
  std::vector<Line> lines;
  std::size_t n_turns = 0;
  std::size_t pos = 0;
  std::uint64_t read_end = start;
  while (pos < bytes->size()) {
    const auto nl = bytes->find('\n', pos);
    if (nl == std::string::npos) break;
    std::string_view raw(bytes->data() + pos, nl - pos);
    const std::string fixed = json::utf8_lossy(raw);
    Line l;
    l.turns = turns_of_line(text::trim_end(fixed), attribution.has_value());
    l.end = start + nl + 1;
    read_end = l.end;
    n_turns += l.turns.size();
    lines.push_back(std::move(l));
    pos = nl + 1;
  }
  // A single line longer than the read window is passed over whole.
  if (lines.empty() && bytes->size() == kMaxRead) {
    std::uint64_t at = start + kMaxRead;
    for (;;) {
      auto more = read_at(fd, at, 1u << 20);
      if (!more) return std::unexpected(more.error());
      if (more->empty()) break;
      const auto nl = more->find('\n');
      if (nl != std::string::npos) {
        marks[key] = at + nl + 1;
        if (mpath) (void)save_marks(*mpath, marks);
        break;
      }
      at += more->size();
    }
    return SyncOutcome{};
  }

  const auto& token = cloud.token;
  SyncOutcome out;
  out.turns_read = n_turns;
  if (!token) return out;
  if (n_turns == 0) {
    // Lines without turns are passed for good.
    if (read_end != start) {
      marks[key] = read_end;
      if (mpath) (void)save_marks(*mpath, marks);
    }
    return out;
  }
  const std::string& origin = cloud.origin;
  // The batch: whole lines up to the cap (a first line of more turns than
  // the cap goes whole, so a long line never blocks the transcript).
  std::size_t batch_lines = 0, batch_turns = 0;
  for (const Line& l : lines) {
    if (batch_turns > 0 && batch_turns + l.turns.size() > kMaxTurns) break;
    batch_turns += l.turns.size();
    ++batch_lines;
    if (batch_turns >= kMaxTurns) break;
  }
  out.turns_deferred = n_turns - batch_turns;
  // The mark follows the last line all of whose turns were accepted.
  std::optional<std::uint64_t> mark;
  for (std::size_t i = 0; i < batch_lines; ++i) {
    bool all = true;
    for (const Turn& t : lines[i].turns) {
      if (!post(session_id, t, attribution, origin, *token)) {
        all = false;
        break;
      }
      ++out.turns_sent;
    }
    if (!all) break;
    mark = lines[i].end;
  }
  if (mark) {
    marks[key] = *mark;
    if (mpath) (void)save_marks(*mpath, marks);
  }
  return out;
}

}  // namespace zelk::transcript_sync
