// Declared agents: the record, its JSON forms and the provider it drives.
#include "zelk_agents/generic_cli.hpp"

#include <array>
#include <limits>

#include "generic_cli_internal.hpp"
#include "record_reader.hpp"
#include "zelk_agents/approval.hpp"
#include "zelk_agents/bin_resolve.hpp"

namespace zelk_agents {
namespace {

using zelk::json::Node;

constexpr std::array<records::Field, 2> kPrefFields = {{{"keyword", true}, {"score", true}}};
constexpr std::array<records::Field, 15> kConfigFields = {{
    {"id", true},
    {"label", true},
    {"bin", true},
    {"args", false},
    {"args_oneshot", false},
    {"args_stream", false},
    {"args_pty", false},
    {"classifier_prefs", false},
    {"cost_per_1k_in", false},
    {"cost_per_1k_out", false},
    {"supports_stream", false},
    {"supports_pty", false},
    {"supports_resume", false},
    {"stdout_is_stream_json", false},
    {"env", false},
}};

zelk::Result<ClassifierPref> read_pref(const Node& node, bool toml) {
  ClassifierPref pref;
  records::Shape shape{"ClassifierPref", kPrefFields, toml};
  auto r = records::read_record(node, shape, [&](std::size_t index, const Node& value) -> zelk::Result<void> {
    if (index == 0) {
      auto text = zelk::json::as_text(value);
      if (!text) return std::unexpected(text.error());
      pref.keyword = std::move(*text);
    } else {
      auto score = zelk::json::as_i32(value);
      if (!score) return std::unexpected(score.error());
      pref.score = *score;
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return pref;
}

zelk::Result<std::optional<std::vector<std::string>>> optional_list(const Node& value) {
  if (value.kind == Node::Kind::Null) return std::nullopt;
  auto list = records::text_list(value);
  if (!list) return std::unexpected(list.error());
  return std::optional(std::move(*list));
}

zelk::Result<std::optional<double>> optional_price(const Node& value) {
  if (value.kind == Node::Kind::Null) return std::nullopt;
  auto v = zelk::json::as_f64(value);
  if (!v) return std::unexpected(v.error());
  return std::optional(*v);
}

zelk::Json optional_list_json(const std::optional<std::vector<std::string>>& list) {
  return list ? zelk::Json(*list) : zelk::Json(nullptr);
}

}  // namespace

// Shared by the JSON argument reader and the agents.toml loader; `toml` only
// changes how surplus positional values are treated.
zelk::Result<GenericProviderConfig> read_generic_provider_config(const Node& node, bool toml) {
  GenericProviderConfig c;
  auto assign_text = [](std::string& out, const Node& v) -> zelk::Result<void> {
    auto t = zelk::json::as_text(v);
    if (!t) return std::unexpected(t.error());
    out = std::move(*t);
    return {};
  };
  auto assign_bool = [](bool& out, const Node& v) -> zelk::Result<void> {
    auto b = zelk::json::as_bool(v);
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
  };
  auto assign_list = [](std::optional<std::vector<std::string>>& out, const Node& v) -> zelk::Result<void> {
    auto l = optional_list(v);
    if (!l) return std::unexpected(l.error());
    out = std::move(*l);
    return {};
  };
  auto assign_price = [](std::optional<double>& out, const Node& v) -> zelk::Result<void> {
    auto p = optional_price(v);
    if (!p) return std::unexpected(p.error());
    out = *p;
    return {};
  };
  records::Shape shape{"GenericProviderConfig", kConfigFields, toml};
  auto r = records::read_record(node, shape, [&](std::size_t index, const Node& v) -> zelk::Result<void> {
    switch (index) {
      case 0:
        return assign_text(c.id, v);
      case 1:
        return assign_text(c.label, v);
      case 2:
        return assign_text(c.bin, v);
      case 3: {
        auto l = records::text_list(v);
        if (!l) return std::unexpected(l.error());
        c.args = std::move(*l);
        return {};
      }
      case 4:
        return assign_list(c.args_oneshot, v);
      case 5:
        return assign_list(c.args_stream, v);
      case 6:
        return assign_list(c.args_pty, v);
      case 7: {
        auto l = zelk::json::as_list(v, [toml](const Node& item) { return read_pref(item, toml); });
        if (!l) return std::unexpected(l.error());
        c.classifier_prefs = std::move(*l);
        return {};
      }
      case 8:
        return assign_price(c.cost_per_1k_in, v);
      case 9:
        return assign_price(c.cost_per_1k_out, v);
      case 10:
        return assign_bool(c.supports_stream, v);
      case 11:
        return assign_bool(c.supports_pty, v);
      case 12:
        return assign_bool(c.supports_resume, v);
      case 13:
        return assign_bool(c.stdout_is_stream_json, v);
      default: {
        auto m = records::text_map(v);
        if (!m) return std::unexpected(m.error());
        c.env = std::move(*m);
        return {};
      }
    }
  });
  if (!r) return std::unexpected(r.error());
  return c;
}

zelk::Result<GenericProviderConfig> generic_provider_config_from_json(const Node& node) {
  return read_generic_provider_config(node, false);
}

zelk::Json to_json(const GenericProviderConfig& c) {
  zelk::Json out = zelk::Json::object();
  out["id"] = c.id;
  out["label"] = c.label;
  out["bin"] = c.bin;
  out["args"] = c.args;
  out["args_oneshot"] = optional_list_json(c.args_oneshot);
  out["args_stream"] = optional_list_json(c.args_stream);
  out["args_pty"] = optional_list_json(c.args_pty);
  zelk::Json prefs = zelk::Json::array();
  for (const auto& p : c.classifier_prefs) {
    zelk::Json item = zelk::Json::object();
    item["keyword"] = p.keyword;
    item["score"] = p.score;
    prefs.push_back(std::move(item));
  }
  out["classifier_prefs"] = std::move(prefs);
  out["cost_per_1k_in"] = c.cost_per_1k_in ? zelk::Json(*c.cost_per_1k_in) : zelk::Json(nullptr);
  out["cost_per_1k_out"] = c.cost_per_1k_out ? zelk::Json(*c.cost_per_1k_out) : zelk::Json(nullptr);
  out["supports_stream"] = c.supports_stream;
  out["supports_pty"] = c.supports_pty;
  out["supports_resume"] = c.supports_resume;
  out["stdout_is_stream_json"] = c.stdout_is_stream_json;
  zelk::Json env = zelk::Json::object();
  for (const auto& [k, v] : c.env) env[k] = v;
  out["env"] = std::move(env);
  return out;
}

GenericCliProvider::GenericCliProvider(GenericProviderConfig config) : config_(std::move(config)) {
  prefs_.reserve(config_.classifier_prefs.size());
  for (const auto& p : config_.classifier_prefs) prefs_.emplace_back(p.keyword, p.score);
}

bool GenericCliProvider::is_available() const { return bin_resolve::resolve({config_.bin}).has_value(); }

std::optional<std::string> GenericCliProvider::version() const { return bin_resolve::probe_version(config_.bin); }

Capabilities GenericCliProvider::capabilities() const {
  return {config_.supports_stream, config_.supports_pty, config_.supports_resume};
}

std::optional<CostPer1k> GenericCliProvider::cost_per_1k() const {
  if (!config_.cost_per_1k_in || !config_.cost_per_1k_out) return std::nullopt;
  return CostPer1k{*config_.cost_per_1k_in, *config_.cost_per_1k_out};
}

zelk::Result<Invocation> GenericCliProvider::build_invocation(const InvokeRequest& request) const {
  const std::optional<std::vector<std::string>>* own = nullptr;
  switch (request.mode) {
    case InvokeMode::OneShot:
      own = &config_.args_oneshot;
      break;
    case InvokeMode::Stream:
      own = &config_.args_stream;
      break;
    case InvokeMode::Pty:
      own = &config_.args_pty;
      break;
  }
  const std::vector<std::string>& tmpl = own->has_value() ? **own : config_.args;

  Invocation inv;
  inv.program = config_.bin;
  for (const auto& [name, value] : config_.env) inv.env.emplace_back(name, value);

  if (tmpl.empty()) {
    if (request.mode == InvokeMode::Pty) return inv;
    return zelk::fail(fmt::format(
        "{} is an interactive CLI \u2014 open it in a terminal tab instead of the chat stream.", config_.label));
  }

  static constexpr std::string_view kPrompt = "{prompt}";
  static constexpr std::string_view kResume = "{resume}";
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const std::string& element = tmpl[i];
    if (element == kPrompt) {
      inv.args.push_back(request.approval == ApprovalPolicy::Plan ? plan_prompt(request.prompt) : request.prompt);
    } else if (element == kResume) {
      if (request.resume) {
        inv.args.push_back(*request.resume);
      } else if (i > 0 && tmpl[i - 1] != kPrompt && tmpl[i - 1] != kResume && !inv.args.empty()) {
        // No session to continue: drop the option that introduces the id as
        // well, or the next argument (often the prompt) would be read as the id.
        inv.args.pop_back();
      }
    } else {
      inv.args.push_back(element);
    }
  }
  inv.stdout_is_stream_json = config_.stdout_is_stream_json;
  return inv;
}

}  // namespace zelk_agents
