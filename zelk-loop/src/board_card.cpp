// Board cards: the card record and file, the card directory scan, and the
// conversions between cards and board rows.

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/repo.hpp"
#include "zelk/time.hpp"
#include "zelk_loop/board_card.hpp"

namespace zelk_loop {

using zelk::json::Node;
using detail::opt_text;

namespace {

// Keeps each card as one JSON file in the repository's board tasks directory and turns cards into
// board rows and back. One table of fields drives both reading and writing a card, and members
// outside that table travel along in `extra`. A directory scan passes over files it cannot use,
// while writing or removing a single card reports its error. A row holds less than a card, so
// turning one back into a card also takes the stored card, which supplies what the row cannot
// carry. The caller passes in `now`, which stands in wherever a time cannot be shown or read.
stdfs::path tasks_dir(const stdfs::path& repo_root) { return zelk::repo::Layout(repo_root).board_tasks(); }

// Only a whole "." or ".." is refused, so "a..b" passes. The explicit length 3 keeps the NUL in
// the searched set; without it the literal would end before that byte.
bool is_plain_component(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace json = zelk::json;
using json::Need;

// Items are kept as whole JSON values of any shape, so card comments keep members this code does
// not know. Whoever reads them must check types, as `card_comment_rows` does.
Result<std::vector<Json>> json_list(const Node& v) {
  if (v.kind != Node::Kind::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<Json> out;
  out.reserve(v.items.size());
  for (const Node& item : v.items) out.push_back(json::to_json(item));
  return out;
}

// The card record: id, title, created_at and updated_at must be present;
// members it does not name are kept in `extra`.
const json::Record<Card>& card_record() {
  // Built once, on the first call, and then shared by `read_card` and `card_file_text`. A field
  // added here is both read and written, and its key no longer lands in `extra`.
  static const json::Record<Card> record{
      {.type_name = "struct Card"},
      {
          json::field("id", &Card::id, json::as_text, Need::required),
          json::field("title", &Card::title, json::as_text, Need::required),
          json::field("body", &Card::body, json::as_text),
          json::field("status", &Card::status, json::as_text),
          json::field("priority", &Card::priority, json::as_text),
          json::field("author", &Card::author, json::as_text),
          json::nullable("assignee", &Card::assignee, json::as_text),
          json::nullable("claimed_by", &Card::claimed_by, json::as_text),
          json::field("labels", &Card::labels, json::text_list),
          json::field("created_at", &Card::created_at, json::as_i64, Need::required),
          json::field("updated_at", &Card::updated_at, json::as_i64, Need::required),
          json::field("comments", &Card::comments, json_list),
          json::nullable("linked_pr", &Card::linked_pr, json::as_text),
          json::nullable("linked_branch", &Card::linked_branch, json::as_text),
          json::field("sequence_id", &Card::sequence_id, json::as_u64),
      }};
  return record;
}

// RFC 3339 text in UTC with whole seconds and "+00:00", for any instant of
// the years 1 to 9999; other instants are shown as `now`.
std::string format_seconds(std::int64_t seconds, std::int64_t now) {
  if (auto text = zelk::time::format_rfc3339_seconds(seconds)) return std::move(*text);
  // Gives an empty string when `now` cannot be formatted either.
  return zelk::time::format_rfc3339_seconds(now).value_or(std::string());
}

// The pointer refers into `row` and holds only while the row is alive and unchanged. A key whose
// value is null still gives a pointer, so callers test the type as well.
const Json* member(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& row, std::string_view key) {
  const Json* v = member(row, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::int64_t time_member(const Json& row, std::string_view key, std::int64_t now) {
  auto text = text_member(row, key);
  return text ? rfc3339_to_unix(*text, now) : now;
}

std::string status_from_state_id(const Json& row) {
  auto state = text_member(row, "state_id");
  if (!state) return "open";
  if (*state == "completed") return "done";
  if (*state == "started") return "in_progress";
  if (*state == "blocked") return "blocked";
  if (*state == "cancelled") return "cancelled";
  return "open";
}

}  // namespace

// Tests the prefix only, so "T-" alone passes and so does "T-a/b"; `card_path` is what refuses
// separators.
bool is_card_id(std::string_view id) { return id.size() >= 2 && id.starts_with("T-"); }

Result<stdfs::path> card_path(const stdfs::path& repo_root, std::string_view id) {
  // The id is checked before it is joined to the directory, so the resulting path always names an
  // entry directly inside it.
  if (!is_plain_component(id))
    return zelk::fail(fmt::format("invalid card id `{}`: not a single file name", id), zelk::Reason::invalid_input);
  return tasks_dir(repo_root) / (std::string(id) + ".json");
}

Result<Card> read_card(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  Card card;
  auto read = card_record().read_into(*node, card, [&](const std::string& key, const Node& value) {
    card.extra.insert_or_assign(key, json::to_json(value));  // a repeated unknown key: the last counts
  });
  if (!read) return std::unexpected(read.error());
  return card;
}

Result<std::string> card_file_text(const Card& c) {
  Json j = card_record().write(c);
  for (const auto& [key, value] : c.extra) {
    // A named key always comes from its field; it is never written twice.
    if (card_record().knows(key)) continue;
    j[key] = value;
  }
  return zelk::json::dump_pretty(j);
}

std::vector<Card> read_cards(const stdfs::path& repo_root) {
  std::vector<std::string> names;
  const stdfs::path dir = tasks_dir(repo_root);
  std::error_code ec;
  // The error_code forms do not throw on file-system errors: a missing directory lists as no
  // cards, and an error midway keeps the names found so far.
  stdfs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!zelk::json::is_valid_utf8(name)) continue;
    // A name such as "T-1.tmp.7.json" has the right start and end but is still left out because of
    // its ".tmp." part.
    if (name.starts_with("T-") && name.ends_with(".json") && name.find(".tmp.") == std::string::npos)
      names.push_back(std::move(name));
  }
  // Directory order is unspecified, so sorting makes the result repeatable. The order is by bytes,
  // not by number: "T-10.json" comes before "T-2.json".
  std::sort(names.begin(), names.end());
  std::vector<Card> cards;
  for (const std::string& name : names) {
    auto text = zelk::fs::read_file(dir / name);
    if (!text) continue;
    auto card = read_card(*text);
    // A card whose id could not name its own file could never be written or
    // removed again, so it is no card.
    if (!card || !is_plain_component(card->id)) continue;
    cards.push_back(std::move(*card));
  }
  return cards;
}

Result<void> write_card(const stdfs::path& repo_root, const Card& card) {
  auto path = card_path(repo_root, card.id);
  if (!path) return std::unexpected(path.error());
  const stdfs::path dir = tasks_dir(repo_root);
  if (auto made = zelk::fs::create_directories(dir); !made)
    return zelk::fail(fmt::format("mkdir {}: {}", dir.string(), made.error().message), zelk::Reason::io);
  // The text is complete before the file is opened for writing, so a card that cannot be encoded
  // leaves the stored file as it was.
  auto text = card_file_text(card);
  if (!text) return zelk::fail(fmt::format("encode {}: {}", card.id, text.error().message), zelk::Reason::invalid_data);
  auto written = zelk::fs::write_bytes(*path, *text, zelk::fs::WriteOptions{.mode = std::nullopt, .create_dirs = false});
  if (!written) return zelk::fail(fmt::format("write {}: {}", path->string(), written.error().message), zelk::Reason::io);
  return {};
}

Result<void> remove_card(const stdfs::path& repo_root, std::string_view id) {
  auto path = card_path(repo_root, id);
  if (!path) return std::unexpected(path.error());
  // The card is removed without following a link on the way, so a planted
  // link never gets a file outside the repository deleted.
  if (auto removed = zelk::fs::remove_file(*path); !removed)
    return zelk::fail(fmt::format("remove card {}: {}", id, removed.error().message), zelk::Reason::io);
  return {};
}

std::string card_status_to_state_id(std::string_view status) {
  if (status == "done") return "completed";
  if (status == "blocked") return "blocked";
  if (status == "canceled" || status == "cancelled") return "cancelled";
  if (status == "in_progress") return "started";
  return "unstarted";
}

Json card_to_row(const Card& c, std::int64_t now) {
  Json row = Json::object();
  row["id"] = c.id;
  row["sequence_id"] = c.sequence_id;
  row["title"] = c.title;
  row["description"] = c.body;
  row["status"] = c.status == "done" ? "done" : c.status == "in_progress" ? "in_progress" : "todo";
  row["state_id"] = card_status_to_state_id(c.status);
  row["priority"] = c.priority.empty() ? std::string("medium") : c.priority == "critical" ? "urgent" : c.priority;
  row["assignee"] = opt_text(c.assignee);
  row["assignee_ids"] = Json::array();
  if (c.assignee) row["assignee_ids"].push_back(*c.assignee);
  row["agent_assignee"] = opt_text(c.claimed_by);
  row["reporter"] = c.author.empty() ? Json(nullptr) : Json(c.author);
  row["labels"] = c.labels;
  // A link that `pr_row` does not recognise shows as null in the row; `row_into_card` makes up for
  // that by keeping the stored link.
  std::optional<Json> pr = c.linked_pr ? pr_row(*c.linked_pr) : std::nullopt;
  row["linked_pr"] = pr ? *pr : Json(nullptr);
  row["created_at"] = format_seconds(c.created_at, now);
  row["updated_at"] = format_seconds(c.updated_at, now);
  return row;
}

// Starts from an empty card, so a field not taken from `existing` is reset when the row lacks it:
// a row without labels or an agent clears them. A row without a text id gives an empty id, which
// `card_path` refuses.
Card row_into_card(const Json& row, const std::optional<Card>& existing, std::int64_t now) {
  Card c;
  c.id = text_member(row, "id").value_or("");

  const Json* seq = member(row, "sequence_id");
  // JSON integers are stored as signed or unsigned, and the signed test is also true for unsigned
  // ones, hence two branches. Only a positive integer counts: 0, -3, 2.5 or "7" falls back to the
  // stored number, or to 0 without a stored card.
  if (seq && seq->is_number_unsigned() && seq->get<std::uint64_t>() > 0) c.sequence_id = seq->get<std::uint64_t>();
  else if (seq && seq->is_number_integer() && !seq->is_number_unsigned() && seq->get<std::int64_t>() > 0)
    c.sequence_id = static_cast<std::uint64_t>(seq->get<std::int64_t>());
  else c.sequence_id = existing ? existing->sequence_id : 0;

  c.title = text_member(row, "title").value_or("");
  c.body = text_member(row, "description").value_or("");
  c.status = status_from_state_id(row);

  auto priority = text_member(row, "priority");
  if (!priority || priority->empty()) c.priority = "medium";
  else if (*priority == "urgent") c.priority = "critical";
  else c.priority = *priority;

  // An empty or missing "assignee" falls back to the first of "assignee_ids"; further ids are
  // dropped, as a card holds one assignee.
  if (auto a = text_member(row, "assignee"); a && !a->empty()) {
    c.assignee = *a;
  } else if (const Json* ids = member(row, "assignee_ids"); ids && ids->is_array() && !ids->empty() &&
                                                              (*ids)[0].is_string()) {
    c.assignee = (*ids)[0].get<std::string>();
  }

  if (auto agent = text_member(row, "agent_assignee"); agent && !agent->empty()) c.claimed_by = *agent;

  // The stored author wins over the row's "reporter", so editing a row cannot change who wrote the
  // card.
  if (existing && !existing->author.empty()) {
    c.author = existing->author;
  } else if (auto reporter = text_member(row, "reporter"); reporter && !reporter->empty()) {
    c.author = *reporter;
  }

  if (const Json* labels = member(row, "labels"); labels && labels->is_array())
    for (const Json& l : *labels)
      if (l.is_string()) c.labels.push_back(l.get<std::string>());

  const Json* pr = member(row, "linked_pr");
  // A null link does not clear the stored one, since `card_to_row` also writes null for links it
  // cannot break down.
  if (pr && pr->is_object() && text_member(*pr, "url")) c.linked_pr = text_member(*pr, "url");
  else if (existing) c.linked_pr = existing->linked_pr;

  c.created_at = time_member(row, "created_at", now);
  c.updated_at = time_member(row, "updated_at", now);

  if (existing) {
    c.comments = existing->comments;
    c.linked_branch = existing->linked_branch;
    c.extra = existing->extra;
  }
  return c;
}

std::vector<Json> card_comment_rows(const Card& card, std::int64_t now) {
  std::vector<Json> rows;
  for (std::size_t i = 0; i < card.comments.size(); ++i) {
    const Json& comment = card.comments[i];
    auto author = text_member(comment, "author");
    auto body = text_member(comment, "body");
    std::int64_t at = card.updated_at;
    if (const Json* a = member(comment, "at")) {
      if (a->is_number_unsigned()) {
        // A larger value would turn negative in the cast, so it is passed over and the comment
        // keeps the card's `updated_at`, as it does when "at" is missing or no integer.
        if (a->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          at = static_cast<std::int64_t>(a->get<std::uint64_t>());
      } else if (a->is_number_integer()) {
        at = a->get<std::int64_t>();
      }
    }
    std::string when = format_seconds(at, now);
    Json row = Json::object();
    // The id is built from the position in the list, "cmt_card_T-7_0" for the first, so removing a
    // comment shifts the ids of those after it.
    row["id"] = fmt::format("cmt_card_{}_{}", card.id, i);
    row["task_id"] = card.id;
    row["parent_comment_id"] = nullptr;
    row["author_handle"] = author.value_or("unknown");
    row["body"] = body.value_or("");
    row["created_at"] = when;
    row["updated_at"] = when;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<Json> pr_row(std::string_view url) {
  std::string_view rest;
  for (std::string_view prefix : {std::string_view("https://github.com/"), std::string_view("http://github.com/")}) {
    if (url.starts_with(prefix)) {
      rest = url.substr(prefix.size());
      break;
    }
  }
  // A null data pointer means no prefix matched. An address that ends right after the prefix gives
  // an empty but non-null view and fails at the "/pull/" search instead.
  if (rest.data() == nullptr) return std::nullopt;
  auto pull = rest.find("/pull/");
  if (pull == std::string_view::npos) return std::nullopt;
  std::string_view repo = rest.substr(0, pull);
  if (std::count(repo.begin(), repo.end(), '/') != 1) return std::nullopt;
  std::string_view number = rest.substr(pull + 6);
  number = number.substr(0, std::min(number.find_first_of("/?#"), number.size()));
  // `from_chars` accepts no plus sign, so one is dropped first; "++5" still fails.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  // The number must use up the whole text, so "12a" is refused, as is one too large for 64 bits.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  Json row = Json::object();
  row["repo"] = std::string(repo);
  row["number"] = n;
  row["url"] = std::string(url);
  return row;
}

std::int64_t rfc3339_to_unix(std::string_view text, std::int64_t now) {
  return zelk::time::parse_rfc3339_seconds(text).value_or(now);
}

}  // namespace zelk_loop
