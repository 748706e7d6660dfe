// Loop task and lease records: defaults, readers and the written forms.

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

namespace detail {

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

zelk::Error io_error(std::string message) { return zelk::Error{std::move(message), "io"}; }
zelk::Error io_error(const std::error_code& ec) { return zelk::Error{ec.message(), "io"}; }
zelk::Error invalid_input(std::string message) { return zelk::Error{std::move(message), "invalid_input"}; }
zelk::Error invalid_data(std::string message) { return zelk::Error{std::move(message), "invalid_data"}; }

zelk::Error duplicate_field(std::string_view key, const zelk::json::Node& value) {
  return zelk::json::at(zelk::Error{fmt::format("duplicate field `{}`", key), {}}, value.pos);
}

zelk::Error missing_field(std::string_view key, const zelk::json::Node& object) {
  return zelk::json::at(zelk::Error{fmt::format("missing field `{}`", key), {}}, object.end);
}

zelk::Json opt_text(const std::optional<std::string>& value) {
  return value ? zelk::Json(*value) : zelk::Json(nullptr);
}

}  // namespace detail

using zelk::json::Node;

std::string default_kind() { return "task"; }
std::string default_status() { return "submitted"; }
std::string default_priority() { return "medium"; }

bool is_terminal(std::string_view status) {
  return status == "completed" || status == "failed" || status == "canceled" || status == "rejected";
}

bool is_safe_task_id(std::string_view id) {
  if (id.empty()) return false;
  if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return id.find("..") == std::string_view::npos;
}

std::string LoopTask::short_id() const {
  if (id.size() >= 2 && id.starts_with("t-")) return id.substr(2);
  return id;
}

bool LoopTask::is_terminal() const { return zelk_loop::is_terminal(status); }

namespace {

using detail::duplicate_field;
using detail::missing_field;
using detail::read_opt;
using detail::read_req;

Result<std::vector<std::string>> text_list(const Node& node) {
  return zelk::json::as_list(node, [](const Node& n) { return zelk::json::as_text(n); });
}

Result<Lease> lease_from_node(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(zelk::json::invalid_type(node, "struct Lease"));
  static constexpr std::array<std::string_view, 3> keys{"holder", "acquired_at", "expires_at"};
  std::array<bool, keys.size()> seen{};
  Lease lease;
  for (const auto& [key, value] : node.members) {
    std::size_t i = 0;
    while (i < keys.size() && keys[i] != key) ++i;
    if (i == keys.size()) continue;
    if (seen[i]) return std::unexpected(duplicate_field(key, value));
    seen[i] = true;
    Result<void> r;
    switch (i) {
      case 0: r = read_req(value, lease.holder, zelk::json::as_text); break;
      case 1: r = read_req(value, lease.acquired_at, zelk::json::as_i64); break;
      default: r = read_req(value, lease.expires_at, zelk::json::as_i64); break;
    }
    if (!r) return std::unexpected(r.error());
  }
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!seen[i]) return std::unexpected(missing_field(keys[i], node));
  return lease;
}

constexpr std::array<std::string_view, 25> kTaskKeys{
    "id",          "title",           "input",    "acceptance_criteria", "task_kind",   "parent_task_id",
    "depends_on",  "status",          "priority", "agent_kind",          "place",       "branch",
    "tags",        "commit_sha",      "result",   "error_message",       "assignee",    "lease",
    "remote_id",   "board_task_id",   "external_source", "external_id",  "crew_id",     "created_at",
    "updated_at"};

