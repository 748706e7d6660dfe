// The pure half of distilling: attribution, the cap on groups and the texts.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "worklog/distill/distill.hpp"
#include "intent/intent_query/stream.hpp"
#include "worklog/pr_humanize/pr_humanize.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::distill {

namespace {

// Turns changed files and logged intents into a plan of commits, with a subject and message for
// each group. candidate_rows picks from the log the rows that win at least one file,
// intent_records turns rows into records one for one, group_by_intents puts each file under its
// best record, cap_groups merges groups over the limit, and compose_groups writes the texts. A
// group names its intent by position, so the same rows in the same order must be used from the
// records to the plan. An absent or out-of-range position means "no recorded intent" throughout.
// The scoring in candidate_rows must stay in step with pr_humanize::best_scored, or the rows it
// keeps would not be those the grouping picks.
constexpr std::string_view kVerbs[] = {"add", "update", "remove", "rename"};

// Length in UTF-8 characters, not bytes, so "é" counts as one. The limits of 48, 72 and 100 below
// are measured this way.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i = text::utf8_next(s, i)) ++n;
  return n;
}

// A path that ends in a slash has no name after it and is given back whole: "src/" stays "src/",
// so a summary never names an empty file for it.
std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) name = path;
  return std::string(name);
}

// The file name without its last extension, or the whole path without a name.
std::string stem_of(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string(path);
  const auto dot = name.rfind('.');
  // A dot at the start is not an extension, so ".gitignore" stays whole, and only the last
  // extension goes: "a.tar.gz" gives "a.tar".
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

// The directories of a path without its file name: "src/a/x.cpp" gives "src" and "a", and a bare
// "x.cpp" gives none. The parts are views into the path, which must outlive them.
std::vector<std::string_view> dir_components(std::string_view path) {
  std::vector<std::string_view> out;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return out;
  std::string_view dir = path.substr(0, slash);
  std::size_t start = 0;
  while (start <= dir.size()) {
    const auto end = dir.find('/', start);
    const std::string_view c = dir.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty parts are dropped, so a leading or doubled slash does not count as a directory:
    // "/src//a/x.cpp" also gives "src" and "a".
    if (!c.empty()) out.push_back(c);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Blank names and the exact word "unknown" both mean that no agent is known. Records, message
// trailers and the plan all ask here, so they agree on when an agent is named.
std::optional<std::string> agent_of(const intent_log::IntentRow& row) {
  const std::string_view a = text::trim(row.agent_id);
  if (a.empty() || a == "unknown") return std::nullopt;
  return std::string(a);
}

// The closest pair of files decides, not the sum or the average, so one file deep in the same
// directory outweighs many that are far away. It is 0 when no pair shares a top directory or a
// group is empty.
std::size_t affinity(const Group& a, const Group& b) {
  std::size_t best = 0;
  for (const auto& fa : a.files) {
    for (const auto& fb : b.files) best = std::max(best, shared_components(fa.path, fb.path));
  }
  return best;
}

void sort_files(std::vector<FileChange>& files) {
  std::stable_sort(files.begin(), files.end(), [](const FileChange& x, const FileChange& y) { return x.path < y.path; });
}

}  // namespace

// The names must match exactly, with their capitals. A missing type and one that is not in the
// table both become "chore".
std::string type_prefix(const std::optional<std::string>& t) {
  if (!t) return "chore";
  static const std::map<std::string, std::string, std::less<>> kTable = {
      {"FeatureAdd", "feat"}, {"BugFix", "fix"}, {"Refactor", "refactor"}, {"Performance", "perf"},
      {"Docs", "docs"},       {"Deps", "build"}, {"Revert", "revert"}};
  const auto it = kTable.find(*t);
  return it == kTable.end() ? "chore" : it->second;
}

// Collects what changed as (kind, name) pairs, where the kind is an index into kVerbs: 0 add, 1
// update, 2 remove, 3 rename. The sets drop repeats and sort the names, so the result does not
// depend on the order of files. A name may still appear under two kinds, such as added in one file
// and deleted in another.
std::vector<SummaryItem> summary_items(const std::vector<FileChange>& files) {
  std::set<std::string> sets[4];
  for (const auto& f : files) {
    // A file with symbols is told by those alone; its own name is used only when it has none.
    if (!f.symbols.empty()) {
      for (const auto& s : f.symbols) {
        if (s.action == "added") {
          sets[0].insert(s.name);
        } else if (s.action == "deleted") {
          sets[2].insert(s.name);
        } else if (s.action == "renamed") {
          // A rename's name has the form "old -> new" and only the new part is kept: the arrow
          // with its spaces is 4 bytes, so "foo -> bar" gives "bar". Without an arrow the whole
          // name stands.
          const auto arrow = s.name.rfind(" -> ");
          sets[3].insert(arrow == std::string::npos ? s.name : s.name.substr(arrow + 4));
        } else {
          sets[1].insert(s.name);
        }
      }
    } else {
      const std::string name = file_name(f.path);
      if (f.change == "added") {
        sets[0].insert(name);
      } else if (f.change == "deleted") {
        sets[2].insert(name);
      } else {
        // Anything that is neither added nor deleted counts as an update, so a renamed file
        // without symbols is listed under "update" and not "rename".
        sets[1].insert(name);
      }
    }
  }
  std::vector<SummaryItem> out;
  // Going through the kinds in order puts items of one kind side by side, which compose_line needs
  // to join them under one verb.
  for (int k = 0; k < 4; ++k) {
    for (const auto& n : sets[k]) out.push_back({k, n});
  }
  return out;
}

// Names as many items as fit within max_chars, the prefix and the "+N more" included. The items
// must be grouped by kind, as summary_items gives them.
std::string compose_line(const std::optional<std::string>& prefix, const std::vector<SummaryItem>& items,
                         std::size_t max_chars) {
  if (items.empty()) return prefix ? fmt::format("{}: update files", *prefix) : "update files";
  // Builds the line for the first k items: add a, add b and remove c with the prefix "feat" give
  // "feat: add a, b; remove c" for k = 3, and "feat: add a, b +1 more" for k = 2.
  const auto candidate = [&](std::size_t k) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < k; ++i) {
      // Only the item just before is compared, so a kind that came back later would get its verb a
      // second time. The test i > 0 also ensures that parts has an entry to add to.
      if (i > 0 && items[i].kind == items[i - 1].kind) {
        parts.back() += ", " + items[i].name;
      } else {
        parts.push_back(std::string(kVerbs[items[i].kind]) + " " + items[i].name);
      }
    }
    std::string body = text::join(parts, "; ");
    std::string line = prefix ? *prefix + ": " + body : body;
    if (k < items.size()) line += fmt::format(" +{} more", items.size() - k);
    return line;
  };
  // Starts from all items and drops one from the end at a time, so the first line that fits is the
  // one with the most names. The list is not empty here, so k starts at 1 or more and the unsigned
  // count ends at 0 without wrapping.
  for (std::size_t k = items.size(); k >= 1; --k) {
    std::string line = candidate(k);
    if (chars(line) <= max_chars) return line;
  }
  // Even one name is too long, so the line is cut by characters and may lose part of the name and
  // the "+N more".
  return text::first_chars(candidate(1), max_chars);
}

