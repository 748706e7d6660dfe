// zelk sign-intent: seals an intent into a signed block without a log row and prints the ids
// as one JSON line.

#include <cstdio>

#include "cli/app.hpp"
#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_block/intent_sealer.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "intent/scope/repo_identity.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::app::cmd::sign_intent {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("sign-intent")
      .about("Seal an intent into a signed block WITHOUT writing a JSONL row.\n\n"
             "This is the shared signing primitive behind every capture surface: the MCP `zelk_log_intent` tool "
             "signs inline, and the native Zelk-chat brain in the desktop app runs this command, so both produce "
             "byte-identical signed attestations — the same block shape, the same `.zelk/attest/` mirror, the same "
             "key registry. Prints `{\"signed_block_id\":..,\"key_id\":..}` on success, or `{}` when no signing key "
             "is available; the caller owns the JSONL row and stamps these ids into it, so there is exactly one "
             "intent row per capture whichever surface sealed it.")
      .arg(Arg::positional("text").required().help("The intent text to seal (what changed and why)"))
      .arg(Arg::option("writes").list().help(
          "Repo-relative paths this change declares it will touch. Repeat the flag or pass a comma-separated list. "
          "Persisted into the block's declared_impacts so the commit-time reconciler can flag any file touched "
          "beyond them. Empty ⇒ no scope claim (divergence stays dormant)"))
      .arg(Arg::option("agent").help("Coding agent to attribute the sealed block to (default \"zelk-shell\")"))
      .arg(Arg::option("intent_type").long_flag("type").help("Canonical intent type, e.g. \"BugFix\" (optional)"));
}

Exit run(Context& ctx, const cli::Matches& m) {
  const std::string text = std::string(zelk::text::trim(m.text("text")));
  auto print = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  if (text.empty()) {
    print("{}");
    return Exit::success();
  }
  std::vector<std::string> paths;
  for (const std::string& value : m.texts("writes")) {
    std::size_t start = 0;
    while (start <= value.size()) {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      std::string p(zelk::text::trim(std::string_view(value).substr(start, comma - start)));
      if (!p.empty()) paths.push_back(std::move(p));
      start = comma + 1;
    }
  }
  std::string agent = "zelk-shell";
  if (auto a = m.opt_text("agent"); a && !zelk::text::trim(*a).empty()) agent = *a;
  std::optional<std::string> type;
  if (auto t = m.opt_text("intent_type"); t && !zelk::text::trim(*t).empty()) {
    type = zelk::intent_query::canonicalize_intent_type(*t);
    if (!type) std::fprintf(stderr, "zelk sign-intent: %s\n", zelk::intent_query::invalid_intent_type_message(*t).c_str());
  }
  const repo::Context& context = ctx.process;
  const std::filesystem::path& cwd = context.cwd;
  const std::filesystem::path root = zelk::scope::discover_root(cwd).value_or(cwd);

  zelk::intent_seams::SealRequest request;
  request.agent_id = agent;
  request.intent = text;
  request.intent_type = type;
  request.writes_paths = paths;
  auto key_path = zelk::manifest_sig::default_signing_key_path(context);
  if (!key_path) {
    print("{}");
    return Exit::success();
  }
  zelk::intent_block::BlockSealer sealer(*key_path, context);
  auto sealed = sealer.seal(root, request);
  if (!sealed) {
    print("{}");
    return Exit::success();
  }
  Json out = Json::object();
  out["signed_block_id"] = sealed->block_id;
  out["key_id"] = sealed->key_id;
  print(json::dump(out));
  return Exit::success();
}

}  // namespace zelk::app::cmd::sign_intent
