// Declared agents: the record, its JSON forms and the provider it drives.
#include "zelk_agents/generic_cli.hpp"

#include <limits>

#include "generic_cli_internal.hpp"
#include "record_reader.hpp"
#include "zelk/json_record.hpp"
#include "zelk_agents/approval.hpp"
#include "zelk_agents/bin_resolve.hpp"

namespace zelk_agents {
namespace {

using zelk::json::Node;

namespace json = zelk::json;
using json::Need;
using Config = GenericProviderConfig;

// The positional form of JSON refuses values past the last member; that of
// agents.toml skips them.
json::RecordShape shape(std::string_view type_name, std::size_t min_values, bool toml) {
  // min_values is the number of required fields, 2 for a preference and 3 for a provider. Those
  // fields stand first in their records, so the shortest positional list still fills them.
  return {.type_name = type_name,
          .array_form = true,
          .min_values = min_values,
          .lengths_at_start = true,
          .ignore_surplus = toml};
}

// Both variants are built once and returned by reference, so a caller may keep the reference. They
// differ only in how surplus values are treated.
const json::Record<ClassifierPref>& pref_record(bool toml) {
  auto make = [](bool t) {
    return json::Record<ClassifierPref>{
        shape("struct ClassifierPref", 2, t),
        {json::field("keyword", &ClassifierPref::keyword, json::as_text, Need::required),
         json::field("score", &ClassifierPref::score, json::as_i32, Need::required)}};
  };
  static const auto json_form = make(false);
  static const auto toml_form = make(true);
  return toml ? toml_form : json_form;
}

const json::Record<Config>& config_record(bool toml) {
  auto make = [](bool t) {
    // The flag is passed down, so preferences nested in agents.toml follow the same surplus rule
    // as the entry around them.
    auto prefs = [t](const Node& v) {
      return json::as_list(v, [t](const Node& item) { return pref_record(t).read(item); });
    };
    // Writing can use the JSON variant in both cases, because the flag only affects reading.
    auto prefs_json = [](const std::vector<ClassifierPref>& items) {
      zelk::Json out = zelk::Json::array();
      for (const auto& p : items) out.push_back(pref_record(false).write(p));
      return out;
    };
    // The order of the fields is the order of values in the positional form. Moving one, or adding
    // one in the middle, changes the meaning of lists already written that way; new fields belong
    // at the end.
    return json::Record<Config>{
        shape("struct GenericProviderConfig", 3, t),
        {
            json::field("id", &Config::id, json::as_text, Need::required),
            json::field("label", &Config::label, json::as_text, Need::required),
            json::field("bin", &Config::bin, json::as_text, Need::required),
            json::field("args", &Config::args, records::text_list),
            json::nullable("args_oneshot", &Config::args_oneshot, records::text_list),
            json::nullable("args_stream", &Config::args_stream, records::text_list),
            json::nullable("args_pty", &Config::args_pty, records::text_list),
            json::field("classifier_prefs", &Config::classifier_prefs, prefs, Need::optional, prefs_json),
            json::nullable("cost_per_1k_in", &Config::cost_per_1k_in, json::as_f64),
            json::nullable("cost_per_1k_out", &Config::cost_per_1k_out, json::as_f64),
            json::field("supports_stream", &Config::supports_stream, json::as_bool),
            json::field("supports_pty", &Config::supports_pty, json::as_bool),
            json::field("supports_resume", &Config::supports_resume, json::as_bool),
            json::field("stdout_is_stream_json", &Config::stdout_is_stream_json, json::as_bool),
            json::field("env", &Config::env, records::text_map),
        }};
  };
  static const auto json_form = make(false);
  static const auto toml_form = make(true);
  return toml ? toml_form : json_form;
}

}  // namespace

// Shared by the JSON argument reader and the agents.toml loader; `toml` only
// changes how surplus positional values are treated.
zelk::Result<GenericProviderConfig> read_generic_provider_config(const Node& node, bool toml) {
  return config_record(toml).read(node);
}

zelk::Result<GenericProviderConfig> generic_provider_config_from_json(const Node& node) {
  return read_generic_provider_config(node, false);
}

// Uses the same record as the JSON reader, so a field added there is both read and written.
zelk::Json to_json(const GenericProviderConfig& c) { return config_record(false).write(c); }

GenericCliProvider::GenericCliProvider(GenericProviderConfig config, bin_resolve::Lookup lookup)
    : config_(std::move(config)), lookup_(std::move(lookup)) {
  // Reads config_ and not the parameter, which has been moved from by now.
  prefs_.reserve(config_.classifier_prefs.size());
  for (const auto& p : config_.classifier_prefs) prefs_.emplace_back(p.keyword, p.score);
}

// Searches again on each call, so a program installed later is noticed without rebuilding the
// provider.
bool GenericCliProvider::is_available() const { return bin_resolve::resolve({config_.bin}, lookup_).has_value(); }

std::optional<std::string> GenericCliProvider::version() const {
  return bin_resolve::probe_version(config_.bin, lookup_);
}

// Filled by position: stream, terminal, resume. The last one decides whether the agent's card is
// marked continuable.
Capabilities GenericCliProvider::capabilities() const {
  return {config_.supports_stream, config_.supports_pty, config_.supports_resume};
}

// One price alone gives no cost, since a missing half would otherwise have to count as free.
std::optional<CostPer1k> GenericCliProvider::cost_per_1k() const {
  if (!config_.cost_per_1k_in || !config_.cost_per_1k_out) return std::nullopt;
  return CostPer1k{*config_.cost_per_1k_in, *config_.cost_per_1k_out};
}

// Picks the argument template for the mode and replaces its placeholders. It fails only for an
// empty template outside a terminal.
zelk::Result<Invocation> GenericCliProvider::build_invocation(const InvokeRequest& request) const {
  // Points at the optional of the chosen mode, so no list is copied. It is dereferenced right
  // after the switch, so a new mode needs its own case.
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
  // A list that is set but empty still wins over args. With args ["-p", "{prompt}"] and
  // args_stream [], a stream request finds an empty template and fails below.
  const std::vector<std::string>& tmpl = own->has_value() ? **own : config_.args;

  Invocation inv;
  inv.program = config_.bin;
  for (const auto& [name, value] : config_.env) inv.env.emplace_back(name, value);

  // Without a template there is no place for the prompt. A terminal run starts the bare program;
  // the other modes would lose the prompt, so they return an error the user can act on.
  if (tmpl.empty()) {
    if (request.mode == InvokeMode::Pty) return inv;
    return zelk::fail(fmt::format(
        "{} is an interactive CLI \u2014 open it in a terminal tab instead of the chat stream.", config_.label));
  }

  // Compared with whole elements only: "--prompt={prompt}" is passed on as it is written.
  static constexpr std::string_view kPrompt = "{prompt}";
  static constexpr std::string_view kResume = "{resume}";
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const std::string& element = tmpl[i];
    if (element == kPrompt) {
      // Plan approval is expressed in the prompt itself; the other policies add nothing here, as a
      // declared agent has no known option for them.
      inv.args.push_back(request.approval == ApprovalPolicy::Plan ? plan_prompt(request.prompt) : request.prompt);
    } else if (element == kResume) {
      if (request.resume) {
        // Without a session, ["--resume", "{resume}", "{prompt}"] and the prompt "hi" first push
        // --resume, then drop it, and end as ["hi"]. The tests on the element before protect a
        // replaced placeholder: ["{prompt}", "{resume}"] keeps its prompt.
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
  // Tells the reader of the output how to take it. The early return for a bare terminal run leaves
  // the default of Invocation.
  inv.stdout_is_stream_json = config_.stdout_is_stream_json;
  return inv;
}

}  // namespace zelk_agents