std::string intent_subject_hint(const std::optional<std::size_t>& intent,
                                const std::vector<intent_log::IntentRow>& rows) {
  if (!intent || *intent >= rows.size()) return "remaining changes (no recorded intent)";
  const std::string_view t = text::trim(rows[*intent].intent);
  // The mark comes on top of the 48 characters, so a shortened hint is 49 long.
  if (chars(t) > 48) return text::first_chars(t, 48) + "…";
  return std::string(t);
}

// The subject sums up the files, while the recorded intent goes into the "Why" trailer. Files
// without an intent get a fixed subject and no trailers.
std::pair<std::string, std::string> group_subject_and_message(const Group& group,
                                                              const std::vector<intent_log::IntentRow>& rows) {
  if (!group.intent || *group.intent >= rows.size()) {
    const std::string subject = "chore: remaining changes (no recorded intent)";
    return {subject, subject + "\n"};
  }
  const auto& row = rows[*group.intent];
  // The 72 characters include the type prefix: "fix: " leaves 67 for the summary.
  const std::string subject = compose_line(type_prefix(row.intent_type), summary_items(group.files), 72);
  std::vector<std::string> trailers;
  trailers.push_back(fmt::format("Why: {}", text::trim(row.intent)));
  if (auto agent = agent_of(row)) trailers.push_back(fmt::format("Agent: {}", *agent));
  if (row.signed_block_id) trailers.push_back(fmt::format("Intent-Id: {}", *row.signed_block_id));
  if (row.key_id) trailers.push_back(fmt::format("Key-Id: {}", *row.key_id));
  // The blank line sets the trailers apart as the last paragraph, where Git looks for them. Agent,
  // Intent-Id and Key-Id are there only when the row has them.
  return {subject, subject + "\n\n" + text::join(trailers, "\n") + "\n"};
}

