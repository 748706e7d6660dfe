#include "session/transcript_capture/transcript_capture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::session {

namespace stdfs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

std::uint64_t now_secs(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string string_at(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Claude Code names a folder's logs after it: each character that is no
// ASCII letter or digit becomes one "-", the leading "/" too.
std::string project_folder(std::string_view cwd) {
  std::string out;
  for (std::size_t i = 0; i < cwd.size();) {
    const auto c = static_cast<unsigned char>(cwd[i]);
    if (c < 0x80 && std::isalnum(c)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '-';
    const std::size_t len = json::utf8_sequence_length(cwd.substr(i));
    i += len == 0 ? 1 : len;
  }
  return out;
}

// Every line of the file that reads as UTF-8, in order.
template <class F>
bool each_line(const stdfs::path& path, F&& visit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line))
    if (text::is_utf8(line) && !visit(line)) break;
  return true;
}

std::int64_t mtime_of(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtime);
}

}  // namespace

std::uint64_t parse_timestamp(std::string_view t, std::uint64_t now) {
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return now;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || p != digits.data() + digits.size()) return now;
  return n;
}

std::string extract_codex_content(const Json* content) {
  if (!content) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return {};
  std::string out;
  for (const Json& e : *content) {
    const Json* t = member(e, "text");
    if (!t || !t->is_string()) continue;
    if (!out.empty()) out += '\n';
    out += t->get_ref<const std::string&>();
  }
  return out;
}

void write_captured_transcript(const SessionDerudur& store, const std::string& agent,
                               std::vector<TranscriptEntry> entries) {
  const AgentSession s = store.start_session(agent);
  const stdfs::path path = store.transcript_path(s.session_id);
  // The copy is a courtesy of the commit: a line that cannot be written leaves
  // the session shorter, and the commit goes on.
  for (const TranscriptEntry& e : entries) (void)fs::append_line(path, transcript_line(e));
}

void capture_claude_transcript(const repo::Context& ctx, const SessionDerudur& store) {
  if (!ctx.home) return;
  const std::string cwd = json::utf8_lossy(ctx.cwd.string());
  const stdfs::path dir = *ctx.home / ".claude" / "projects" / project_folder(cwd);
  std::optional<stdfs::path> chosen;
  std::int64_t best = 0;
  std::error_code ec;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".jsonl") continue;
    const std::int64_t m = mtime_of(it->path());
    if (m > best) {
      best = m;
      chosen = it->path();
    }
  }
  if (!chosen) return;
  const std::uint64_t now = now_secs(ctx);
  std::vector<TranscriptEntry> entries;
  each_line(*chosen, [&](const std::string& line) {
    auto row = json::parse(line);
    if (!row || !row->is_object()) return true;
    const std::string type = string_at(*row, "type");
    if (type != "user" && type != "assistant") return true;
    const Json* ts = member(*row, "timestamp");
    const std::uint64_t at = parse_timestamp(ts && ts->is_string() ? ts->get_ref<const std::string&>() : "", now);
    const Json* message = member(*row, "message");
    const Json* c = message ? member(*message, "content") : nullptr;
    std::string content;
    if (c && c->is_string()) {
      content = c->get<std::string>();
    } else if (c && c->is_array()) {
      bool found = false;
      for (const Json& e : *c) {
        const Json* et = member(e, "type");
        const Json* tx = member(e, "text");
        if (et && et->is_string() && *et == "text" && tx && tx->is_string()) {
          content = tx->get<std::string>();
          found = true;
          break;
        }
      }
      if (!found) return true;
    } else {
      return true;
    }
    if (content.empty()) return true;
    entries.push_back({type, std::move(content), at, string_at(*row, "sessionId")});
    return true;
  });
  if (!entries.empty()) write_captured_transcript(store, "Claude Code", std::move(entries));
}

void capture_codex_transcript(const repo::Context& ctx, const SessionDerudur& store) {
  if (!ctx.home) return;
  const stdfs::path root = *ctx.home / ".codex" / "sessions";
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) return;
  const std::string cwd = ctx.cwd.string();
  std::vector<std::pair<std::int64_t, stdfs::path>> files;
  std::vector<stdfs::path> stack = {root};
  std::set<std::pair<dev_t, ino_t>> seen;  // a folder reached again through a link is walked once
  while (!stack.empty()) {
    const stdfs::path dir = stack.back();
    stack.pop_back();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !seen.emplace(st.st_dev, st.st_ino).second) continue;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      if (stdfs::is_directory(it->path(), ec2)) {
        stack.push_back(it->path());
        continue;
      }
      const std::string name = it->path().filename().string();
      if (text::is_utf8(name) && name.starts_with("rollout-") && name.ends_with(".jsonl"))
        files.emplace_back(mtime_of(it->path()), it->path());
    }
    ec.clear();
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::reverse(files.begin(), files.end());
  const std::uint64_t now = now_secs(ctx);
  for (const auto& [mtime, file] : files) {
    bool first = true, ours = false;
    std::string agent_session = "unknown";
    std::vector<TranscriptEntry> entries;
    each_line(file, [&](const std::string& line) {
      auto row = json::parse(line);
      if (first) {
        first = false;
        if (!row || string_at(*row, "type") != "session_meta") return false;
        const Json* payload = member(*row, "payload");
        const Json* c = payload ? member(*payload, "cwd") : nullptr;
        if (!c || !c->is_string() || *c != cwd) return false;
        ours = true;
        if (const Json* id = member(*payload, "id"); id && id->is_string()) agent_session = id->get<std::string>();
        return true;
      }
      if (!row || string_at(*row, "type") != "response_item") return true;
      const Json* payload = member(*row, "payload");
      if (!payload || string_at(*payload, "type") != "message") return true;
      const std::string role = string_at(*payload, "role");
      if (role != "user" && role != "assistant") return true;
      std::string content = extract_codex_content(member(*payload, "content"));
      if (content.empty() || (role == "user" && content.starts_with("<environment_context>"))) return true;
      const Json* ts = member(*row, "timestamp");
      const std::uint64_t at = parse_timestamp(ts && ts->is_string() ? ts->get_ref<const std::string&>() : "", now);
      entries.push_back({role, std::move(content), at, agent_session});
      return true;
    });
    if (ours && !entries.empty()) {
      write_captured_transcript(store, "Codex", std::move(entries));
      return;
    }
  }
}

void capture_full_transcript(const repo::Context& ctx, const SessionDerudur& store) {
  capture_claude_transcript(ctx, store);
  capture_codex_transcript(ctx, store);
}

}  // namespace zelk::session
