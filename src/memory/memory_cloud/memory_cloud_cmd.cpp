// The `zelk memory-cloud` body.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "config/config.hpp"
#include "memory/memory_cloud/memory_cloud.hpp"
#include "zelk/text.hpp"
#include "zelk_blockstore/recall_narrate.hpp"

namespace zelk::memory::memory_cloud {

namespace cr = cloud_request;

namespace {

// Falls back when v is not an object, the key is missing or its value is not a string, so a reply
// of any shape can be read without throwing.
std::string text_or(const Json& v, const char* key, std::string fallback) {
  if (!v.is_object()) return fallback;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string cell(const Json& row, const char* key, const char* fallback, std::size_t width) {
  return printable(zelk_blockstore::recall_narrate::truncate(text_or(row, key, fallback), width));
}

// Pads to `width` characters (not bytes).
std::string pad(const std::string& s, std::size_t width) {
  // Counting bytes would see "é" as two and pad it one space short. Text that is already wide
  // enough is returned uncut.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); i = text::utf8_next(s, i)) ++chars;
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

// Takes the rows from entries or, failing that, from memory, whichever is an array. The text is
// gathered in block and written once at the end.
void print_list(const Json& reply, std::ostream& out) {
  std::int64_t total = 0;
  if (reply.is_object())
    if (auto t = json::int64_of(reply.value("total", Json()))) total = *t;
  const Json* rows = nullptr;
  if (reply.is_object()) {
    if (reply.contains("entries") && reply["entries"].is_array()) rows = &reply["entries"];
    else if (reply.contains("memory") && reply["memory"].is_array()) rows = &reply["memory"];
  }
  std::string block;
  // A null rows means that neither key held an array; an empty array is a valid reply and is
  // reported as having no entries.
  if (!rows) {
    block = fmt::format("Cloud project memory — total={}\n  (malformed response — missing 'entries' / 'memory' field)\n", total);
  } else {
    block = fmt::format("Cloud project memory — total={} returned={}\n", total, rows->size());
    if (rows->empty()) {
      block += "  (no entries)\n";
    } else {
      // The pad widths match the cell widths used for the rows below, so change them together. The
      // last column ends the line and needs no padding.
      auto line = [](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        return fmt::format("  {}  {}  {}  {}\n", pad(a, 24), pad(b, 12), pad(c, 22), d);
      };
      block += line("created_at", "kind", "title", "body");
      for (const auto& row : *rows)
        block += line(cell(row, "created_at", "?", 24), cell(row, "kind", "-", 12), cell(row, "title", "-", 22),
                      cell(row, "body", "-", 60));
    }
  }
  out << block << '\n';
}

}  // namespace

// Credentials and client are prepared before the action is examined, so all three actions share
// them. Retract is the last case and is reached only after List and Push have been ruled out.
Result<void> run_memory_cloud(const MemoryCloudAction& action, const MemoryStore& store, std::ostream& out) {
  const repo::Context& ctx = store.context();
  const auto config = config::ConfigDerudur::load(ctx);
  cr::CloudCreds creds;
  ZELK_TAKE(creds, cr::recall_cloud_creds(ctx, config));
  const auto client = cloud_endpoint::cloud_http_client(config, ctx);
  // Trailing slashes come off because the paths appended below start with one.
  std::string base = creds.base;
  while (base.ends_with('/')) base.pop_back();

  if (const auto* list = std::get_if<List>(&action)) {
    std::string url = base + "/api/v2/memory";
    char sep = '?';
    cr::recall_push_i64(url, sep, "page", list->page);
    cr::recall_push_i64(url, sep, "limit", list->limit);
    Json reply;
    ZELK_TAKE(reply, cr::recall_get(client, url, creds.token));
    if (list->json) out << cr::reply_json_text(reply) << '\n';
    else print_list(reply, out);
    return {};
  }

  if (const auto* push = std::get_if<Push>(&action)) {
    Json extra = Json::object();
    if (push->title) extra["title"] = *push->title;
    if (push->kind) extra["kind"] = *push->kind;
    if (push->repo_full_name) extra["repo_full_name"] = *push->repo_full_name;
    std::optional<std::string> id;
    // A blank id counts as not given, so the push can still fall through to the body text.
    if (push->entry_id && !text::trim(*push->entry_id).empty()) id = std::string(text::trim(*push->entry_id));
    Json body;
    // The entry id wins when both are given, and the body text is then ignored. The entry is
    // looked up locally, so an unknown id fails before anything is posted.
    if (id) {
      auto found = store.find_entry(*id);
      if (!found)
        return fail(fmt::format("no memory entry `{}` in this repo. `zelk memory search <text>` lists what is stored.", *id));
      body = memory_push_body_from_entry(found->section, found->entry, extra);
    } else if (push->body && !text::trim(*push->body).empty()) {
      body = build_memory_push_body(text::trim(*push->body), extra);
    } else {
      return fail("pass --entry-id to share a stored memory entry, or --body for a free-text note");
    }
    Json reply;
    ZELK_TAKE(reply, cr::recall_post(client, base + "/api/v2/memory", creds.token, body));
    // A reply without a signature text counts as "unsigned"; the same value goes into the local
    // mark and the printed line.
    const std::string signature = text_or(reply, "signature", "unsigned");
    // The cloud holds the entry now; a local mark that fails only loses the badge.
    if (id) (void)store.mark_shared(*id, signature);
    if (push->json) {
      out << cr::reply_json_text(reply) << '\n';
    } else {
      // Only an explicit created: false means an update; a reply that lacks the field is shown as
      // new.
      const bool updated = reply.is_object() && reply.contains("created") && reply["created"] == Json(false);
      out << fmt::format("✓ memory-cloud push {} id={} ({}, signature {})\n", printable(text_or(reply, "status", "ok")),
                         printable(text_or(reply, "id", "?")), updated ? "updated in place" : "new", printable(signature));
    }
    return {};
  }

  // The other two alternatives have already returned, so this get cannot throw.
  const auto& retract = std::get<Retract>(action);
  const std::string id(text::trim(retract.entry_id));
  if (id.empty()) return fail("name the entry to withdraw: --entry-id mem-…");
  // The id becomes part of the request path, where a slash or question mark would change which
  // address is called. The unsigned char matters too, since isalnum is undefined for negative
  // values.
  for (unsigned char c : id)
    if (!(std::isalnum(c) || c == '-' || c == '_'))
      return fail(fmt::format(
          "`{}` is not a memory entry id. `zelk memory search <text>` prints them; they look like `mem-1a2b3c4d`.", id));
  Json reply;
  ZELK_TAKE(reply, cr::recall_post(client, base + "/api/v2/memory/" + id + "/retract", creds.token, Json::object()));
  // Changes only the wording of the message: the local mark is cleared in both cases, which brings
  // it in line with the cloud if an earlier attempt to clear it failed.
  const bool already = text_or(reply, "status", "") == "already_retracted";
  (void)store.mark_unshared(id);
  if (retract.json) out << cr::reply_json_text(reply) << '\n';
  else if (already) out << fmt::format("✓ `{}` was already withdrawn — your team cannot read it through Zelk.\n", id);
  else
    out << fmt::format("✓ withdrew `{}`. Your team can no longer read it through Zelk.\n"
                       "  A copy someone already pulled onto their own machine is not reached.\n",
                       id);
  return {};
}

}  // namespace zelk::memory::memory_cloud
