/*
 * Attaches reasons to function changes, stores them as log lines, and later stamps those lines
 * with a commit id. Enrichment first copies the intent into changes that lack a rationale, so a
 * failed or unreadable model answer still leaves a reason in place, and then lays the model's text
 * over it. Persisting writes "pending" when no commit is known, and backfilling searches for that
 * same word, so the two must agree on it. Both take the log's location from one helper, which
 * keeps them on the same file.
 */
#include "live/rationales/rationales.hpp"

#include <fmt/format.h>

#include "config/config.hpp"
#include "orchestrate/vuv/vuv.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::rationales {

const std::string_view kSystemText =
    "You explain code changes. For each function below, write ONE concise sentence (under 20 words) explaining WHY it "
    "changed, grounded in the stated intent. Also write a persistent one-line summary of what the function does. "
    "Output STRICT JSON only, no prose: {\"<fn_name>\": {\"reason\": \"...\", \"summary\": \"...\"}}. Keys must "
    "exactly match the function names given.";

namespace {

std::filesystem::path log_path(const std::filesystem::path& base) { return repo::Layout(base).commit_rationales(); }

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The answer without the fences a model likes to put around JSON.
std::string_view unfenced(std::string_view answer) {
  // The tagged fence is removed before the bare one: in the other order the word json would stay
  // in front of the object and the parse would fail. The closing trim drops the line breaks that
  // stood inside the fences.
  answer = trim(answer);
  while (answer.starts_with("```json")) answer.remove_prefix(7);
  while (answer.starts_with("```")) answer.remove_prefix(3);
  while (answer.ends_with("```")) answer.remove_suffix(3);
  return trim(answer);
}

bool has_provider_key(const config::ZelkConfig& config) {
  return config.gemini_api_key || config.anthropic_api_key || config.openai_api_key || config.mercury_api_key;
}

}  // namespace

Generate model_generate(const repo::Context& context, std::ostream& err, bool colour) {
  // The callable keeps references to the context and the stream, so both must outlive it; the
  // colour flag is copied.
  return [&context, &err, colour](std::string_view system, std::string_view user) {
    return vuv::generate_content(context, system, user, vuv::ModelRole::Researcher, 0.2f, {err, colour});
  };
}

void enrich_with_rationales(const repo::Context& context, std::vector<buffer::FunctionChange>& changes,
                            std::string_view intent, const Generate& generate) {
  if (changes.empty() || trim(intent).empty()) return;
  // A change that already has a rationale keeps it in this loop, though a model reason may still
  // replace it below.
  for (auto& c : changes) {
    if (!c.rationale) c.rationale = std::string(trim(intent));
  }
  // Stopping here leaves the intent as the rationale, which is the result whenever no provider key
  // or no callable is there.
  if (!has_provider_key(config::ConfigDerudur::load(context)) || !generate) return;
  std::string list;
  for (const auto& c : changes) list += fmt::format("- {} {} {}\n", live_events::change_type_name(c.change_type), c.kind, c.name);
  const std::string user = fmt::format("Intent: {}\n\nChanges:\n{}", intent, list);
  auto answer = generate(kSystemText, user);
  if (!answer) return;
  auto node = json::parse(unfenced(*answer));
  if (!node || !node->is_object()) return;
  for (auto& c : changes) {
    // Names must match exactly. A name the answer lacks leaves its change alone, and two changes
    // of the same name take the same entry.
    auto it = node->find(c.name);
    if (it == node->end() || !it->is_object()) continue;
    // Reason and summary are checked separately, so a reason of 5 beside a proper summary keeps
    // the earlier rationale and still sets the summary.
    if (auto reason = it->find("reason"); reason != it->end() && reason->is_string()) {
      c.rationale = std::string(trim(reason->get_ref<const std::string&>()));
    }
    if (auto summary = it->find("summary"); summary != it->end() && summary->is_string()) {
      c.summary = std::string(trim(summary->get_ref<const std::string&>()));
    }
  }
}

Result<void> persist_rationales(const std::filesystem::path& base, const std::optional<std::string>& commit,
                                const std::vector<buffer::FunctionChange>& changes, std::uint64_t now_s) {
  std::optional<Error> first_error;
  for (const auto& c : changes) {
    if (!c.rationale && !c.summary) continue;
    CommitRationale r{commit.value_or("pending"), now_s, c.name, c.kind, c.rationale, c.summary};
    fs::AppendOptions options;
    options.mode = 0666;
    // One line that cannot be written does not keep the next from its try.
    if (auto written = fs::append_line(log_path(base), live_events::to_line(r), options); !written && !first_error) {
      first_error = written.error();
    }
  }
  if (first_error) return std::unexpected(*first_error);
  return {};
}

Result<void> backfill_commit_shas(const std::filesystem::path& base, std::string_view commit) {
  const auto path = log_path(base);
  auto lines = fs::read_lines(path);
  if (!lines) return std::unexpected(lines.error());
  bool pending = false;
  // This pass decides whether a rewrite is needed at all, so a log without pending lines is not
  // touched.
  for (const std::string& line : *lines) {
    auto r = live_events::parse_rationale(trim(line));
    pending = pending || (r && r->commit_sha == "pending");
  }
  if (!pending) return {};
  auto rewritten = fs::rewrite_lines(path, [&](const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const std::string& line : in) {
      const std::string_view t = trim(line);
      if (t.empty()) continue;
      // Each line is judged again from the rewrite's own input, because the log may have grown
      // since the first read; a pending line appended in between is stamped too.
      auto r = live_events::parse_rationale(t);
      if (r && r->commit_sha == "pending") {
        r->commit_sha = std::string(commit);
        out.push_back(live_events::to_line(*r));
      } else {
        // Kept as it was: a line this program cannot read may be a newer one's.
        out.push_back(line);
      }
    }
    return out;
  });
  if (!rewritten) return std::unexpected(rewritten.error());
  return {};
}

}  // namespace zelk::rationales
