/*
 * Turns the configuration text into the record and the record back into text, without touching the
 * disk. Reading checks the encoding, parses the text into nodes and hands each value, with its
 * position in the key list, to one switch that fills the member; the object form finds the values
 * by key, the array form by place. Writing builds a document with every key, checks its strings
 * and numbers, then prints it. The key list, the switch and the writer describe the same members
 * separately, so a change to one must be made in all three.
 */
#include "config/config.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/internal.hpp"

namespace zelk::config {

using json::Node;

// A key's position is also its case number in read_member and the place of its value in the array
// form. A key put in the middle would shift the later ones and give old arrays a different
// meaning, so a new key belongs at the end.
const std::vector<std::string_view> kConfigKeys = {
    "ai_provider",
    "gemini_api_key",
    "anthropic_api_key",
    "openai_api_key",
    "mercury_api_key",
    "model_architect",
    "model_researcher",
    "model_auditor",
    "model_arbitrator",
    "saas_token",
    "cloud_url",
    "cloud_api_token",
    "accept_self_signed",
    "sync_enabled",
    "last_update_check",
    "strict_gatekeeper_mode",
    "strict_mode_passcode_hash",
    "strict_mode_passcode_salt",
    "use_local_embeddings",
    "dev_mode",
    "secret_allowlist",
    "telemetry_enabled",
    "budget",
    "team_repos",
    "team_repos_cloud",
    "auto_responder",
    "taste_strict",
    "taste_strict_threshold",
};

namespace {

// How many leading values the array form of the record must hold.
constexpr std::size_t kRequiredArrayValues = 12;

// The outer result tells failure and the inner optional tells absence: null succeeds with no
// value, while a number in place of text is an error.
Result<std::optional<std::string>> read_opt_text(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::nullopt;
  auto v = json::as_text(n);
  if (!v) return std::unexpected(v.error());
  return std::optional(std::move(*v));
}

Result<std::vector<std::string>> read_text_list(const Node& n) { return json::as_list(n, json::as_text); }

Result<std::map<std::string, std::string>> read_text_map(const Node& n) {
  // Called only for its checks, that the node is an object without repeated keys; the entries are
  // then taken from the node itself, since their names are not known beforehand.
  auto fields = json::Fields::of(n, "a map", json::Duplicates::error);
  if (!fields) return std::unexpected(fields.error());
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : n.members) {
    auto v = json::as_text(value);
    if (!v) return std::unexpected(v.error());
    out[key] = std::move(*v);
  }
  return out;
}

Result<AutoResponderConfig> read_auto_responder(const Node& n) {
  auto fields = json::Fields::of(n, "struct AutoResponderConfig", json::Duplicates::error);
  if (!fields) return std::unexpected(fields.error());
  AutoResponderConfig out;
  // The member's own default is passed as the fallback, so {"enabled": true} gives the command
  // "claude", a cooldown of 30 and a cap of 50.
  ZELK_TAKE(out.enabled, fields->field_or("enabled", json::as_bool, out.enabled));
  ZELK_TAKE(out.command, fields->field_or("command", json::as_text, out.command));
  ZELK_TAKE(out.cooldown_secs, fields->field_or("cooldown_secs", json::as_u64, out.cooldown_secs));
  ZELK_TAKE(out.daily_cap, fields->field_or("daily_cap", json::as_u32, out.daily_cap));
  ZELK_TAKE(out.resume_session, fields->opt_text("resume_session"));
  return out;
}

// A failed read returns from this function with its error, which lets read_member handle a member
// in a single return expression.
template <class T, class F>
Result<void> assign(T& target, const Node& n, F&& read) {
  ZELK_TAKE(target, read(n));
  return {};
}

// Reads the value of the key at `index` (in kConfigKeys) into the record.
Result<void> read_member(ZelkConfig& c, std::size_t index, const Node& n) {
  auto opt_text = [&](std::optional<std::string>& f) { return assign(f, n, read_opt_text); };
  auto flag = [&](bool& f) { return assign(f, n, json::as_bool); };
  switch (index) {
    case 0: return opt_text(c.ai_provider);
    case 1: return opt_text(c.gemini_api_key);
    case 2: return opt_text(c.anthropic_api_key);
    case 3: return opt_text(c.openai_api_key);
    case 4: return opt_text(c.mercury_api_key);
    case 5: return opt_text(c.model_architect);
    case 6: return opt_text(c.model_researcher);
    case 7: return opt_text(c.model_auditor);
    case 8: return opt_text(c.model_arbitrator);
    case 9: return opt_text(c.saas_token);
    case 10: return opt_text(c.cloud_url);
    case 11: return opt_text(c.cloud_api_token);
    case 12: return flag(c.accept_self_signed);
    case 13: return flag(c.sync_enabled);
    case 14: return assign(c.last_update_check, n, json::as_u64);
    case 15: return flag(c.strict_gatekeeper_mode);
    case 16: return opt_text(c.strict_mode_passcode_hash);
    case 17: return opt_text(c.strict_mode_passcode_salt);
    case 18: return flag(c.use_local_embeddings);
    case 19: return flag(c.dev_mode);
    case 20: return assign(c.secret_allowlist, n, read_text_list);
    case 21: return flag(c.telemetry_enabled);
    case 22:
      // Null has to be caught before read_budget, which accepts only an object with its four keys.
      if (n.kind == Node::Kind::Null) {
        c.budget.reset();
        return {};
      }
      // The lambda supplies the default duplicates argument, which is lost when a function is
      // passed by name.
      return assign(c.budget, n, [](const Node& b) { return read_budget(b); });
    case 23: return assign(c.team_repos, n, read_text_list);
    case 24: return assign(c.team_repos_cloud, n, read_text_map);
    case 25:
      // Null means no settings at all, whereas an empty object gives a responder with the default
      // settings.
      if (n.kind == Node::Kind::Null) {
        c.auto_responder.reset();
        return {};
      }
      return assign(c.auto_responder, n, read_auto_responder);
    case 26: return flag(c.taste_strict);
    case 27: return assign(c.taste_strict_threshold, n, json::as_f64);
  }
  // An index without a case ends here as a success, its value ignored.
  return {};
}

// Every string (keys included) must be UTF-8 and every float finite, or the
// file would not read back.
Result<void> check_writable(const Json& v, std::string_view where) {
  switch (v.type()) {
    case Json::value_t::string:
      if (!json::is_valid_utf8(v.get_ref<const std::string&>())) {
        return fail(fmt::format("cannot write `{}`: the text is not valid UTF-8", where));
      }
      return {};
    case Json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) {
        return fail(fmt::format("cannot write `{}`: {} is not a JSON number", where, v.get<double>()));
      }
      return {};
    case Json::value_t::array:
      for (const Json& item : v) {
        // The name stays that of the top-level key at any depth, so a bad string inside the list
        // is reported as `secret_allowlist`.
        if (auto r = check_writable(item, where); !r) return r;
      }
      return {};
    case Json::value_t::object:
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!json::is_valid_utf8(it.key())) return fail(fmt::format("cannot write `{}`: a key is not valid UTF-8", where));
        if (auto r = check_writable(it.value(), where); !r) return r;
      }
      return {};
    // Null, booleans and integers can always be written.
    default: return {};
  }
}