// The same summary for a single file, without a type prefix and with 100 characters. One file
// always yields at least one item, so the text "update files" does not arise here.
std::string file_what(const FileChange& file) { return compose_line(std::nullopt, summary_items({file}), 100); }

// Counts equal directories from the root and stops at the first difference: "src/a/x.cpp" and
// "src/b/y.cpp" share 1. File names do not count, so two files at the top level share 0.
std::size_t shared_components(std::string_view a, std::string_view b) {
  const auto ca = dir_components(a);
  const auto cb = dir_components(b);
  std::size_t n = 0;
  while (n < ca.size() && n < cb.size() && ca[n] == cb[n]) ++n;
  return n;
}

// Gives exactly one record per row, in the same order, since group_by_intents returns record
// positions that are later used to look up rows. Skipping a row here would attach the wrong
// intents.
std::vector<pr_humanize::IntentRecord> intent_records(const std::vector<intent_log::IntentRow>& rows) {
  std::vector<pr_humanize::IntentRecord> out;
  for (const auto& row : rows) {
    pr_humanize::IntentRecord r;
    r.text = row.intent;
    // A timestamp of 0 means that none was recorded, so the field stays empty and does not pass
    // for a time in 1970.
    if (row.timestamp != 0) r.when = row.timestamp;
    r.who = agent_of(row);
    r.from_notes = false;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> intent_needles(const std::vector<FileChange>& files) {
  std::vector<std::string> out;
  // Keeps the first appearance and drops repeats, so a position in the list names one text.
  auto add = [&](std::string needle) {
    if (std::find(out.begin(), out.end(), needle) == out.end()) out.push_back(std::move(needle));
  };
  // As pr_humanize::best_scored looks for them: the lower-cased stem of the file's
  // name, and each symbol's lower-cased name, when longer than two bytes.
  for (const auto& f : files) {
    // The stem is measured after lower-casing and the symbols before it. candidate_rows applies
    // the same two tests, and that is why it finds each of its texts in this list.
    std::string hint = text::to_lower(stem_of(f.path));
    if (hint.size() > 2) add(std::move(hint));
    for (const auto& s : f.symbols)
      if (s.name.size() > 2) add(text::to_lower(s.name));
  }
  return out;
}

std::vector<intent_log::IntentRow> candidate_rows(const std::filesystem::path& log_file,
                                                  const std::vector<FileChange>& files) {
  const std::vector<std::string> needles = intent_needles(files);
  // Without a text to look for no row can score, so the log is not read.
  if (needles.empty()) return {};
  // Each file's texts as pr_humanize::best_scored scores an intent against them: the stem when
  // longer than two bytes, and every symbol's name (repeats counting again) when longer. Each
  // text is one of the needles, named by its place among them.
  auto needle_of = [&](const std::string& lowered) {
    return static_cast<std::size_t>(std::find(needles.begin(), needles.end(), lowered) - needles.begin());
  };
  // What one file needs for its score, held as needle positions so that a line is searched once
  // per needle and not once per file.
  struct Scoring {
    std::optional<std::size_t> stem;
    std::vector<std::size_t> names;
    bool with_symbols = false;
  };
  std::vector<Scoring> scoring;
  scoring.reserve(files.size());
  for (const auto& f : files) {
    Scoring sc;
    const std::string stem = text::to_lower(stem_of(f.path));
    if (stem.size() > 2) sc.stem = needle_of(stem);
    sc.with_symbols = !f.symbols.empty();
    for (const auto& sym : f.symbols)
      if (sym.name.size() > 2) sc.names.push_back(needle_of(text::to_lower(sym.name)));
    scoring.push_back(std::move(sc));
  }
  // Used twice: with the needles a line may hold it gives an upper bound, and with those the
  // intent does hold it gives the real score.
  auto score_of = [](const Scoring& sc, const std::vector<char>& held) {
    std::uint64_t names_hit = 0;
    for (const std::size_t n : sc.names)
      if (held[n]) ++names_hit;
    return pr_humanize::intent_score(sc.stem && held[*sc.stem], sc.with_symbols, names_hit);
  };

  // The row that wins each file, as best_scored picks it from the rows in file order: the
  // higher score, then a timestamp over none and the later timestamp (0 standing for none),
  // then the earlier row. Only the winners are held, so a word in every row costs no memory: a
  // row that wins no file is in no group, and the winners keep their file order, so the
  // groups, their order and their texts are those that every row would give. The log is read
  // in parts, each from its end, and the rule needs no order: each part keeps its own winners,
  // and the best of those wins.
  struct Best {
    std::uint64_t score = 0;
    std::uint64_t stamp = 0;
    std::uint64_t offset = 0;
    std::shared_ptr<const std::string> line;  // read whole once the log is read
  };
  // Says whether a row takes the place of b. At equal scores stamp 200 beats 100 wherever the rows
  // stand, any stamp beats 0, and at equal stamps the lower offset wins. Against an empty b the
  // answer is yes even for a score of 0, so the callers must rule that score out themselves.
  auto beats = [](std::uint64_t score, std::uint64_t stamp, std::uint64_t offset, const Best& b) {
    if (!b.line || score != b.score) return score > b.score || !b.line;
    if (stamp == b.stamp) return offset < b.offset;
    auto when = [](std::uint64_t s) { return s != 0 ? std::optional<std::uint64_t>(s) : std::nullopt; };
    return pr_humanize::later_stated(when(stamp), when(b.stamp));
  };
  // The state of one part of the log, which take changes without touching the other parts. The two
  // needle vectors and the keys are working space used again for each line, so they hold no result
  // between lines.
  struct Part {
    std::vector<Best> best;
    std::vector<char> may_hold;  // the needles the line may hold, the upper bound of its scores
    std::vector<char> holds;     // the needles the lower-cased intent holds
    intent_log::RowKeys keys;
  };
  std::vector<Part> parts;
  // Handles one line in steps of rising cost: a search of the raw bytes, a bound on score and
  // time, a read of the intent, and last the real score. Most of the work is spared by returning
  // early.
  auto take = [&](Part& part, std::string_view line, std::uint64_t offset) {
    const intent_query::RawLine raw(line);
    bool any = false;
    for (std::size_t j = 0; j < needles.size(); ++j) {
      // This may say yes when the intent does not hold the needle, for example when the word is in
      // another field. It is a first filter, and the intent itself is searched below.
      part.may_hold[j] = raw.may_contain_unicode_folded(needles[j]);
      any = any || part.may_hold[j];
    }
    if (!any) return;
    // Whether the row could win a file by what its bytes show: a score at most that of the
    // needles the line may hold, a timestamp at most the greatest it can have.
    const std::uint64_t latest = raw.latest_possible_stamp();
    bool may_win = false;
    for (std::size_t i = 0; i < scoring.size() && !may_win; ++i) {
      const std::uint64_t bound = score_of(scoring[i], part.may_hold);
      const Best& b = part.best[i];
      // If a file's winner has score 3 and stamp 200, a line with bound 3 and latest stamp 150 is
      // passed over unread. With latest stamp 200 it goes on only if it stands earlier in the log.
      // A single file that could be won is enough.
      may_win = bound > 0 && (!b.line || bound > b.score || (bound == b.score && beats(bound, latest, offset, b)));
    }
    if (!may_win) return;
    // Rows without a stated intent (white space only: none is found at its
    // start) explain nothing, nor do those whose intent holds no needle (the
    // line held one elsewhere, and the row scores nothing). The intent alone
    // is read to tell; the row is read whole only if it still wins a file
    // once the log is read.
    intent_log::RowKeys& keys = part.keys;
    if (!intent_log::read_row_keys(line, keys) || text::trim_start(keys.intent).empty()) return;
    // An intent of ASCII alone lower-cases to its ASCII fold, which is searched without being made.
    unsigned char bits = 0;
    // Joins the bits of all bytes: the top bit is set in the result only if some byte is not
    // ASCII, so one test afterwards settles the whole text.
    for (char c : keys.intent) bits |= static_cast<unsigned char>(c);
    if ((bits & 0x80) == 0) {
      // Each entry is written, also with false, because the vector still has the previous line's
      // values. Requiring may_hold as well keeps the real score within the bound used above.
      for (std::size_t j = 0; j < needles.size(); ++j)
        part.holds[j] = part.may_hold[j] && intent_query::contains_folded(keys.intent, needles[j]);
    } else {
      const std::string lowered = text::to_lower(keys.intent);
      for (std::size_t j = 0; j < needles.size(); ++j)
        part.holds[j] = part.may_hold[j] && lowered.find(needles[j]) != std::string::npos;
    }
    std::shared_ptr<const std::string> held;
    for (std::size_t i = 0; i < scoring.size(); ++i) {
      const std::uint64_t score = score_of(scoring[i], part.holds);
      Best& b = part.best[i];
      // The zero test must come first, because beats lets any row into an empty place. A row that
      // scores nothing would otherwise be kept for a file it does not explain.
      if (score == 0 || !beats(score, keys.timestamp, offset, b)) continue;
      // The line is a view that is not kept past this call, so it is copied, but only once it has
      // won a file; further files won by the same row share the copy.
      if (!held) held = std::make_shared<const std::string>(line);
      b = Best{score, keys.timestamp, offset, held};
    }
  };
  // The first function learns the number of parts and builds their state; the second passes each
  // line to the state of its part.
  intent_query::for_each_line_in_parts(
      log_file,
      [&](std::size_t n) {
        parts.clear();
        // Every part gets a place per file and a flag per needle up front, since take indexes
        // these vectors without growing them.
        for (std::size_t k = 0; k < n; ++k)
          parts.push_back(Part{std::vector<Best>(files.size()), std::vector<char>(needles.size()),
                               std::vector<char>(needles.size()), {}});
        for (Part& part : parts) part.keys.with_intent = true;
      },
      [&](std::size_t k, std::string_view line, std::uint64_t offset) { take(parts[k], line, offset); });

  // Joins the parts by the same rule that was used within them. Offsets settle the ties, so it
  // makes no difference which part is looked at first.
  std::vector<Best> best(files.size());
  for (const Part& part : parts)
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Best& b = part.best[i];
      if (b.line && beats(b.score, b.stamp, b.offset, best[i])) best[i] = b;
    }
  // These point into best, which must not change in size until the rows are parsed.
  std::vector<const Best*> kept;
  for (const Best& b : best)
    if (b.line) kept.push_back(&b);
  std::sort(kept.begin(), kept.end(), [](const Best* a, const Best* b) { return a->offset < b->offset; });
  std::vector<intent_log::IntentRow> rows;
  // A row that won several files appears once for each, side by side after the sort. Offsets 40,
  // 40 and 900 thus give two rows. A line that does not parse as a row is left out.
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (i == 0 || kept[i]->offset != kept[i - 1]->offset)
      if (auto row = intent_log::parse_intent_line(*kept[i]->line)) rows.push_back(std::move(*row));
  return rows;
}

// Puts each file in exactly one group. The groups come in the order of their records, as the map
// is sorted by position, and the files without a match form a single group at the end.
std::vector<Group> group_by_intents(std::vector<FileChange> files, const std::vector<pr_humanize::IntentRecord>& records) {
  std::map<std::size_t, std::vector<FileChange>> by_intent;
  std::vector<FileChange> remainder;
  for (auto& f : files) {
    const std::string hint = text::to_lower(stem_of(f.path));
    const pr_humanize::IntentRecord* best = pr_humanize::best_scored(hint, f.symbols, records, false);
    if (best) {
      // The position comes from pointer arithmetic, so the record must be an element of records
      // itself and not a copy.
      by_intent[static_cast<std::size_t>(best - records.data())].push_back(std::move(f));
    } else {
      remainder.push_back(std::move(f));
    }
  }
  std::vector<Group> out;
  for (auto& [index, list] : by_intent) out.push_back({index, std::move(list)});
  if (!remainder.empty()) out.push_back({std::nullopt, std::move(remainder)});
  return out;
}

// Brings the number of groups down to the limit by merging the smaller intent groups into the
// nearest kept ones. The group without an intent is neither merged away nor a target, and each
// merge is told in notes.
Capped cap_groups(std::vector<Group> groups, std::uint64_t max_groups, const std::vector<intent_log::IntentRow>& rows,
                  std::vector<std::string>& notes) {
  Capped result;
  // A request for 0 is treated as 1. The reported limit stays at this value even where the working
  // limit is raised to 2 below.
  result.limit = max_groups == 0 ? 1 : max_groups;
  std::uint64_t limit = result.limit;
  const bool has_remainder = std::any_of(groups.begin(), groups.end(), [](const Group& g) { return !g.intent; });
  if (has_remainder && max_groups < 2 && groups.size() >= 2) {
    limit = 2;
    notes.emplace_back("max-groups raised to 2: the no-recorded-intent group cannot absorb files that have an intent");
  }
  // Groups that already fit are returned as they are, with their files in the given order; sorting
  // is done only after a merge.
  if (groups.size() <= limit) {
    result.groups = std::move(groups);
    return result;
  }
  std::vector<std::size_t> intent_positions;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].intent) intent_positions.push_back(i);
  }
  // Larger groups come first and are kept; of equal ones the lower intent position is kept, so the
  // choice is the same on each run.
  std::stable_sort(intent_positions.begin(), intent_positions.end(), [&](std::size_t a, std::size_t b) {
    if (groups[a].files.size() != groups[b].files.size()) return groups[a].files.size() > groups[b].files.size();
    return *groups[a].intent < *groups[b].intent;
  });
  // The group without an intent takes one place of the limit: with limit 3 and five intent groups
  // besides it, 2 are kept and 3 merged. At least one intent group must exist here, which holds as
  // long as there is at most one group without an intent, as group_by_intents ensures.
  const std::size_t keep_count =
      std::max<std::size_t>(1, std::min<std::size_t>(intent_positions.size(), has_remainder ? limit - 1 : limit));
  std::vector<std::size_t> kept(intent_positions.begin(), intent_positions.begin() + keep_count);
  std::vector<std::size_t> dropped(intent_positions.begin() + keep_count, intent_positions.end());
  // Back in group order, so that the search below settles ties by position and not by size.
  std::sort(kept.begin(), kept.end());
  // Affinities are judged against the kept groups as they were before merging.
  const std::vector<Group> before = groups;
  std::vector<std::pair<std::size_t, std::vector<FileChange>>> moves;
  for (const std::size_t d : dropped) {
    std::size_t target = kept.front();
    std::size_t best = 0;
    bool first = true;
    for (const std::size_t k : kept) {
      const std::size_t a = affinity(before[d], before[k]);
      // Only a strictly greater value replaces the target, so among equally near groups the first
      // wins, also when nothing is shared at all. A dropped group with "src/a/z.cpp" goes to one
      // with "src/a/x.cpp" (2 shared) over one with "src/b/y.cpp" (1).
      if (first || a > best) {
        best = a;
        target = k;
        first = false;
      }
    }
    // Counted before the files are moved out below, since the note needs the number.
    const std::size_t n = groups[d].files.size();
    notes.push_back(fmt::format("max-groups: merged group \"{}\" ({} file{}) into \"{}\" (nearest by shared directory)",
                                intent_subject_hint(groups[d].intent, rows), n, n == 1 ? "" : "s",
                                intent_subject_hint(groups[target].intent, rows)));
    // The files are set aside and added after the loop, so the targets do not change while the
    // notes are written.
    moves.emplace_back(target, std::move(groups[d].files));
  }
  for (auto& [target, files] : moves) {
    auto& dest = groups[target].files;
    dest.insert(dest.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  }
  std::set<std::size_t> dropped_set(dropped.begin(), dropped.end());
  // Goes through the original positions, so the groups left keep their order and the one without
  // an intent stays where it was.
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (dropped_set.count(i)) continue;
    if (groups[i].files.size() >= 2) sort_files(groups[i].files);
    result.groups.push_back(std::move(groups[i]));
  }
  return result;
}

