#pragma once
// The coding-agent provider interface and the records it works with.
//
// Callers never build an agent's command line themselves: they fill an
// InvokeRequest, ask a provider for an Invocation and start that.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_agents {

// How the agent will be run.
enum class InvokeMode {
  OneShot = 0,  // headless on one prompt, waiting for its text
  Stream = 1,   // headless, standard output is a stream of JSON events
  Pty = 2,      // interactive in a pseudo-terminal; no prompt on the command line
};

// How much the agent may do without asking.
enum class ApprovalPolicy { Default = 0, AcceptEdits = 1, Plan = 2, Bypass = 3 };

// Requested reasoning depth.
enum class ReasoningEffort { Low = 0, Medium = 1, High = 2, Max = 3 };

// JSON names: "default", "accept_edits", "plan", "bypass" / "low", "medium", "high", "max".
std::string_view to_string(ApprovalPolicy policy);
std::string_view to_string(ReasoningEffort effort);

// Reads the enums as the user interface sends them: the exact name as a JSON
// string (no trimming, no case folding), or a map with that name as its single
// key and null as its value.
zelk::Result<ApprovalPolicy> approval_policy_from_json(const zelk::json::Node& node);
zelk::Result<ReasoningEffort> reasoning_effort_from_json(const zelk::json::Node& node);

// One request to an agent. The provider reads it during build_invocation only.
struct InvokeRequest {
  std::optional<std::string> resume;  // session id (Gemini in Pty mode: a session file path)
  std::optional<std::string> model;
  std::string prompt;
  std::optional<ReasoningEffort> effort;
  std::optional<ApprovalPolicy> approval;
  InvokeMode mode = InvokeMode::OneShot;
  bool stream_json_input = false;  // prompt goes to standard input as stream-JSON (Claude Code, Stream)
  bool fast = false;               // quickest answer: no steering, lowest reasoning level

  // The prompt with a reasoning prefix, a blank line and the prompt; the prompt
  // unchanged when no effort was asked for or `fast` is set. Claude style uses
  // the thinking keywords ("think" ... "ultrathink"), plain style a sentence.
  std::string steered_prompt(bool claude_style) const;
};

// The command line for one start of an agent. The working directory and the
// inherited environment are the caller's choice.
struct Invocation {
  std::string program;                                   // bare name found through PATH, or a full path
  std::vector<std::string> args;                         // one element per argument, never split by a shell
  std::vector<std::pair<std::string, std::string>> env;  // added to the inherited environment
  bool stdout_is_stream_json = false;

  bool operator==(const Invocation&) const = default;
};

struct Capabilities {
  bool stream = false;
  bool pty = false;
  bool resume = false;
  bool operator==(const Capabilities&) const = default;
};

// US dollars per 1,000 tokens.
struct CostPer1k {
  double input_usd = 0.0;
  double output_usd = 0.0;
  bool operator==(const CostPer1k&) const = default;
};

// Keyword and signed weight used when choosing an agent for a prompt.
using ClassifierPrefs = std::vector<std::pair<std::string, std::int32_t>>;

// One coding agent. Implementations are immutable after construction and safe
// to call from any thread; they are shared through ProviderHandle.
class AgentProvider {
 public:
  virtual ~AgentProvider() = default;

  // Stable lower-case identifier, the catalog key ("claude", "codex", ...).
  virtual std::string id() const = 0;
  // Name shown to the user.
  virtual std::string label() const = 0;
  // The agent's program can be found on this machine.
  virtual bool is_available() const = 0;
  // First line printed by the program for "--version"; nothing when the probe fails.
  virtual std::optional<std::string> version() const = 0;
  virtual Capabilities capabilities() const = 0;
  virtual std::optional<CostPer1k> cost_per_1k() const = 0;
  virtual ClassifierPrefs classifier_prefs() const = 0;
  // Program looked up and started; by default the id.
  virtual std::string bin_name() const { return id(); }
  // The command line for one request. Never starts a process; the built-in
  // providers never fail (only declared agents can refuse a mode).
  virtual zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const = 0;
};

using ProviderHandle = std::shared_ptr<const AgentProvider>;

zelk::Json to_json(const Capabilities& capabilities);
zelk::Json to_json(const CostPer1k& cost);

// Serialisable summary of one provider for the user interface.
struct AgentDescriptor {
  std::string id;
  std::string label;
  std::string bin;
  bool available = false;
  std::optional<std::string> version;
  Capabilities capabilities;
  std::optional<CostPer1k> cost_per_1k;

  // Asks the provider, in this order: id, label, bin_name, is_available,
  // version (also when unavailable), capabilities, cost_per_1k.
  static AgentDescriptor from_provider(const AgentProvider& provider);

  // {"id","label","bin","available","version","capabilities","cost_per_1k"}; absent values as null.
  zelk::Json to_json() const;
};

// A JSON array of descriptor objects in list order.
zelk::Json to_json(const std::vector<AgentDescriptor>& descriptors);

}  // namespace zelk_agents
