#include "session/session_summary/session_summary.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::session_summary {

namespace {

constexpr std::size_t kEntries = 50;
constexpr std::size_t kContentBytes = 300;
constexpr std::string_view kPath = "/v1beta/models/gemini-2.0-flash:generateContent";

bool blank(const std::optional<std::string>& v) { return !v || text::trim(*v).empty(); }

// The text of the first part of the first candidate; empty when any step of
// that path is missing or no string.
std::string reply_text(const Json& doc) {
  if (!doc.is_object()) return {};
  auto c = doc.find("candidates");
  if (c == doc.end() || !c->is_array() || c->empty() || !(*c)[0].is_object()) return {};
  auto content = (*c)[0].find("content");
  if (content == (*c)[0].end() || !content->is_object()) return {};
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array() || parts->empty() || !(*parts)[0].is_object()) return {};
  auto t = (*parts)[0].find("text");
  if (t == (*parts)[0].end() || !t->is_string()) return {};
  return t->get<std::string>();
}

std::string_view strip_fences(std::string_view s) {
  s = text::trim(s);
  while (s.starts_with("```json")) s.remove_prefix(7);
  while (s.starts_with("```")) s.remove_prefix(3);
  while (s.ends_with("```")) s.remove_suffix(3);
  return text::trim(s);
}

std::optional<session::SessionSummary> ask_model(std::string_view excerpt, const ModelSettings& settings) {
  if (blank(settings.key)) return std::nullopt;
  Json body = Json::object();
  body["contents"] = Json::array({Json{{"parts", Json::array({Json{{"text", prompt_of(excerpt)}}})}}});
  Json config = Json::object();
  config["temperature"] = 0.1;
  config["maxOutputTokens"] = 500;
  body["generationConfig"] = std::move(config);
  http::Request req = http::json_post(settings.base + std::string(kPath), json::dump(body), settings.timeout);
  // The key travels in a header: a URL ends up in logs and error texts.
  req.headers.push_back({"x-goog-api-key", *settings.key, true});
  req.cancel = settings.cancel;
  auto reply = http::send(req);
  if (!reply || reply->status < 200 || reply->status >= 300) return std::nullopt;
  return parse_reply(reply->body);
}

// The summary the record itself gives, when the model cannot.
std::optional<session::SessionSummary> from_record(const session::SessionDerudur& store, std::string_view id) {
  for (const auto& s : store.list_sessions()) {
    if (s.session_id != id) continue;
    session::SessionSummary out;
    out.intent = s.first_prompt.value_or("Unknown");
    out.outcome = fmt::format("{} files modified, {} checkpoints", s.files_touched.size(), s.checkpoint_count);
    out.files_changed = s.files_touched;
    return out;
  }
  return std::nullopt;
}

}  // namespace

ModelSettings settings_from(const repo::Context& context) {
  ModelSettings s;
  s.key = config::ConfigDerudur::load(context).gemini_api_key;
  if (blank(s.key)) s.key = config::ConfigDerudur::get_api_key("gemini", context);
  if (blank(s.key)) s.key.reset();
  return s;
}

std::string transcript_excerpt(const std::vector<session::TranscriptEntry>& entries, const Redact& redact) {
  std::string out;
  for (std::size_t i = 0; i < entries.size() && i < kEntries; ++i) {
    // Redacted whole before the cut, so that a cut cannot hide a credential
    // from the redactor and let its first bytes through.
    std::string content = redact(entries[i].content);
    if (content.size() > kContentBytes) content = content.substr(0, text::floor_char_boundary(content, kContentBytes)) + "...";
    out += fmt::format("[{}] {}\n", entries[i].role, content);
  }
  return out;
}

std::string prompt_of(std::string_view excerpt) {
  return fmt::format(
      "Summarize this AI coding session in JSON format. Return ONLY valid JSON:\n"
      "{{\"intent\": \"what the user wanted\", \"outcome\": \"what was achieved\", \"files_changed\": [\"file1.rs\"], "
      "\"learnings\": [\"key insight\"], \"open_items\": [\"remaining work\"]}}\n"
      "\n"
      "Session transcript:\n"
      "{}",
      excerpt);
}

std::optional<session::SessionSummary> parse_reply(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::nullopt;
  return session::summary_from_document(strip_fences(reply_text(*doc)));
}

std::optional<session::SessionSummary> summarize_session(const session::SessionDerudur& store,
                                                         std::string_view session_id, const ModelSettings& settings,
                                                         const Redact& redact) {
  const auto entries = store.get_transcript(session_id);
  if (entries.empty()) return std::nullopt;
  auto summary = ask_model(transcript_excerpt(entries, redact), settings);
  if (!summary) return from_record(store, session_id);
  (void)store.update_session(session_id, [&](session::AgentSession& s) { s.summary = *summary; });
  return summary;
}

}  // namespace zelk::session_summary
