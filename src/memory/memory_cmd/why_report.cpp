// The provenance report of one memory entry, as JSON and as prose.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "memory/memory_cmd/memory_cmd.hpp"
#include "memory/signing/signing.hpp"
#include "memory/truth/truth.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::memory::cli {

// Loads the memory once and answers each lookup from that snapshot, so the entry, its predecessor
// and its successor belong to the same state. Optional facts become keys only when they exist, and
// why_report relies on this by testing for keys. An unknown id is the one error raised here.
Result<Json> why_json(const MemoryStore& store, std::string_view id, const provenance::ParserFactory& parsers) {
  const ProjectMemory m = store.load();
  auto found = find_entry_in(m, id);
  if (!found) return fail(fmt::format("No memory entry with id '{}'.", id));
  const MemoryEntry& e = found->entry;
  Json j = Json::object();
  j["id"] = e.id;
  j["section"] = found->section;
  j["content"] = e.content;
  j["tags"] = e.tags;
  j["added_by"] = e.added_by;
  j["added_at"] = e.added_at;
  if (e.source_commit) j["source_commit"] = *e.source_commit;
  if (e.source_symbol) j["source_symbol"] = *e.source_symbol;
  if (e.signer_key_id) j["signer_key_id"] = *e.signer_key_id;
  if (e.valid_from) j["valid_from"] = *e.valid_from;
  // The mark follows from the closed window, not from a successor. An entry closed without a
  // replacement therefore has superseded set but no superseded_by.
  if (e.valid_to) {
    j["valid_to"] = *e.valid_to;
    j["superseded"] = true;
  }
  if (e.supersedes) j["supersedes"] = *e.supersedes;
  // Looked up from the other side, as an entry stores only the id it replaces. The result is used
  // again below, where the truth check needs it.
  const auto successor = reconcile::superseded_by(m, e.id);
  if (successor) j["superseded_by"] = *successor;
  const auto chain = reconcile::supersession_chain(m, e.id);
  if (chain.size() >= 2) j["supersession_chain"] = chain;
  std::optional<FoundEntry> pred;
  // The predecessor may no longer be in the memory, for instance after a hard forget, so pred can
  // stay empty even though supersedes is set.
  if (e.supersedes) pred = find_entry_in(m, *e.supersedes);
  if (e.shared_at) {
    j["shared_at"] = *e.shared_at;
    j["shared_signature"] = e.shared_signature.value_or("unsigned");
  } else {
    if (e.shared_retracted_at) j["shared_retracted_at"] = *e.shared_retracted_at;
    // Reached only when this entry is not shared itself. If the row it replaced was shared, the
    // team still has the old wording, and both keys record that. They can appear together with
    // shared_retracted_at.
    if (pred && pred->entry.shared_at) {
      j["supersedes_shared_at"] = *pred->entry.shared_at;
      j["correction_unshared"] = true;
    }
  }
  if (e.intent_id) {
    j["intent_id"] = *e.intent_id;
    const auto root = worktree_paths::repo_root_from(store.context().cwd).value_or(store.context().cwd);
    const auto rows = intent_log::read_all_rows(repo::Layout(root).intent_log());
    // Walks from the last row back, so the latest match in file order wins. An id matches either
    // as a signed block id or in the form "ts:" plus the row's time, so "ts:1700000000" finds a
    // row stamped 1700000000. These are the two forms that provenance::capture writes, and it too
    // leaves out time 0. Without a match the intent_id stands alone, which the prose reports as
    // not found.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      const bool hit = (it->signed_block_id && *it->signed_block_id == *e.intent_id) ||
                       (it->timestamp != 0 && fmt::format("ts:{}", it->timestamp) == *e.intent_id);
      if (!hit) continue;
      j["intent"] = it->intent;
      j["intent_agent"] = it->agent_id;
      if (it->intent_type) j["intent_type"] = *it->intent_type;
      break;
    }
  }
  const auto verdict = signing::check_entry_signature(e, found->section);
  j["signature"] = verdict.name();
  // detail means different things by kind: the key id for a valid signature, the reason for an
  // invalid one. For other kinds only the verdict's name is given.
  if (verdict.kind == signing::SignatureVerdict::Kind::valid) j["signature_key_id"] = verdict.detail;
  if (verdict.kind == signing::SignatureVerdict::Kind::invalid) j["signature_reason"] = verdict.detail;
  const auto report = truth::evaluate_entry(e, successor, provenance::anchor_root(store.context()), parsers);
  j["truth_state"] = truth::state_name(report.state);
  j["truth_reason"] = report.reason;
  if (!report.evidence.empty()) j["truth_evidence"] = report.evidence;
  // The stale flag is always present, whereas stale_reason repeats the truth reason for that one
  // state only.
  const bool stale = report.state == truth::TruthState::stale;
  j["stale"] = stale;
  if (stale) j["stale_reason"] = report.reason;
  return j;
}

namespace {

// Texts for the prose pass through printable here. A missing key yields an empty string, so
// optional ones are tested with has beforehand.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? printable(it->get<std::string>()) : std::string();
}
bool has(const Json& j, const char* key) { return j.contains(key); }
// Pads to a fixed width and adds one space, so values line up. The default 8 fits "commit:", and
// the 12 used for supersession is exactly the length of "replaced by:".
std::string label(std::string_view l, std::size_t width = 8) { return fmt::format("{:<{}} ", l, width); }

}  // namespace