// Makes one plan entry per group, in the same order. The rows must be those the group positions
// refer to.
std::vector<PlanGroup> compose_groups(const std::vector<Group>& groups,
                                      const std::vector<intent_log::IntentRow>& rows) {
  std::vector<PlanGroup> out;
  for (const auto& g : groups) {
    PlanGroup pg;
    for (const auto& f : g.files) {
      PlanFile pf{f.path, f.change, file_what(f), {}};
      for (const auto& s : f.symbols) pf.symbols.push_back({s.name, s.action});
      pg.files.push_back(std::move(pf));
    }
    // The same test as in group_subject_and_message, so an entry has an intent exactly when its
    // message has trailers.
    if (g.intent && *g.intent < rows.size()) {
      const auto& row = rows[*g.intent];
      PlanIntent pi;
      // The plan keeps the intent as it was logged, while the message and the notes use it
      // trimmed.
      pi.intent = row.intent;
      pi.intent_type = row.intent_type;
      pi.agent_id = agent_of(row);
      if (row.timestamp != 0) pi.timestamp = row.timestamp;
      pi.key_id = row.key_id;
      pi.signed_block_id = row.signed_block_id;
      pg.intent = std::move(pi);
    }
    std::tie(pg.subject, pg.message) = group_subject_and_message(g, rows);
    out.push_back(std::move(pg));
  }
  return out;
}

