/*
 * Turns one MemoryAction into work on the project memory and prints what came of it. run picks a
 * handler by the type held in the variant; the handler calls the store, reconcile, search or decay
 * code and then writes either JSON or painted prose through a Printer. The handlers that change
 * memory here do so inside a store.change callback, which fills variables captured by reference;
 * printing waits until that call has returned, so a failed change is not announced as done. Text
 * that came from the user or the memory file goes through printable before it reaches most prose
 * lines, while JSON gets it unaltered.
 */
#include "memory/memory_cmd/memory_cmd.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "memory/decay/decay.hpp"
#include "memory/import/import.hpp"
#include "memory/reflect/reflect.hpp"
#include "memory/search/search.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::memory::cli {

// The bound of 8 is repeated in the header's extern declaration, so a new subcommand means
// changing both. A ninth row under the old bound does not compile, but a missing row would leave
// an entry with empty name and help. The views point at string literals and so stay valid for the
// whole run.
const SubcommandHelp kSubcommandHelp[8] = {
    {"add",
     "Add a provenance-stamped entry to local project memory. The entry is auto-stamped with the HEAD short sha, the "
     "latest intent-log row and the write time; --symbol additionally anchors it to a code symbol whose text is "
     "fingerprinted so recall can flag drift"},
    {"edit",
     "Edit one live entry by id: the old row's validity window closes and a fresh provenance-stamped, signed "
     "successor (with a `supersedes` back-pointer) lands in the same section — supersede, never delete, so `zelk "
     "memory why` keeps the full lineage"},
    {"forget",
     "Forget one entry by id. Default is SOFT: the entry leaves default recall but stays on disk as audit trail "
     "(same shape as a reconcile DELETE). --hard erases the row entirely — the privacy path for content that must "
     "not remain on disk at all"},
    {"search",
     "Hybrid ranked search: BM25 + embedding-cosine (when an API key is configured) + recency, fused with Reciprocal "
     "Rank Fusion. Results bound to a code symbol carry a live staleness check. Superseded entries (replaced by a "
     "later write) are excluded unless --all"},
    {"why",
     "Show one memory's provenance: source commit, the intent it was written under, signer key, validity window, "
     "supersession lineage, and whether the code it was learned from has changed since"},
    {"consolidate",
     "Run one consolidation pass: every section with 10+ live entries is AI-compressed to at most 5 dense entries "
     "(superseded audit rows are preserved untouched). The same code path the zelk-daemon 30-minute loop runs; with "
     "no AI key configured, sections are skipped silently until the next cycle"},
    {"import-claude-code",
     "Import another agent's per-fact project memory into Zelk's memory. Today this reads Claude Code's memory "
     "directory for the current repo (one Markdown file per fact, YAML frontmatter + body) and folds each fact "
     "through the W3 reconcile pipeline — so re-running is idempotent (exact duplicates NOOP, restatements "
     "supersede). Project instruction files (CLAUDE.md / AGENTS.md / GEMINI.md) are NOT shredded into facts; only "
     "the per-fact memory dir is imported"},
    {"reflect",
     "W5 sleep-time reflection: scan the episodic record (intent log + pre-edit snapshots) for durable patterns — "
     "recurring bug-fixes on one file, sustained multi-day focus, short-window churn — and promote them as "
     "provenance-stamped semantic memory entries through the same reconcile pipeline as every other write. "
     "Deterministic (three auditable evidence rules, no model call); a watermark makes re-runs no-ops until new "
     "history arrives. The zelk-daemon 30-minute loop runs this exact verb"},
};

