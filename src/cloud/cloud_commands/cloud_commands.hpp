#pragma once
// The cloud-side commands: each takes its parsed arguments, sends one
// authenticated request to the cloud service (the agent card needs no token)
// and prints the reply as pretty JSON or as fixed text. Texts of the service
// are shown with their control characters replaced. A failure is returned as
// the message the command line prints after "✗"; nothing is printed then.
// Without a token every command but the agent card stops with
// cloud_request::kNoToken before any argument is looked at.

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::cloud_commands {

// Where a command writes and reads ("-" values read standard input).
struct Io {
  std::ostream& out;
  std::istream& in;
  bool colour = false;
};

// Common pieces.
// The id with everything but ASCII letters, digits, "-" and "_" removed.
std::string safe_id(std::string_view id);
// At most `max` characters: a longer text keeps max - 1 and ends in "…".
std::string truncate(std::string_view text, std::size_t max);
// A service text as shown: control characters (C0, DEL) become U+FFFD.
std::string shown(std::string_view text);

namespace a2a {
// Kinds, statuses, ids and JSON strings stay as typed; the cloud judges them.
struct Create {
  std::string agent_kind;
  std::string input;
  std::optional<std::string> repo;
  std::optional<std::string> context_id;
  std::optional<std::string> metadata_json;
  std::optional<std::string> parent;
  std::optional<std::string> kind;
  std::optional<std::string> acceptance_criteria;
  std::optional<std::string> branch;
  std::vector<std::string> tag;
  std::optional<std::string> assignee;
  std::optional<std::string> status;
  bool json = false;
};
struct Get {
  std::string id;
  bool json = false;
};
struct List {
  std::optional<std::string> status;
  std::optional<std::string> repo;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Delete {
  std::string id;
  bool json = false;
};
struct Patch {
  std::string id;
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> error_message;
  bool json = false;
};
using Action = std::variant<Create, Get, List, Delete, Patch>;
// The branch of the checkout around the context's folder (git rev-parse
// --abbrev-ref HEAD); none outside a work tree or on a detached head.
std::optional<std::string> detect_current_branch(const repo::Context& context);
}  // namespace a2a
Result<void> run_a2a_task(const repo::Context& context, const a2a::Action& action, const Io& io);

namespace webhooks {
struct List {
  bool json = false;
};
struct Create {
  std::string webhook_type;
  std::string webhook_url;  // "-" reads the address (a secret) from standard input
  std::optional<std::string> events;
  bool json = false;
};
struct Delete {
  std::string id;
  bool json = false;
};
struct Toggle {
  std::string id;
  bool enabled = false;
  bool json = false;
};
using Action = std::variant<List, Create, Delete, Toggle>;
// One configuration (or the `webhook` member around it) as text.
std::string format_one(const Json& value);
}  // namespace webhooks
Result<void> run_webhooks(const repo::Context& context, const webhooks::Action& action, const Io& io);

struct AgentCard {
  std::optional<std::string> host;
  std::optional<std::string> cloud;
  bool json = false;
};
Result<void> run_agent_card(const repo::Context& context, const AgentCard& args, const Io& io);

namespace handover_cloud {
struct List {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Push {
  std::string session_id;
  std::string agent_name;
  std::string summary;
  std::optional<std::int64_t> token_count;
  bool json = false;
};
using Action = std::variant<List, Push>;
}  // namespace handover_cloud
Result<void> run_handover_cloud(const repo::Context& context, const handover_cloud::Action& action, const Io& io);

namespace commit_review {
struct List {
  std::string repo;
  std::string platform;
  std::int32_t pr_number = 0;
  std::optional<std::string> intent_type;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Get {
  std::string commit_sha;
  std::string repo;
  std::string platform;
  std::int32_t pr_number = 0;
  bool json = false;
};
struct Generate {
  std::string repo;
  std::string platform;
  std::int32_t pr_number = 0;
  std::string commits_json_file;  // "-" is standard input; relative paths from the context's folder
  std::optional<std::string> pr_review_event_id;
  bool json = false;
};
using Action = std::variant<List, Get, Generate>;
std::string format_one(const Json& reply);
std::string format_generate(const Json& reply);
}  // namespace commit_review
Result<void> run_pr_commit_review(const repo::Context& context, const commit_review::Action& action, const Io& io);

}  // namespace zelk::cloud_commands