// Built on the JSON form, so both outputs tell the same facts and fail alike on an unknown id.
// Sections without content are left out, but the status line is always written.
Result<std::string> why_report(const MemoryStore& store, std::string_view id, const provenance::ParserFactory& parsers) {
  Json j;
  ZELK_TAKE(j, why_json(store, id, parsers));
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };
  const std::uint64_t added = j["added_at"].get<std::uint64_t>();
  // The formatter takes signed seconds, and a larger unsigned value would turn negative in the
  // cast. Such a time, like one the formatter rejects, is printed as the raw number:
  // 9223372036854775808 appears as it is.
  auto when = added <= static_cast<std::uint64_t>(INT64_MAX)
                  ? time::format_rfc3339_seconds(static_cast<std::int64_t>(added))
                  : Result<std::string>(fail(""));
  line(fmt::format("{} [{}] — added by {} @ {}", str(j, "id"), str(j, "section"), str(j, "added_by"),
                   when ? *when : std::to_string(added)));
  line(fmt::format("  \"{}\"", str(j, "content")));
  std::vector<std::string> tags;
  // j is not const, so operator[] would insert null for a missing key. It is used only for keys
  // that why_json always sets or that has has confirmed.
  for (const auto& t : j["tags"]) tags.push_back(printable(t.get<std::string>()));
  if (!tags.empty()) line("  tags: " + text::join(tags, ", "));
  line("");
  line("  provenance");
  bool any = false;
  // The comma operator puts both the print and the flag under the if without braces; splitting it
  // in two statements would set any every time.
  if (has(j, "source_commit")) line("    " + label("commit:") + str(j, "source_commit")), any = true;
  if (has(j, "source_symbol")) line("    " + label("symbol:") + str(j, "source_symbol")), any = true;
  if (has(j, "signer_key_id")) line("    " + label("signer:") + str(j, "signer_key_id")), any = true;
  if (has(j, "intent_id")) {
    any = true;
    if (has(j, "intent"))
      line("    " + label("intent:") + fmt::format("\"{}\" (id {})", str(j, "intent"), str(j, "intent_id")));
    else
      line("    " + label("intent:") +
           fmt::format("(id {} — not found in {})", str(j, "intent_id"), ".zelk/intent_log.jsonl"));
  }
  // An open window has no end and reads "open". The fallback text appears only if neither a start
  // of validity nor one of the four facts above was recorded.
  if (has(j, "valid_from"))
    line("    " + label("valid:") +
         fmt::format("{} → {}", str(j, "valid_from"), has(j, "valid_to") ? str(j, "valid_to") : "open"));
  else if (!any)
    line("    (none recorded — entry predates provenance stamping)");
  if (has(j, "supersedes") || has(j, "superseded_by") || has(j, "supersession_chain")) {
    line("");
    line("  supersession");
    if (has(j, "supersedes")) line("    " + label("supersedes:", 12) + str(j, "supersedes"));
    if (has(j, "superseded_by"))
      line("    " + label("replaced by:", 12) +
           fmt::format("{} (this entry is no longer current)", str(j, "superseded_by")));
    if (has(j, "supersession_chain")) {
      std::vector<std::string> ids;
      for (const auto& c : j["supersession_chain"]) {
        const std::string cid = printable(c.get<std::string>());
        // The entry being asked about is put in brackets, as in "a → [b] → c". The raw ids are
        // compared, since printable may alter the text shown.
        ids.push_back(c.get<std::string>() == j["id"].get<std::string>() ? "[" + cid + "]" : cid);
      }
      line("    " + label("chain:", 12) + text::join(ids, " → "));
    }
  }
  const bool corr = has(j, "correction_unshared");
  if (has(j, "shared_at")) {
    line("");
    line("  reach");
    line("    " + label("shared:") +
         fmt::format("shared with your team on {} ({})", str(j, "shared_at"), str(j, "shared_signature")));
  } else if (has(j, "shared_retracted_at") || corr) {
    line("");
    line("  reach");
    const bool retracted = has(j, "shared_retracted_at");
    if (retracted)
      line("    " + label("shared:") +
           fmt::format("withdrawn from your team on {} — Zelk no longer serves it, but a copy someone already pulled "
                       "is not reached",
                       str(j, "shared_retracted_at")));
    // A withdrawal and an unshared correction can both hold. The second line is then labelled
    // "also:" so that "shared:" does not appear twice.
    if (corr)
      line("    " + label(retracted ? "also:" : "shared:") +
           fmt::format("this correction is local; the wording it replaced was shared on {} and is still what your "
                       "team has",
                       str(j, "supersedes_shared_at")));
  }
  const std::string state = str(j, "truth_state");
  const char* glyph = state == "supported"      ? "✓"
                      : state == "contradicted" ? "✗"
                      : state == "stale"        ? "⚠"
                      : state == "superseded"   ? "⏳"
                                                : "?";
  line("    " + label("status:") + fmt::format("{} {} — {}", glyph, state, str(j, "truth_reason")));
  if (has(j, "truth_evidence"))
    for (const auto& ev : j["truth_evidence"]) line("      · " + printable(ev.get<std::string>()));
  return out;
}

}  // namespace zelk::memory::cli
