// Gemini CLI provider.
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/approval.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents::gemini_cli {

// Each missing step, from no home to an entry that isn't text, gives an empty list and no error,
// so the CLI still starts, just without an extra variable. The key is read from {"api_keys":
// {"gemini": "..."}}. An own key that isn't valid UTF-8 doesn't count, and the stored one is used.
std::vector<std::pair<std::string, std::string>> gemini_env(const std::optional<std::string>& own_key,
                                                            const std::optional<std::filesystem::path>& home) {
  if (own_key && zelk::json::is_valid_utf8(*own_key)) return {};  // the child inherits the caller's own key
  if (!home) return {};
  auto text = zelk::fs::read_file(zelk::repo::HomeLayout(*home).gemini_config());
  if (!text) return {};
  auto doc = zelk::json::parse(*text);
  if (!doc || !doc->is_object()) return {};
  auto keys = doc->find("api_keys");
  if (keys == doc->end() || !keys->is_object()) return {};
  auto gemini = keys->find("gemini");
  if (gemini == keys->end() || !gemini->is_string()) return {};
  return {{"GEMINI_API_KEY", gemini->get<std::string>()}};
}

ClassifierPrefs GeminiCli::classifier_prefs() const {
  return {{"research", 3},  {"test", 3},         {"document", 3},    {"analyze", 2},    {"review", 2},
          {"implement", 1}, {"add endpoint", 1}, {"add feature", 1}, {"write code", 1}, {"build", 1},
          {"create", 1},    {"add", 1},          {"set up", 1},      {"configure", 1}};
}

// A terminal run gets no prompt; the other modes pass it with -p. A stream with model m and
// session s gives: -m m -p PROMPT --output-format stream-json --resume s.
zelk::Result<Invocation> GeminiCli::build_invocation(const InvokeRequest& request) const {
  Invocation inv;
  inv.program = "gemini";
  inv.env = gemini_env(own_key_, lookup().home);
  auto& args = inv.args;
  if (request.model) {
    args.push_back("-m");
    args.push_back(*request.model);
  }
  const auto approval = request.approval ? gemini_args(*request.approval) : std::nullopt;
  if (request.mode == InvokeMode::Pty) {
    if (approval) args.insert(args.end(), approval->begin(), approval->end());
    if (request.resume) {
      // An absolute path names a session file and anything else a session id. The empty test
      // protects front().
      const bool is_file = !request.resume->empty() && request.resume->front() == '/';
      args.push_back(is_file ? "--session-file" : "--resume");
      args.push_back(*request.resume);
    }
    return inv;
  }
  args.push_back("-p");
  args.push_back(request.steered_prompt(false));
  if (request.mode == InvokeMode::Stream) {
    args.insert(args.end(), {"--output-format", "stream-json"});
    // Only a stream resumes here; a one-shot request ignores the session id.
    if (request.resume) {
      args.push_back("--resume");
      args.push_back(*request.resume);
    }
  }
  // A policy without matching arguments counts as none. In that case a one-shot run gets --yolo,
  // while a stream gets no approval option at all.
  if (approval) {
    args.insert(args.end(), approval->begin(), approval->end());
  } else if (request.mode == InvokeMode::OneShot) {
    args.push_back("--yolo");
  }
  return inv;
}

}  // namespace zelk_agents::gemini_cli