// Absent values are written in two ways: "head_before" and "commit" are always there and null when
// unset, while a group's "intent", the optional fields within it and "error" are left out. A
// reader must handle both.
Json DistillPlan::to_json() const {
  Json j = Json::object();
  j["mode"] = mode;
  j["head_before"] = head_before ? Json(*head_before) : Json(nullptr);
  j["include_untracked"] = include_untracked;
  j["max_groups"] = max_groups;
  Json gs = Json::array();
  for (const auto& g : groups) {
    Json gj = Json::object();
    gj["subject"] = g.subject;
    gj["message"] = g.message;
    Json fs = Json::array();
    for (const auto& f : g.files) {
      Json fj = Json::object();
      fj["path"] = f.path;
      fj["change"] = f.change;
      fj["what"] = f.what;
      Json ss = Json::array();
      for (const auto& s : f.symbols) ss.push_back(Json{{"name", s.name}, {"action", s.action}});
      fj["symbols"] = ss;
      fs.push_back(fj);
    }
    gj["files"] = fs;
    if (g.intent) {
      Json ij = Json::object();
      ij["intent"] = g.intent->intent;
      if (g.intent->intent_type) ij["intent_type"] = *g.intent->intent_type;
      if (g.intent->agent_id) ij["agent_id"] = *g.intent->agent_id;
      if (g.intent->timestamp) ij["timestamp"] = *g.intent->timestamp;
      if (g.intent->key_id) ij["key_id"] = *g.intent->key_id;
      if (g.intent->signed_block_id) ij["signed_block_id"] = *g.intent->signed_block_id;
      gj["intent"] = ij;
    }
    gj["commit"] = g.commit ? Json(*g.commit) : Json(nullptr);
    gs.push_back(gj);
  }
  j["groups"] = gs;
  j["notes"] = notes;
  j["committed"] = committed;
  if (error) j["error"] = *error;
  return j;
}

}  // namespace zelk::distill
