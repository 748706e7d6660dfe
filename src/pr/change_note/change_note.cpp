// Change notes from the intent-versus-actual nodes and the impact analysis.

#include "pr/change_note/change_note.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "intent/intent_vs_actual/intent_vs_actual.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"

namespace zelk::change_note {
namespace {

// Writes a one-line note for each file whose top-level symbols a commit changed, and renders the
// result as JSON or text. run groups the symbols by file, gets callers and features from the
// impact analysis, fills a FileChangeNote and only then calls compose_note, which reads those
// fields. Symbol kinds become everyday nouns through kNouns, and kNounOrder sets the order in
// which a note lists them. A noun missing from kNounOrder would be dropped from the notes without
// a message. Files without such symbols are only listed by name.
constexpr std::string_view kNounOrder[] = {"function", "class", "struct",    "impl block", "trait", "interface",
                                           "enum",     "type",  "constant", "module",     "symbol"};

struct NounRow {
  std::string_view noun;
  std::vector<std::string_view> kinds;
};
// Maps syntax-node kinds to the nouns used in notes. Each noun here must also stand in kNounOrder,
// since group_by_noun walks that list to build its result.
const NounRow kNouns[] = {
    {"function",
     {"method", "function_item", "arrow_function", "singleton_method", "method_definition", "generator_function",
      "method_declaration", "function_definition", "function_expression", "function_declaration", "constructor_declaration",
      "generator_function_declaration"}},
    {"class", {"class", "class_specifier", "class_definition", "class_declaration"}},
    {"struct", {"struct_item", "struct_specifier", "struct_declaration"}},
    {"impl block", {"impl_item"}},
    {"trait", {"trait_item"}},
    {"interface", {"interface_declaration"}},
    {"enum", {"enum_item", "enum_declaration"}},
    {"type", {"type_item", "type_declaration", "type_alias_declaration"}},
    {"constant", {"variable_declarator", "lexical_declaration"}},
    {"module", {"module", "object_declaration", "namespace_declaration"}},
};

Json symbol_json(const ChangedSymbol& s) {
  Json o = Json::object();
  o["identifier"] = s.identifier;
  o["kind"] = s.kind;
  o["change"] = s.change;
  // Optional fields that are not set are left out of the object, not written as null.
  if (s.signature) o["signature"] = *s.signature;
  if (s.start_line) o["start_line"] = *s.start_line;
  if (s.end_line) o["end_line"] = *s.end_line;
  if (s.rationale) o["rationale"] = *s.rationale;
  return o;
}

}  // namespace

std::string_view noun_key(std::string_view kind) {
  for (const auto& row : kNouns)
    for (auto k : row.kinds)
      if (k == kind) return row.noun;
  // Unknown kinds still get a noun, and "symbol" closes kNounOrder, so they are listed last.
  return "symbol";
}

std::string pluralize_noun(std::string_view noun, std::size_t count) {
  if (count == 1) return fmt::format("1 {}", noun);
  // Only "class" takes "es", giving "2 classes". A count of zero takes the plural as well.
  return fmt::format("{} {}{}", count, noun, noun == "class" ? "es" : "s");
}

std::string join_human(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items[0];
  std::string out;
  // Stops one short of the end, because the last item is joined with "and": a, b, c gives "a, b
  // and c".
  for (std::size_t i = 0; i + 1 < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
  return out + " and " + items.back();
}

std::string join_names(const std::vector<std::string>& names) {
  if (names.size() <= 3) return join_human(names);
  // Five names a to e give "a, b, c +2 more".
  return fmt::format("{}, {}, {} +{} more", names[0], names[1], names[2], names.size() - 3);
}

std::vector<std::pair<std::string, std::vector<std::string>>> group_by_noun(const std::vector<ChangedSymbol>& symbols) {
  // The map sorts its nouns alphabetically, so the second pass over kNounOrder is what restores
  // the intended order. Within a noun the identifiers keep their input order, repeats included.
  // The keys are views of string literals and therefore stay valid.
  std::map<std::string_view, std::vector<std::string>> by;
  for (const auto& s : symbols) by[noun_key(s.kind)].push_back(s.identifier);
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (auto noun : kNounOrder)
    if (auto it = by.find(noun); it != by.end()) out.emplace_back(std::string(noun), std::move(it->second));
  return out;
}

std::string compose_note(const FileChangeNote& file) {
  // True when at least one symbol was not newly added. It decides whether a note without other
  // findings admits that the dependents are unknown.
  const bool settled = std::any_of(file.symbols.begin(), file.symbols.end(), [](const auto& s) { return s.change != "added"; });
  bool added = false, deleted = false, other = false;
  for (const auto& s : file.symbols) (s.change == "added" ? added : s.change == "deleted" ? deleted : other) = true;
  // Counts the different sorts of change, not the symbols. One added and one deleted symbol make
  // 2, so the verb is "Reworks"; three added ones make 1 and give "Adds". Any change word besides
  // "added" and "deleted" falls under other.
  int kinds = int(added) + int(deleted) + int(other);
  std::string verb = kinds > 1 ? "Reworks" : added ? "Adds" : deleted ? "Removes" : "Updates";
  std::string first;
  if (file.symbols.size() == 1) {
    first = fmt::format("{} {} {}", verb, noun_key(file.symbols[0].kind), file.symbols[0].identifier);
  } else {
    std::vector<std::string> parts;
    for (const auto& [noun, ids] : group_by_noun(file.symbols)) {
      std::string part = pluralize_noun(noun, ids.size());
      // Names appear only while the whole file has fewer than seven symbols. Six functions a to f
      // read "6 functions (a, b, c +3 more)", seven just "7 functions".
      if (file.symbols.size() < 7) part += fmt::format(" ({})", join_names(ids));
      parts.push_back(std::move(part));
    }
    first = verb + " " + join_human(parts);
  }
  std::string second;
  // The first case that applies wins: named features, then a count of dependents, then the leaf
  // remark, then the admission that nothing was determined. A file with only new symbols and no
  // features, dependents or leaf mark gets no second half.
  if (!file.features.empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < file.features.size() && i < 2; ++i) names.push_back(file.features[i].name);
    second = "affects " + join_human(names);
    // Two features are named at most, so three of them read "affects A and B, +1 more".
    if (file.features.size() > 2) second += fmt::format(", +{} more", file.features.size() - 2);
  } else if (file.dependent_count > 0) {
    second = fmt::format("{} dependent{} to re-check", file.dependent_count, file.dependent_count == 1 ? "" : "s");
  } else if (file.leaf) {
    second = "nothing else calls it";
  } else if (settled) {
    second = "dependents not determined";
  }
  return second.empty() ? first : first + " · " + second;
}

Json ChangeNoteReport::to_json() const {
  Json o = Json::object();
  o["commit_sha"] = commit_sha;
  o["commit_short"] = commit_short;
  o["commit_message"] = commit_message;
  o["commit_time"] = commit_time;
  o["author"] = author;
  Json list = Json::array();
  for (const auto& f : files) {
    Json one = Json::object();
    one["file"] = f.file;
    // The note is copied as stored, not composed here, so it must have been filled in before.
    one["note"] = f.note;
    Json symbols = Json::array();
    for (const auto& s : f.symbols) symbols.push_back(symbol_json(s));
    one["symbols"] = std::move(symbols);
    Json callers = Json::array();
    for (const auto& c : f.direct_callers) callers.push_back(impact::to_json(c));
    one["direct_callers"] = std::move(callers);
    one["dependent_count"] = f.dependent_count;
    Json features = Json::array();
    for (const auto& x : f.features) features.push_back(impact::to_json(x));
    one["features"] = std::move(features);
    one["leaf"] = f.leaf;
    one["truncated"] = f.truncated;
    list.push_back(std::move(one));
  }
  o["files"] = std::move(list);
  o["other_files"] = other_files;
  o["graph_source"] = graph_source;
  return o;
}

// Only a failed intent analysis is returned as an error. Files come out in path order, because the
// groups are kept in a sorted map.
Result<ChangeNoteReport> run(const repo::Context& ctx, std::string_view revision) {
  auto analysis = intent_vs_actual::run(ctx.cwd, revision);
  if (!analysis) return std::unexpected(analysis.error());
  std::map<std::string, std::vector<ChangedSymbol>> groups;
  for (const auto& n : analysis->nodes) {
    // Nested nodes and nodes without a file are passed over. A changed file that has no other
    // nodes gets no group and ends up in other_files.
    if (!n.top_level || !n.file) continue;
    groups[*n.file].push_back({n.identifier, n.kind, n.change, n.signature, n.start_line, n.end_line, n.rationale});
  }
  ChangeNoteReport report;
  report.commit_sha = analysis->commit_sha;
  report.commit_short = analysis->commit_short;
  report.commit_message = analysis->commit_message;
  report.commit_time = analysis->commit_time;
  report.author = analysis->author;
  for (const auto& f : analysis->changed_files)
    if (!groups.contains(f)) report.other_files.push_back(f);
  std::vector<std::pair<std::string, std::vector<std::string>>> changes;
  for (const auto& [file, symbols] : groups) {
    std::vector<std::string> ids;
    // Added symbols are not handed to the impact analysis, but their file is still passed, with an
    // empty list if all its symbols are new.
    for (const auto& s : symbols)
      if (s.change != "added") ids.push_back(s.identifier);
    changes.emplace_back(file, std::move(ids));
  }
  impact::ImpactEnv env;
  // A clock before the epoch gives a negative count, which would turn into a huge number as an
  // unsigned value, so it is raised to zero first.
  env.now_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now().time_since_epoch()).count()));
  std::map<std::string, impact::FileImpact> impacts;
  // Without grouped files the analysis is skipped, and graph_source keeps its initial value.
  if (!changes.empty()) {
    auto [per_file, source] = impact::analyze_changes(ctx.cwd, changes, env);
    report.graph_source = source;
    for (auto& fi : per_file) impacts.emplace(fi.file, std::move(fi));
  }
  for (auto& [file, symbols] : groups) {
    FileChangeNote note;
    note.file = file;
    // The symbols are moved out of the group, so groups must not be read for them after this loop.
    note.symbols = std::move(symbols);
    bool settled = std::any_of(note.symbols.begin(), note.symbols.end(), [](const auto& s) { return s.change != "added"; });
    if (auto it = impacts.find(file); it != impacts.end()) {
      note.direct_callers = it->second.direct_callers;
      note.features = it->second.features;
      note.dependent_count = it->second.transitive_caller_count;
      note.truncated = it->second.truncated;
      // The leaf result counts only if some symbol was not new. Added symbols were never passed to
      // the analysis, so a file of only new ones must not claim that nothing calls it.
      note.leaf = settled && it->second.leaf;
    }
    note.note = compose_note(note);
    report.files.push_back(std::move(note));
  }
  return report;
}

std::string render_text(const ChangeNoteReport& report, bool colour) {
  term::Paint p{colour};
  // Takes the first line of the message. Without a newline, find returns npos and substr keeps the
  // whole text.
  std::string subject = report.commit_message.substr(0, report.commit_message.find('\n'));
  std::string out = fmt::format("{} {} {}\n", p.bold("📝"), p.yellow(report.commit_short), p.bold(subject));
  if (!report.author.empty()) out += fmt::format("   {}\n", p.dim(report.author));
  // Shown only when both lists are empty; a commit that touched just files without symbols still
  // prints them below.
  if (report.files.empty() && report.other_files.empty()) out += fmt::format("\n  {}\n", p.dim("no changed files"));
  for (const auto& f : report.files) out += fmt::format("\n  {}\n    {}\n", p.cyan(f.file), f.note);
  if (!report.other_files.empty()) {
    out += fmt::format("\n  {}\n", p.dim("Other files:"));
    for (const auto& f : report.other_files) out += fmt::format("    {}\n", f);
  }
  return out;
}

}  // namespace zelk::change_note