// The counterpart of read_opt_text: null written here is read back as an absent value.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Result<ZelkConfig> parse_config(std::string_view text) {
  if (!json::is_valid_utf8(text)) return fail("the configuration is not valid UTF-8");
  auto root = json::parse_node(text);
  if (!root) return std::unexpected(root.error());

  ZelkConfig out;
  out.ai_provider.reset();  // a missing key leaves the provider absent

  if (root->kind == Node::Kind::Array) {
    const auto& items = root->items;
    // Twelve values reach exactly to cloud_api_token at index 11. An array of 14 also sets
    // accept_self_signed and sync_enabled, and the members after them keep their defaults.
    if (items.size() < kRequiredArrayValues || items.size() > kConfigKeys.size()) {
      return fail(fmt::format("invalid length {}, expected struct ZelkConfig with {} to {} elements", items.size(),
                              kRequiredArrayValues, kConfigKeys.size()));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto r = read_member(out, i, items[i]); !r) return std::unexpected(r.error());
    }
    return out;
  }

  auto fields = json::Fields::of(*root, "struct ZelkConfig", json::Duplicates::error);
  if (!fields) return std::unexpected(fields.error());
  // Goes through the known keys, not the file's, so an unknown key is passed over and the error
  // returned is the first in list order. A missing key leaves the member as initialised: from {}
  // telemetry_enabled is true and taste_strict_threshold 0.85.
  for (std::size_t i = 0; i < kConfigKeys.size(); ++i) {
    if (const Node* n = fields->get(kConfigKeys[i])) {
      if (auto r = read_member(out, i, *n); !r) return std::unexpected(r.error());
    }
  }
  return out;
}