Result<void> read_task_field(std::size_t i, const Node& v, LoopTask& t) {
  using zelk::json::as_i64;
  using zelk::json::as_text;
  switch (i) {
    case 0: return read_req(v, t.id, as_text);
    case 1: return read_req(v, t.title, as_text);
    case 2: return read_req(v, t.input, as_text);
    case 3: return read_opt(v, t.acceptance_criteria, as_text);
    case 4: return read_req(v, t.task_kind, as_text);
    case 5: return read_opt(v, t.parent_task_id, as_text);
    case 6: return read_req(v, t.depends_on, text_list);
    case 7: return read_req(v, t.status, as_text);
    case 8: return read_req(v, t.priority, as_text);
    case 9: return read_opt(v, t.agent_kind, as_text);
    case 10: return read_opt(v, t.place, as_text);
    case 11: return read_opt(v, t.branch, as_text);
    case 12: return read_req(v, t.tags, text_list);
    case 13: return read_opt(v, t.commit_sha, as_text);
    case 14:
      if (v.kind == Node::Kind::Null) t.result.reset();
      else t.result = zelk::json::to_json(v);
      return {};
    case 15: return read_opt(v, t.error_message, as_text);
    case 16: return read_opt(v, t.assignee, as_text);
    case 17: return read_opt(v, t.lease, lease_from_node);
    case 18: return read_opt(v, t.remote_id, as_text);
    case 19: return read_opt(v, t.board_task_id, as_text);
    case 20: return read_opt(v, t.external_source, as_text);
    case 21: return read_opt(v, t.external_id, as_text);
    case 22: return read_opt(v, t.crew_id, as_text);
    case 23: return read_req(v, t.created_at, as_i64);
    default: return read_req(v, t.updated_at, as_i64);
  }
}

Result<LoopTask> task_from_node(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(zelk::json::invalid_type(node, "struct LoopTask"));
  std::array<bool, kTaskKeys.size()> seen{};
  LoopTask task;
  for (const auto& [key, value] : node.members) {
    std::size_t i = 0;
    while (i < kTaskKeys.size() && kTaskKeys[i] != key) ++i;
    if (i == kTaskKeys.size()) continue;
    if (seen[i]) return std::unexpected(duplicate_field(key, value));
    seen[i] = true;
    if (auto r = read_task_field(i, value, task); !r) return std::unexpected(r.error());
  }
  // Required keys, reported in this order.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{23}, std::size_t{24}})
    if (!seen[i]) return std::unexpected(missing_field(kTaskKeys[i], node));
  return task;
}

}  // namespace

Result<LoopTask> read_task(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return task_from_node(*node);
}

Result<Lease> read_lease(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return lease_from_node(*node);
}

Json lease_to_json(const Lease& lease) {
  Json j = Json::object();
  j["holder"] = lease.holder;
  j["acquired_at"] = lease.acquired_at;
  j["expires_at"] = lease.expires_at;
  return j;
}

Json task_to_json(const LoopTask& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["title"] = t.title;
  j["input"] = t.input;
  j["acceptance_criteria"] = detail::opt_text(t.acceptance_criteria);
  j["task_kind"] = t.task_kind;
  j["parent_task_id"] = detail::opt_text(t.parent_task_id);
  j["depends_on"] = t.depends_on;
  j["status"] = t.status;
  j["priority"] = t.priority;
  j["agent_kind"] = detail::opt_text(t.agent_kind);
  j["place"] = detail::opt_text(t.place);
  j["branch"] = detail::opt_text(t.branch);
  j["tags"] = t.tags;
  j["commit_sha"] = detail::opt_text(t.commit_sha);
  j["result"] = t.result ? *t.result : Json(nullptr);
  j["error_message"] = detail::opt_text(t.error_message);
  j["assignee"] = detail::opt_text(t.assignee);
  j["lease"] = t.lease ? lease_to_json(*t.lease) : Json(nullptr);
  j["remote_id"] = detail::opt_text(t.remote_id);
  j["board_task_id"] = detail::opt_text(t.board_task_id);
  j["external_source"] = detail::opt_text(t.external_source);
  j["external_id"] = detail::opt_text(t.external_id);
  j["crew_id"] = detail::opt_text(t.crew_id);
  j["created_at"] = t.created_at;
  j["updated_at"] = t.updated_at;
  return j;
}

Result<std::string> task_file_text(const LoopTask& task) { return zelk::json::dump_pretty(task_to_json(task)); }

Result<std::string> lease_file_text(const Lease& lease) { return zelk::json::dump_pretty(lease_to_json(lease)); }

Result<std::string> task_reply_text(const LoopTask& task) { return zelk::json::dump(task_to_json(task)); }

Result<std::string> tasks_reply_text(const std::vector<LoopTask>& tasks) {
  Json arr = Json::array();
  for (const LoopTask& t : tasks) arr.push_back(task_to_json(t));
  return zelk::json::dump(arr);
}

}  // namespace zelk_loop
