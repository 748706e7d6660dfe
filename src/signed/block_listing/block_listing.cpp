/*
 * Turns the JSON block files of a repository into flat rows and prints them as JSON or as an
 * aligned table. list_blocks_structured gathers and sorts the paths, then parses, filters and
 * converts one file at a time; list_blocks_cli calls it and does only the output. A file that
 * cannot be read or parsed is skipped, whereas a directory that cannot be opened is an error.
 * Creation times not stored as strings go through rfc3339_of.
 */
#include "signed/block_listing/block_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk_blocks/ids.hpp"

namespace zelk::block_listing {
namespace {

namespace stdfs = std::filesystem;

// A missing path and a value that is not a string both give nullopt, so callers need not tell them
// apart.
std::optional<std::string> string_at(const Json& doc, const char* pointer) {
  const Json::json_pointer p(pointer);
  if (doc.contains(p) && doc.at(p).is_string()) return doc.at(p).get<std::string>();
  return std::nullopt;
}

// Characters of UTF-8 text (continuation bytes not counted).
std::size_t width_of(const std::string& text) {
  // Continuation bytes have 10 as their top two bits. "·" is the bytes C2 B7: C2 is counted and B7
  // is not, which gives a width of 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Text longer than the column is returned whole, so a long value pushes its row to the right
// rather than being cut.
std::string pad(const std::string& text, std::size_t width) {
  const std::size_t w = width_of(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

std::string cell(const Json& row, const char* key, const char* otherwise) {
  return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string(otherwise);
}

}  // namespace

std::optional<std::string> rfc3339_of(const Json& created_at) {
  auto ts = zelk_blocks::block::read_timestamp(json::from_json(created_at));
  if (!ts) return std::nullopt;
  // RFC 3339 has four digits for the year and no seconds in the offset, so such values cannot be
  // written without changing them.
  if (ts->year < 0 || ts->year > 9999 || ts->offset_seconds != 0) return std::nullopt;
  using namespace std::chrono;
  // The day of the year counts from 1, hence the minus one: day 60 of 2024 is 1 January plus 59
  // days, 29 February.
  const sys_days first = year{ts->year} / January / 1;
  const year_month_day date{first + days{ts->day_of_year - 1}};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), ts->hour,
                                ts->minute, ts->second);
  if (ts->nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros: 5000000 ns becomes "005000000" and, once the
    // trailing zeros are gone, ".005".
    std::string frac = fmt::format("{:09}", ts->nanosecond);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (ts->offset_hours == 0 && ts->offset_minutes == 0) {
    out += "Z";
  } else {
    // The sign may sit in the minutes alone: 0 hours and -30 minutes must give "-00:30". It is
    // written once, and both numbers follow as absolute values.
    const bool negative = ts->offset_hours < 0 || ts->offset_minutes < 0;
    out += fmt::format("{}{:02}:{:02}", negative ? '-' : '+', std::abs(ts->offset_hours), std::abs(ts->offset_minutes));
  }
  return out;
}

Result<Json> list_blocks_structured(const stdfs::path& base, const Filters& filters) {
  const stdfs::path dir = repo::Layout(base).blocks();
  std::error_code ec;
  // A missing directory is an empty listing here, not an error. list_blocks_cli tests for it
  // separately to print its own hint.
  if (!stdfs::exists(dir, ec) || ec) return Json::array();
  std::vector<stdfs::path> paths;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("read .zelk/blocks: " + ec.message());
  // If a step fails, the walk ends and the listing goes on with the paths found so far.
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") paths.push_back(it->path());
  }
  // Directory iteration has no defined order, so the sort is what makes the output repeatable.
  std::sort(paths.begin(), paths.end(),
            [](const stdfs::path& a, const stdfs::path& b) { return a.filename().string() < b.filename().string(); });

  Json rows = Json::array();
  for (const auto& path : paths) {
    auto text = fs::read_file(path);
    if (!text) continue;
    auto doc = json::parse(*text);
    if (!doc) continue;
    const auto body_human = string_at(*doc, "/payload/body/human_id");
    const auto on_behalf = string_at(*doc, "/provenance/on_behalf_of");
    const auto intent_type = string_at(*doc, "/payload/body/intent_type");
    // Either field may match, so a block is dropped only when both differ. A field that is absent
    // is nullopt and never equals a filter that is set.
    if (filters.human && body_human != filters.human && on_behalf != filters.human) continue;
    if (filters.intent_type && intent_type != filters.intent_type) continue;

    Json row = Json::object();
    // A file that parses but lacks these fields, even one that is not an object, still gets a row,
    // with "?" for id and kind, unless a filter drops it.
    row["id"] = doc->is_object() && doc->contains("id") && (*doc)["id"].is_string() ? (*doc)["id"] : Json("?");
    row["kind"] = string_at(*doc, "/kind/kind").value_or("?");
    // Strings are taken as they stand, without checking their form. A value that cannot be
    // converted stays null and shows as "?" in the table.
    Json created = nullptr;
    if (doc->is_object() && doc->contains("created_at")) {
      const Json& c = (*doc)["created_at"];
      if (c.is_string()) {
        created = c;
      } else if (auto text_form = rfc3339_of(c)) {
        created = *text_form;
      }
    }
    row["created_at"] = std::move(created);
    // True means only that the field is present; the signature is not verified here, nor is the
    // rekor entry below looked up.
    row["signature"] = doc->contains(Json::json_pointer("/provenance/signature/sig_b64"));
    row["rekor"] = doc->contains(Json::json_pointer("/attestations/rekor/uuid"));
    // on_behalf_of wins over the id in the body, so a row kept because its body matched the human
    // filter can show a different human_id.
    if (on_behalf) {
      row["human_id"] = *on_behalf;
    } else if (body_human) {
      row["human_id"] = *body_human;
    }
    if (intent_type) row["intent_type"] = *intent_type;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<void> list_blocks_cli(const stdfs::path& base, bool json, const Filters& filters,
                                                 std::ostream& out) {
  std::error_code ec;
  // In JSON mode the output stays a valid empty array, so a program reading it needs no special
  // case.
  if (!stdfs::exists(repo::Layout(base).blocks(), ec)) {
    out << (json ? "[]" : "(no .zelk/blocks directory yet \u2014 log an intent first)") << "\n";
    return {};
  }
  auto rows = list_blocks_structured(base, filters);
  if (!rows) return std::unexpected(rows.error());
  if (json) {
    out << json::dump_pretty(*rows) << "\n";
    return {};
  }
  if (rows->empty()) {
    if (filters.human && filters.intent_type) {
      out << "(no signed blocks match the human + intent_type filter combination)\n";
    } else if (filters.intent_type) {
      out << "(no signed blocks match that intent_type filter)\n";
    } else if (filters.human) {
      out << "(no signed blocks match that human filter)\n";
    } else {
      out << "(no signed blocks under .zelk/blocks)\n";
    }
    return {};
  }
  // These widths must match those in the row loop below: 36, 14, 32, 3, 5 and 12. The last column
  // is not padded.
  out << pad("id", 36) << "  " << pad("kind", 14) << "  " << pad("created_at", 32) << "  sig  rekor  "
      << pad("intent_type", 12) << "  human_id\n";
  // Both marks take several bytes in UTF-8 but count as one character in width_of, so the columns
  // after them stay aligned.
  const std::string dot = "\u00b7";
  const std::string tick = "\u2713";
  for (const Json& row : *rows) {
    const bool sig = row["signature"].is_boolean() && row["signature"].get<bool>();
    const bool rekor = row["rekor"].is_boolean() && row["rekor"].get<bool>();
    out << pad(cell(row, "id", "?"), 36) << "  " << pad(cell(row, "kind", "?"), 14) << "  "
        << pad(cell(row, "created_at", "?"), 32) << "  " << pad(sig ? tick : dot, 3) << "  "
        << pad(rekor ? tick : dot, 5) << "  " << pad(cell(row, "intent_type", dot.c_str()), 12) << "  "
        << cell(row, "human_id", dot.c_str()) << "\n";
  }
  out << "(" << rows->size() << " block" << (rows->size() == 1 ? "" : "s") << ")\n";
  return {};
}

}  // namespace zelk::block_listing
