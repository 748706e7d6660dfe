/*
 * Sums the token counts found in transcript files under a projects folder and splits them over the
 * known sessions. Control runs from fill to attribute_in, which matches each project folder to its
 * sessions through checkout_key and takes the turns from parse_transcript. Each turn goes into the
 * total and into its model's sum, then either to one session or to the unattributed rest, so those
 * two parts add up to the total. Input that cannot be read is passed over without an error, so a
 * result of zeros can also mean that nothing was readable.
 */
#include "session/usage_report/usage_attrib.hpp"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::usage_attrib {

namespace stdfs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Only non-negative JSON integers count. A missing key, a negative number, a fraction or a string
// gives 0, so one odd field does not cost the rest of the turn.
std::uint64_t count_at(const Json& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

// Brings both forms to seconds, the unit of the session start times. Numbers above the bound are
// taken as milliseconds: 1700000000000 becomes 1700000000, while 1700000000 stays as it is.
std::uint64_t line_time(const Json& v) {
  if (v.is_string()) {
    auto t = time::parse_rfc3339_seconds(v.get_ref<const std::string&>());
    return t && *t > 0 ? static_cast<std::uint64_t>(*t) : 0;
  }
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    return n > 1000000000000ULL ? n / 1000 : n;
  }
  return 0;
}

}  // namespace

void add(session::TokenUsage& to, const session::TokenUsage& from) {
  to.input_tokens += from.input_tokens;
  to.output_tokens += from.output_tokens;
  to.cache_read_tokens += from.cache_read_tokens;
  to.cache_creation_tokens += from.cache_creation_tokens;
  to.api_call_count += from.api_call_count;
}

std::vector<Turn> parse_transcript(const stdfs::path& path, std::uint64_t since) {
  std::vector<Turn> out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::string line;
  while (std::getline(in, line)) {
    // The text search spares the JSON parse for lines that cannot match. The word may also stand
    // elsewhere in a line, so the type is checked again after parsing.
    if (line.empty() || line.find("\"assistant\"") == std::string::npos || !text::is_utf8(line)) continue;
    auto row = json::parse(line);
    if (!row || !row->is_object()) continue;
    auto type = row->find("type");
    if (type == row->end() || !type->is_string() || *type != "assistant") continue;
    auto message = row->find("message");
    if (message == row->end() || !message->is_object()) continue;
    auto usage = message->find("usage");
    if (usage == message->end() || !usage->is_object()) continue;
    Turn t;
    if (auto m = message->find("model"); m != message->end() && m->is_string()) t.model = m->get<std::string>();
    if (auto ts = row->find("timestamp"); ts != row->end()) t.timestamp = line_time(*ts);
    // Undated turns stay in whatever the bound, since their age is unknown.
    if (t.timestamp != 0 && t.timestamp < since) continue;
    t.usage.input_tokens = count_at(*usage, "input_tokens");
    t.usage.output_tokens = count_at(*usage, "output_tokens");
    t.usage.cache_read_tokens = count_at(*usage, "cache_read_input_tokens");
    t.usage.cache_creation_tokens = count_at(*usage, "cache_creation_input_tokens");
    t.usage.api_call_count = 1;
    out.push_back(std::move(t));
  }
  return out;
}

std::string checkout_key(std::string_view worktree) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(worktree.data());
  const std::size_t n = worktree.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // The 0x80 test keeps out high bytes that isalnum may accept in some locales.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '-';
    // A length of 0 still moves on by one byte, so the loop ends on malformed text too. For
    // example, "/srv/café" gives "-srv-caf-".
    const std::size_t len = json::utf8_sequence_length(worktree.substr(i));
    i += len == 0 ? 1 : len;  // one "-" per character, multi-byte ones included
  }
  return out;
}

Attribution attribute_in(const std::vector<session::AgentSession>& sessions, const stdfs::path& projects,
                         std::uint64_t since) {
  Attribution a;
  std::map<std::string, std::vector<const session::AgentSession*>, std::less<>> candidates;
  for (const auto& s : sessions)
    if (s.worktree) candidates[checkout_key(*s.worktree)].push_back(&s);
  for (auto& [key, list] : candidates)
    std::stable_sort(list.begin(), list.end(), [](const auto* x, const auto* y) { return x->started_at > y->started_at; });

  std::map<std::string, std::map<std::string, std::uint64_t>> weights;
  std::error_code ec;
  for (stdfs::directory_iterator dir(projects, ec), end; !ec && dir != end; dir.increment(ec)) {
    std::error_code ec2;
    if (!dir->is_directory(ec2)) continue;
    const std::string name = dir->path().filename().string();
    const std::vector<const session::AgentSession*>* owners = nullptr;
    // A folder without owners is still read below: its turns count in the totals and land in
    // unattributed.
    if (text::is_utf8(name))
      if (auto it = candidates.find(name); it != candidates.end()) owners = &it->second;
    std::vector<Turn> turns;
    for (stdfs::directory_iterator f(dir->path(), ec2); !ec2 && f != end; f.increment(ec2)) {
      if (f->path().extension() != ".jsonl") continue;
      auto got = parse_transcript(f->path(), since);
      turns.insert(turns.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    }
    for (const Turn& t : turns) {
      add(a.total, t.usage);
      add(a.by_model[t.model.empty() ? "unknown" : t.model], t.usage);
      // The list runs newest first, so the first session that fits is the latest start. With
      // starts 200 and 100, a turn at 150 goes to 100 and a turn at 50 to nobody. An undated turn
      // has time 0, so no session with a real start time owns it.
      const session::AgentSession* owner = nullptr;
      if (owners)
        for (const auto* s : *owners)
          if (s->started_at <= t.timestamp) {
            owner = s;
            break;
          }
      if (!owner) {
        add(a.unattributed, t.usage);
        continue;
      }
      add(a.per_session[owner->session_id], t.usage);
      if (!t.model.empty()) weights[owner->session_id][t.model] += t.usage.output_tokens;
    }
  }
  // An entry exists only once a turn named a model, so the inner map is never empty here. On equal
  // output the alphabetically first model wins.
  for (const auto& [id, models] : weights) {
    auto best = std::max_element(models.begin(), models.end(),
                                 [](const auto& x, const auto& y) { return x.second < y.second; });
    a.session_models[id] = best->first;
  }
  return a;
}

Attribution fill(const repo::Context& ctx, std::vector<session::AgentSession>& sessions, std::uint64_t since) {
  if (!ctx.home) return {};
  const stdfs::path projects = *ctx.home / ".claude" / "projects";
  std::error_code ec;
  if (!stdfs::is_directory(projects, ec)) return {};
  Attribution a = attribute_in(sessions, projects, since);
  for (auto& s : sessions) {
    // Measured counts replace an empty record but are not added to a filled one, which would count
    // the same work twice.
    const bool empty = !s.token_usage || (s.token_usage->input_tokens == 0 && s.token_usage->output_tokens == 0 &&
                                          s.token_usage->cache_read_tokens == 0);
    if (empty)
      if (auto it = a.per_session.find(s.session_id); it != a.per_session.end()) s.token_usage = it->second;
    // Checked apart from the counts, so a session with usage of its own can still gain a model
    // name.
    if (!s.model_name)
      if (auto it = a.session_models.find(s.session_id); it != a.session_models.end()) s.model_name = it->second;
  }
  return a;
}

}  // namespace zelk::usage_attrib