// The order of the assignments is the order in the file. The key names are spelled out again here,
// and one that differs from kConfigKeys would be written but not read back.
Json to_json(const ZelkConfig& c) {
  Json out = Json::object();
  out["ai_provider"] = opt(c.ai_provider);
  out["gemini_api_key"] = opt(c.gemini_api_key);
  out["anthropic_api_key"] = opt(c.anthropic_api_key);
  out["openai_api_key"] = opt(c.openai_api_key);
  out["mercury_api_key"] = opt(c.mercury_api_key);
  out["model_architect"] = opt(c.model_architect);
  out["model_researcher"] = opt(c.model_researcher);
  out["model_auditor"] = opt(c.model_auditor);
  out["model_arbitrator"] = opt(c.model_arbitrator);
  out["saas_token"] = opt(c.saas_token);
  out["cloud_url"] = opt(c.cloud_url);
  out["cloud_api_token"] = opt(c.cloud_api_token);
  out["accept_self_signed"] = c.accept_self_signed;
  out["sync_enabled"] = c.sync_enabled;
  out["last_update_check"] = c.last_update_check;
  out["strict_gatekeeper_mode"] = c.strict_gatekeeper_mode;
  out["strict_mode_passcode_hash"] = opt(c.strict_mode_passcode_hash);
  out["strict_mode_passcode_salt"] = opt(c.strict_mode_passcode_salt);
  out["use_local_embeddings"] = c.use_local_embeddings;
  out["dev_mode"] = c.dev_mode;
  // Set before the loop so that an empty list is still written, as [], and the key is not left
  // out; team_repos and team_repos_cloud follow the same pattern.
  out["secret_allowlist"] = Json::array();
  for (const auto& s : c.secret_allowlist) out["secret_allowlist"].push_back(s);
  out["telemetry_enabled"] = c.telemetry_enabled;
  out["budget"] = c.budget ? to_json(*c.budget) : Json(nullptr);
  out["team_repos"] = Json::array();
  for (const auto& s : c.team_repos) out["team_repos"].push_back(s);
  out["team_repos_cloud"] = Json::object();
  for (const auto& [k, v] : c.team_repos_cloud) out["team_repos_cloud"][k] = v;
  // A responder that is switched off is still written in full, which keeps its command and limits
  // for later.
  if (c.auto_responder) {
    const AutoResponderConfig& a = *c.auto_responder;
    Json ar = Json::object();
    ar["enabled"] = a.enabled;
    ar["command"] = a.command;
    ar["cooldown_secs"] = a.cooldown_secs;
    ar["daily_cap"] = a.daily_cap;
    ar["resume_session"] = opt(a.resume_session);
    out["auto_responder"] = std::move(ar);
  } else {
    out["auto_responder"] = nullptr;
  }
  out["taste_strict"] = c.taste_strict;
  out["taste_strict_threshold"] = c.taste_strict_threshold;
  return out;
}

namespace detail {

// Expects an object, since the loop uses each top-level key as the name in error messages. It
// takes a document and not a record, so members the record does not know pass through the same
// checks.
Result<std::string> render(const Json& document) {
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (auto r = check_writable(it.value(), it.key()); !r) return std::unexpected(r.error());
  }
  // The loop above checks what the top-level keys hold but not those keys themselves; an exception
  // thrown while printing becomes an ordinary error here.
  try {
    return json::dump_pretty(document);
  } catch (const std::exception& e) {
    return fail(fmt::format("cannot write the configuration: {}", e.what()));
  }
}

}  // namespace detail

// Reading a text and serializing the record need not give the same text: an array comes back as an
// object, and unknown keys are gone because the record does not hold them.
Result<std::string> serialize_config(const ZelkConfig& config) { return detail::render(to_json(config)); }

}  // namespace zelk::config
