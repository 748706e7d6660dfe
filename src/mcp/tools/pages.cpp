// zelk_pages_list and zelk_page_*: the board's pages, the markdown notes of
// `.zelk/notes/` in the main working tree that the desktop program shows.

#include <nlohmann/json.hpp>

#include "board/board.hpp"
#include "board/notes.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// Lists, reads and writes the board's markdown pages. Each handler turns the call's arguments into
// plain strings, finds the board root through pages_root, and passes both to one function of
// board/notes. A failure there comes back as an error result with that function's own message, a
// success as indented JSON text. The handlers unwrap required arguments without testing them, so
// the ArgCheck table of the tool's row has to have passed first; the rows at the end tie name,
// handler, checks and schema together.
Json pretty(const Json& value) { return text_result(json::dump_pretty(value)); }

// The one place where the root is worked out, from the caller's folder and the call's clock. The
// three handlers must share it: a write that resolved its root differently would leave a page that
// list and read do not find.
std::filesystem::path pages_root(const ToolCall& call) { return board::board_root(call.context.cwd, call.context.now()); }

}  // namespace

// Both filters stay optional all the way to list_notes, so a filter that was not sent arrives as
// none and not as an empty string.
Json tool_pages_list(const ToolCall& call) {
  auto scope = call.trimmed("scope");
  auto bucket = call.trimmed("bucket");
  auto pages = board::list_notes(pages_root(call), scope, bucket);
  if (!pages) return error_result(pages.error().message);
  Json o = Json::object();
  // The count has to be taken before the next line moves the list out of `pages`.
  o["count"] = pages->size();
  o["pages"] = Json(std::move(*pages));
  return pretty(o);
}

// The dereferences of scope and id rest on the nonblank checks in kPageReadArgs; without them a
// missing argument would dereference an empty optional.
Json tool_page_read(const ToolCall& call) {
  const std::string scope = *call.trimmed("scope");
  const std::string id = *call.trimmed("id");
  // Here a missing bucket and an empty one are the same thing, which suits the team scope, as it
  // has none.
  const std::string bucket = call.trimmed("bucket").value_or("");
  auto page = board::read_note(pages_root(call), scope, bucket, id);
  if (!page) return error_result(page.error().message);
  // read_note answers in two layers: the outer one holds an error, the inner one is empty when the
  // lookup worked but found no page. Both end as error results, but only this one needs its own
  // text. The double dereference below is valid only after both tests.
  if (!*page) return error_result("No page '" + id + "' in scope '" + scope + "'.");
  return pretty(**page);
}

// Fills one NoteWrite and hands it over. Whether a page is created or updated hangs on `id`, which
// is therefore passed on as an optional and not defaulted to a string as the bucket is.
Json tool_page_write(const ToolCall& call) {
  board::NoteWrite w;
  w.scope = *call.trimmed("scope");
  // The body is taken as sent, since trimming could change the markdown at its ends; an empty
  // string is a valid body.
  w.body = *call.text("body");
  w.bucket = call.trimmed("bucket").value_or("");
  w.id = call.trimmed("id");
  w.title = call.trimmed("title");
  w.visibility = call.trimmed("visibility");
  // Without a tags array `w.tags` stays unset, while an empty array sets it to an empty list, so
  // write_note can tell "not mentioned" from "no tags". Elements that are not strings are dropped
  // without an error: ["a", 3, "b"] gives a and b.
  if (const Json* tags = call.value("tags"); tags && tags->is_array()) {
    w.tags.emplace();
    for (const Json& t : *tags)
      if (t.is_string()) w.tags->push_back(t.get<std::string>());
  }
  // The author comes from the server's knowledge of its caller; the tool has no argument for it.
  w.author = call.server.caller_agent_id();
  auto written = board::write_note(pages_root(call), w, call.context.now());
  if (!written) return error_result(written.error().message);
  return pretty(*written);
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kPagesListArgs[] = {
    {"scope", K::text},
    {"bucket", K::text},
};

// The raw string needs its `json` delimiter: a plain one would end at the first `)"` inside the
// text. No service is named because the handler never falls back to tool_pending.
const ToolDef pages_list{
    .name = "zelk_pages_list",
    .run = tool_pages_list,
    .args = kPagesListArgs,
    .entry = R"json({
  "description": "List pages from the shared Zelk Pages wiki (the team's\" followed by a short comparison adjective whose wording is the implementer's, then \"markdown docs under .zelk/notes/, the same ones the desktop app's Pages surface shows). Returns summaries — id, scope, bucket, title, visibility, tags — newest-updated first. Scopes: team (shared), channel (per channel), member (per person).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "scope": {
        "type": "string",
        "description": "Filter to one scope: team | channel | member. Omit to list all."
      },
      "bucket": {
        "type": "string",
        "description": "For channel/member scope, narrow to one channel handle / member."
      }
    }
  },
  "annotations": {
    "title": "List Pages",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// Scope and id carry a message because the handler cannot do without them; bucket has none and may
// be left out.
constexpr ArgCheck kPageReadArgs[] = {
    {"scope", K::nonblank, "`scope` is required."},
    {"id", K::nonblank, "`id` is required."},
    {"bucket", K::text},
};

const ToolDef page_read{
    .name = "zelk_page_read",
    .run = tool_page_read,
    .args = kPageReadArgs,
    .entry = R"json({
  "description": "Read one page from the Zelk Pages wiki in full — its frontmatter (title, tags, visibility), the markdown body, and the raw on-disk text. Identify it by scope + id (+ bucket for channel/member scope).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "scope": {
        "type": "string",
        "description": "team | channel | member."
      },
      "id": {
        "type": "string",
        "description": "Page id (the file stem, e.g. 'note_…')."
      },
      "bucket": {
        "type": "string",
        "description": "Channel handle / member, for channel|member scope. Empty for team."
      }
    },
    "required": [
      "scope",
      "id"
    ]
  },
  "annotations": {
    "title": "Read Page",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The body is checked as text and not as nonblank, so that a page can be written empty.
constexpr ArgCheck kPageWriteArgs[] = {
    {"scope", K::nonblank, "`scope` is required."},
    {"body", K::text, "`body` is required."},
    {"bucket", K::text},
    {"id", K::text},
    {"title", K::text},
    {"tags", K::array},
    {"visibility", K::text},
};

// Not marked idempotent: repeating a call that has no id creates another page each time.
const ToolDef page_write{
    .name = "zelk_page_write",
    .run = tool_page_write,
    .args = kPageWriteArgs,
    .entry = R"json({
  "description": "Create or update a page in the shared Zelk Pages wiki. Omit id to create a new page (a fresh id is returned); pass an existing id to update it in place (created_at and untouched frontmatter keys are preserved). Writes land in the same files the desktop app renders, so the team sees the doc immediately. Body is markdown.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "scope": {
        "type": "string",
        "description": "team | channel | member."
      },
      "bucket": {
        "type": "string",
        "description": "Channel handle / member, for channel|member scope. Empty/omit for team."
      },
      "id": {
        "type": "string",
        "description": "Existing page id to update. Omit to create a new page."
      },
      "title": {
        "type": "string",
        "description": "Page title (frontmatter)."
      },
      "body": {
        "type": "string",
        "description": "Markdown body of the page."
      },
      "tags": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "description": "Optional tags."
      },
      "visibility": {
        "type": "string",
        "description": "private | shared. Defaults: member→private, else shared."
      }
    },
    "required": [
      "scope",
      "body"
    ]
  },
  "annotations": {
    "title": "Write Page",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