// Cuts at commas, trims each piece and drops the blank ones, so " a, ,b," gives {"a", "b"} and an
// empty input gives an empty list. Order is kept and duplicates are not merged.
std::vector<std::string> split_tags(std::string_view input) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = input.find(',', start);
    // Without a further comma the count is npos, which makes substr take the rest. After a
    // trailing comma start equals input.size(), which substr still accepts and answers with an
    // empty view. The piece is only a view into input; emplace_back makes the owned copy.
    const std::string_view piece = text::trim(input.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Tries three sources in order: the active agent session, then USER, then the fixed name "human".
// A USER value that is not valid UTF-8 is passed over, because the author ends up as text in JSON.
std::string resolve_author(const repo::Context& context, const Services& services) {
  // The function object itself may be empty, and calling an empty std::function throws, hence the
  // test before the call.
  if (services.session_agent)
    if (auto agent = services.session_agent()) return *agent;
  if (auto user = context.var("USER"); user && text::is_utf8(*user)) return *user;
  return "human";
}

namespace {

// Works on a fresh JSON copy, so the entry keeps its vector. Erasing a key that is absent does
// nothing, so entries without an embedding pass through too.
Json without_embedding(const MemoryEntry& e) {
  Json j = entry_json(e);
  j.erase("embedding");
  return j;
}

// Holds references only, so it must not outlive the stream and the paint handed to run.
struct Printer {
  std::ostream& out;
  const term::Paint& p;
  void line(const std::string& s) const { out << s << '\n'; }
  std::string mark(std::string_view glyph) const { return p.wrap("1;33", glyph); }
};

// The reconcile step decides what becomes of the new text, so success does not mean that a row was
// added: the outcome may also be an update, a closed older entry or a duplicate. An error from
// that step is returned as such, with --json too, unlike in do_edit.
Result<void> do_add(const Add& a, const MemoryStore& store, const Services& sv, const Printer& pr) {
  const auto tags = a.tags ? split_tags(*a.tags) : std::vector<std::string>{};
  const std::string author = resolve_author(store.context(), sv);
  reconcile::ReconcileOutcome o;
  ZELK_TAKE(o, reconcile::add_entry_reconciled(store, a.section, a.content, tags, author, a.symbol, sv.write));
  // The outcome carries an id but not the stored row, so the row is read back to show its section
  // and stamps. The lookup may find nothing, and both output forms below allow for that.
  const auto found = store.find_entry(o.id);
  if (a.json) {
    Json j = Json::object();
    j["op"] = reconcile::op_name(o.op);
    j["id"] = o.id;
    // Absent values are written as null rather than left out, so the object has the same six keys
    // for every outcome.
    j["superseded"] = o.superseded ? Json(*o.superseded) : Json(nullptr);
    j["reason"] = o.reason;
    j["section"] = found ? Json(found->section) : Json(nullptr);
    j["entry"] = found ? without_embedding(found->entry) : Json(nullptr);
    pr.line(json::dump_pretty(j));
    return {};
  }
  const auto& p = pr.p;
  const std::string id = p.cyan(printable(o.id));
  switch (o.op) {
    // An update prints its extra line first and then falls through, since the successor is a newly
    // stored row whose section and provenance are shown just as for a plain add.
    case reconcile::Op::updated:
      pr.line(fmt::format("{} {} supersedes {}", p.tick(), id, p.yellow(o.superseded ? printable(*o.superseded) : "?")));
      [[fallthrough]];
    case reconcile::Op::added:
      // If the row could not be read back, there is no section or stamp to show, and the
      // confirmation stands alone.
      if (!found) {
        pr.line(fmt::format("{} {} added", p.tick(), id));
        break;
      }
      pr.line(fmt::format("{} {} added to '{}'", p.tick(), id, found->section));
      if (const auto& c = found->entry.source_commit) pr.line(fmt::format("  {} commit {}", p.arrow(), printable(*c)));
      if (const auto& i = found->entry.intent_id)
        pr.line(fmt::format("  {} intent {}{}", p.arrow(), printable(*i),
                            found->entry.signer_key_id ? ", signed by " + printable(*found->entry.signer_key_id) : ""));
      if (const auto& s = found->entry.source_symbol)
        pr.line(fmt::format("  {} symbol {} ({})", p.arrow(), printable(*s),
                            found->entry.source_symbol_hash ? std::string("fingerprinted")
                                                            : p.yellow("unresolved — not fingerprinted")));
      break;
    case reconcile::Op::deleted:
      pr.line(fmt::format("{} {} superseded (window closed) — new fact invalidates it, nothing added", pr.mark("⊘"),
                          id));
      pr.line(fmt::format("  {} {}", p.arrow(), p.dim(printable(o.reason))));
      break;
    case reconcile::Op::noop:
      pr.line(fmt::format("{} duplicate of {} — not added", pr.mark("≡"), id));
      pr.line(fmt::format("  {} {}", p.arrow(), p.dim(printable(o.reason))));
      break;
  }
  return {};
}

// Closes the old row and stores a successor in one change. The new entry is moved out of the
// callback into made, because the output needs its id and fields after the change has finished.
Result<void> do_edit(const Edit& a, const MemoryStore& store, const Services& sv, const Printer& pr) {
  const std::string author = resolve_author(store.context(), sv);
  // Kept optional so that "no tags given" stays distinct from "tags given but empty": omitting the
  // option passes nullopt, while "," passes an empty list. do_add has no such distinction and uses
  // an empty list for both.
  std::optional<std::vector<std::string>> tags;
  if (a.tags) tags = split_tags(*a.tags);
  const std::string content = cut_text(a.content);
  std::optional<MemoryEntry> made;
  // If apply_edit fails, the callback returns that error before made or last_updated is touched.
  // made therefore holds a value whenever r is a success, which the dereferences further down
  // depend on.
  auto r = store.change([&](ProjectMemory& m) -> Result<bool> {
    MemoryEntry e;
    ZELK_TAKE(e, reconcile::apply_edit(store.context(), m, a.id, content, tags, author, unix_now(store.context()),
                                       sv.write));
    made = std::move(e);
    m.last_updated = unix_now(store.context());
    return true;
  });
  // With --json a failed edit is printed as an object with op "error" and the function returns
  // success, so a JSON reader has to look at op. In prose mode the error goes back to the caller
  // instead.
  if (!r) {
    if (!a.json) return std::unexpected(r.error());
    pr.line(json::dump(Json{{"op", "error"}, {"message", r.error().message}}));
    return {};
  }
  if (a.json) {
    pr.line(json::dump_pretty(
        Json{{"op", "edited"}, {"id", made->id}, {"supersedes", a.id}, {"entry", without_embedding(*made)}}));
    return {};
  }
  pr.line(fmt::format("{} {} supersedes {} — the old row stays as audit trail", pr.p.tick(), pr.p.cyan(made->id),
                      pr.p.yellow(printable(a.id))));
  return {};
}

// Both ways of forgetting report through removed. An unknown id is not an error: prose says that
// no live entry was found, and JSON still has op "forgotten" but with removed false.
Result<void> do_forget(const Forget& a, const MemoryStore& store, const Printer& pr) {
  bool removed = false;
  if (a.hard) {
    ZELK_TAKE(removed, store.forget(a.id));
  } else {
    const std::string at = rfc3339_now(store.context());
    auto r = store.change([&](ProjectMemory& m) -> Result<bool> {
      // Returning false tells the store that nothing changed. last_updated and removed are set
      // only after a row was really closed, so a miss does not make the memory look freshly
      // written.
      if (!reconcile::close_entry(m, a.id, at)) return false;
      m.last_updated = unix_now(store.context());
      removed = true;
      return true;
    });
    if (!r) return std::unexpected(r.error());
  }
  if (a.json) {
    pr.line(json::dump(Json{{"op", "forgotten"}, {"id", a.id}, {"hard", a.hard}, {"removed", removed}}));
    return {};
  }
  const auto& p = pr.p;
  const std::string id = p.cyan(printable(a.id));
  if (removed && a.hard) pr.line(fmt::format("{} {} erased entirely", p.tick(), id));
  else if (removed) pr.line(fmt::format("{} {} forgotten — kept on disk as audit trail (--hard erases)", p.tick(), id));
  else pr.line(fmt::format("{} no live entry with id {}", p.dim("–"), id));
  return {};
}

// Gives an empty string both for a missing key and for a value of another type, null included.
// Where that difference matters, callers ask is_text first.
std::string text_of(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool is_text(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string();
}

// Results are loosely typed JSON, so each field is checked for presence and type before use and
// has a fallback; one odd row does not stop the listing.
void search_table(const std::vector<Json>& results, std::string_view query, const Printer& pr) {
  const auto& p = pr.p;
  pr.line(fmt::format("{} {} result(s) for '{}' — ranked (file anchor + BM25 + embeddings + recency, RRF)",
                      p.bold("🧠"), results.size(), printable(query)));
  pr.line("");
  std::size_t n = 0;
  for (const auto& o : results) {
    ++n;
    const auto score = o.find("score");
    // For the third result with a score of 0.03279 this gives " 3. [0.0328]". A missing or
    // non-numeric score shows a dash but keeps its number.
    const std::string rank = score != o.end() && score->is_number()
                                 ? fmt::format("{:>2}. [{:.4f}]", n, score->get<double>())
                                 : fmt::format("{:>2}. [  —  ]", n);
    const std::string section = is_text(o, "section") ? text_of(o, "section") : "?";
    const std::string id = text_of(o, "id");
    const std::string label = fmt::format("({}{}{})", printable(section), id.empty() ? "" : " ", printable(id));
    std::string body;
    // The first of the three keys that holds a string wins, even if that string is empty; the
    // later keys are for results that have no content field.
    for (const char* k : {"content", "description", "title"})
      if (is_text(o, k)) {
        body = text_of(o, k);
        break;
      }
    const std::string truth = text_of(o, "truth_state");
    // Other states, "supported" among them, leave the mark empty. That also silences truth_reason
    // below, so a reason is not shown for a row without a warning.
    std::string truth_mark;
    if (truth == "stale") truth_mark = "  " + p.wrap("1;33", "⚠ stale — code moved");
    else if (truth == "unverified") truth_mark = "  " + p.dim("? unverified");
    else if (truth == "contradicted") truth_mark = "  " + p.wrap("1;31", "✗ contradicted by the code");
    const auto sup = o.find("superseded");
    const std::string sup_mark = sup != o.end() && sup->is_boolean() && sup->get<bool>() ? "  " + p.dim("✗ superseded") : "";
    std::string share;
    // A current share outranks an earlier withdrawal. Only the value "signed" goes without a note;
    // any other signature text is put in brackets, and a missing one reads "unsigned".
    if (is_text(o, "shared_at")) {
      const std::string sig = text_of(o, "shared_signature");
      share = "  " + p.cyan(sig == "signed" ? std::string("↗ shared with your team")
                                            : fmt::format("↗ shared with your team ({})",
                                                          is_text(o, "shared_signature") ? printable(sig) : "unsigned"));
    } else if (is_text(o, "shared_retracted_at")) {
      share = "  " + p.dim("↩ withdrawn from your team");
    }
    pr.line(fmt::format("{} {} {}{}{}{}", p.dim(rank), p.blue(label), p.white(printable(body)), truth_mark, sup_mark,
                        share));
    // At most one reason line is printed per row, and stale_reason takes precedence over
    // truth_reason.
    if (is_text(o, "stale_reason")) pr.line("      " + p.yellow(printable(text_of(o, "stale_reason"))));
    else if (is_text(o, "truth_reason") && !truth_mark.empty())
      pr.line("      " + p.yellow(printable(text_of(o, "truth_reason"))));
    // Items that are not strings are skipped; ["a", "b"] prints as "legs: a+b".
    if (auto legs = o.find("legs"); legs != o.end() && legs->is_array()) {
      std::vector<std::string> names;
      for (const auto& l : *legs)
        if (l.is_string()) names.push_back(l.get<std::string>());
      pr.line("      " + p.dim("legs: " + text::join(names, "+")));
    }
  }
}

// Finding nothing counts as success. The JSON test comes before the empty test, so a JSON reader
// gets an empty array instead of the prose sentence.
Result<void> do_search(const Search& a, const MemoryStore& store, const Services& sv, const Printer& pr) {
  const auto results = search::search_opts(store, a.query, a.all, sv.write.embed, sv.write.parsers);
  if (a.json) {
    Json arr = Json::array();
    for (const auto& r : results) arr.push_back(r);
    pr.line(json::dump_pretty(arr));
  } else if (results.empty()) {
    pr.line(fmt::format("No memories matching '{}'.", printable(a.query)));
  } else {
    search_table(results, a.query, pr);
  }
  return {};
}

Result<void> do_consolidate(const Consolidate& a, const MemoryStore& store, const Services& sv, const Printer& pr) {
  std::optional<std::string> section;
  // The name is checked and brought to its canonical form before the store is touched, so a bad
  // section fails without a change. With no name given, section stays nullopt and the pass is not
  // narrowed to one.
  if (a.section) {
    section = decay::canonical_section(*a.section);
    if (!section) return fail(fmt::format("Cannot consolidate section '{}'", *a.section));
  }
  std::vector<decay::SectionConsolidation> records;
  // records is filled inside the callback but outlives it, so skipped sections are reported even
  // when the callback returns false and no time is stamped.
  auto r = store.change([&](ProjectMemory& m) -> Result<bool> {
    const std::uint64_t now = unix_now(store.context());
    records = decay::consolidate_mem(m, section, sv.write.model, now, store.context());
    // A record without a skip reason is a section that was really compacted; one such record is
    // enough for the whole change to count.
    const bool any = std::any_of(records.begin(), records.end(), [](const auto& c) { return !c.skipped; });
    if (any) {
      m.consolidated_at = rfc3339_now(store.context());
      m.last_updated = now;
    }
    return any;
  });
  if (!r) return std::unexpected(r.error());
  if (a.json) {
    Json arr = Json::array();
    for (const auto& c : records) arr.push_back(decay::consolidation_json(c));
    pr.line(json::dump_pretty(arr));
    return {};
  }
  const auto& p = pr.p;
  for (const auto& c : records) {
    const std::string sec = p.cyan(c.section);
    if (!c.skipped) {
      // The figure after the arrow is live_before minus compacted: 12 and 8 print as "8 live
      // entries compacted away (12 → 4)".
      pr.line(fmt::format("{} {}: {} live entries compacted away ({} → {})", p.tick(), sec, c.compacted,
                          c.live_before, c.live_before - c.compacted));
    } else if (auto* b = std::get_if<decay::BelowThreshold>(&*c.skipped)) {
      pr.line(fmt::format("{} {}: {} live entries — below threshold ({}), skipped", p.dim("–"), sec, b->live,
                          decay::kConsolidateThreshold));
    } else if (std::holds_alternative<decay::ModelUnavailable>(*c.skipped)) {
      pr.line(fmt::format("{} {}: skipped — no AI model available this cycle", p.dim("–"), sec));
    } else {
      // This branch takes for granted that the remaining reason is BadReply. A further skip reason
      // needs its own test above, because std::get throws when the variant holds another type.
      pr.line(fmt::format("{} {}: skipped — {}", p.wrap("1;33", "⚠"), sec,
                          printable(std::get<decay::BadReply>(*c.skipped).message)));
    }
  }
  return {};
}

}  // namespace

// The chain is resolved at compile time for each alternative. Reflect has no test of its own and
// lands in the last else, so a new action type needs a branch before it.
Result<void> run(const MemoryAction& action, const MemoryStore& store, const Services& services, std::ostream& out,
                 const term::Paint& paint) {
  const Printer pr{out, paint};
  return std::visit(
      [&](const auto& a) -> Result<void> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Add>) return do_add(a, store, services, pr);
        else if constexpr (std::is_same_v<T, Edit>) return do_edit(a, store, services, pr);
        else if constexpr (std::is_same_v<T, Forget>) return do_forget(a, store, pr);
        else if constexpr (std::is_same_v<T, Search>) return do_search(a, store, services, pr);
        else if constexpr (std::is_same_v<T, Why>) {
          if (a.json) {
            Json j;
            ZELK_TAKE(j, why_json(store, a.id, services.write.parsers));
            pr.line(json::dump_pretty(j));
          } else {
            std::string text;
            ZELK_TAKE(text, why_report(store, a.id, services.write.parsers));
            // The report already ends each of its lines with a newline, so it goes straight to the
            // stream; Printer would add a blank line.
            out << text;
          }
          return {};
        } else if constexpr (std::is_same_v<T, Consolidate>) return do_consolidate(a, store, services, pr);
        else if constexpr (std::is_same_v<T, ImportClaudeCode>)
          return import::run_command(store, a.source_dir, a.agent, a.dry_run, a.json, services.write, out, paint);
        else {
          // Reflection takes the opposite sense of the flag, hence the negation, whereas the
          // import call above passes dry_run unchanged. The report value is dropped because out
          // and paint are handed over for printing; only its error matters here.
          auto report = reflect::run(store, a.window_hours, !a.dry_run, a.json, services.write, out, paint);
          if (!report) return std::unexpected(report.error());
          return {};
        }
      },
      action);
}

}  // namespace zelk::memory::cli
