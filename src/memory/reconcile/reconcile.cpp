/*
 * Turns a new fact into a change of one section's entry list. A write first compares normalized
 * hashes with the live entries, then gathers similar ones by ranked search and word overlap, and
 * only when some remain asks the model, whose reply is reduced to a decision that is applied to
 * the list. Adds, updates and direct edits build their entry through the same function, so
 * provenance, scope and signature are filled in alike. Replaced entries stay in the list with an
 * end time, and the links between them can be walked in both directions. The functions here change
 * the memory passed in; loading and saving belong to the store's change call.
 */
#include "memory/reconcile/reconcile.hpp"

#include <git2.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "intent/scope/scope.hpp"
#include "memory/retrieval/retrieval.hpp"
#include "zelk/crypto.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::memory::reconcile {

std::string_view op_name(Op op) {
  switch (op) {
    case Op::added: return "added";
    case Op::updated: return "updated";
    case Op::deleted: return "deleted";
    case Op::noop: return "noop";
  }
  return "added";
}

// Splits on Unicode whitespace, joins the words with single spaces, lowers the case and hashes the
// result. "Deploy  with MAKE release" and "deploy with make\trelease" both hash as "deploy with
// make release". Bytes that do not decode stay part of the word, and input of whitespace alone
// hashes like empty input.
std::string content_hash(std::string_view input) {
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < input.size();) {
    auto c = text::utf8_at(input, i);
    if (c.valid && text::is_unicode_space(c.value)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      cur.clear();
    } else {
      cur.append(input.substr(i, c.length));
    }
    i += c.length;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return crypto::sha256_hex(text::to_lower(text::join(words, " ")));
}

// Shared words divided by all distinct words; repeats within one text count once. Four words
// against three of the same give 3 / (4 + 3 - 3) = 0.75. The early return also keeps two texts
// without tokens from dividing 0 by 0.
double jaccard_similarity(std::string_view a, std::string_view b) {
  const auto ta = retrieval::tokenize(a);
  const auto tb = retrieval::tokenize(b);
  const std::set<std::string> sa(ta.begin(), ta.end()), sb(tb.begin(), tb.end());
  if (sa.empty() || sb.empty()) return 0.0;
  std::size_t inter = 0;
  for (const auto& w : sa) inter += sb.count(w);
  const std::size_t uni = sa.size() + sb.size() - inter;
  return static_cast<double>(inter) / static_cast<double>(uni);
}

// Matching is exact and case-sensitive: "gotcha" maps to gotchas, while "Gotcha", "decision" and
// an empty name all land in context.
std::string_view canonical_name(std::string_view s) {
  if (s == "conventions" || s == "convention") return "conventions";
  if (s == "gotchas" || s == "gotcha") return "gotchas";
  if (s == "active_work" || s == "active") return "active_work";
  return "context";
}

// The reference points into the given memory, so a push to this section may invalidate pointers to
// its entries but not the reference itself.
std::vector<MemoryEntry>& section_entries_mut(ProjectMemory& memory, std::string_view section) {
  const std::string_view name = canonical_name(section);
  for (const auto& s : kSections)
    if (s.name == name) return memory.*s.list;
  return memory.context;
}

namespace {

// The scope manifest of the writer in the git repository around the
// directory, when it has a working tree.
std::optional<Json> writer_scope(const repo::Context& context, std::string_view added_by) {
  git::init();
  auto repo = git::open(context.cwd, git::Search::upwards);
  if (!repo) return std::nullopt;
  auto workdir = git::workdir(repo->get());
  if (!workdir) return std::nullopt;
  return scope::scope_value(*workdir, added_by, std::nullopt, context);
}

}  // namespace

// Only builds the entry; the caller has to append it and close the one named in supersedes. The
// section must be the one it will be stored in, since its canonical name goes into the signing
// call.
MemoryEntry build_entry(const repo::Context& context, std::string_view section, std::string_view content,
                        const std::vector<std::string>& tags, std::string_view added_by,
                        const std::optional<std::string>& symbol, const std::optional<std::string>& supersedes,
                        std::uint64_t now, const WriteServices& services) {
  MemoryEntry e;
  const auto prov = provenance::capture(context);
  if (symbol) {
    auto stamp = provenance::stamp_symbol(context, *symbol, services.parsers);
    e.source_symbol = std::move(stamp.symbol);
    e.source_symbol_hash = std::move(stamp.hash);
  }
  e.id = new_entry_id();
  e.scope = writer_scope(context, added_by);
  e.content = std::string(content);
  e.tags = tags;
  e.added_by = std::string(added_by);
  e.added_at = now;
  e.source_commit = prov.source_commit;
  e.intent_id = prov.intent_id;
  e.signer_key_id = prov.signer_key_id;
  e.valid_from = prov.captured_at;
  e.supersedes = supersedes;
  // Signing comes last so that it sees the finished entry; a field set after this line would be
  // unknown to it.
  signing::stamp(e, canonical_name(section), services.key);
  return e;
}

// Accepts a JSON object, optionally inside code fences, with the op in either case. Anything else,
// such as words after the object, an unknown op or a missing op, yields an add with parsed set to
// false, so a garbled reply cannot close an entry.
Decision read_reply(std::string_view reply, const std::vector<std::string>& candidate_ids) {
  Decision bad{Op::added, std::nullopt, "unparseable reconcile reply — defaulted to add", false};
  std::string_view s = text::trim(reply);
  while (s.starts_with("```json")) s.remove_prefix(7);
  while (s.starts_with("```")) s.remove_prefix(3);
  while (s.ends_with("```")) s.remove_suffix(3);
  auto v = json::parse(text::trim(s));
  if (!v || !v->is_object()) return bad;
  const auto op_it = v->find("op");
  if (op_it == v->end() || !op_it->is_string()) return bad;
  std::string op = op_it->get<std::string>();
  for (char& c : op) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::optional<std::string> target;
  if (auto t = v->find("target_id"); t != v->end() && t->is_string()) target = t->get<std::string>();
  std::string reason;
  if (auto r = v->find("reason"); r != v->end() && r->is_string()) reason = r->get<std::string>();
  // A target counts only if it was among the ids offered to the model. UPDATE and DELETE need such
  // a target, NOOP merely drops an unknown one, and ADD ignores it.
  const bool known =
      target && std::find(candidate_ids.begin(), candidate_ids.end(), *target) != candidate_ids.end();
  if (op == "ADD") return {Op::added, std::nullopt, reason, true};
  if (op == "NOOP") return {Op::noop, known ? target : std::nullopt, reason, true};
  if ((op == "UPDATE" || op == "DELETE") && known)
    return {op == "UPDATE" ? Op::updated : Op::deleted, target, reason, true};
  return bad;
}

ReconcileOutcome reconcile_write(const repo::Context& context, ProjectMemory& memory, std::string_view section,
                                 std::string_view content, const std::vector<std::string>& tags,
                                 std::string_view added_by, const std::optional<std::string>& symbol,
                                 std::uint64_t now, const WriteServices& services) {
  // Closed entries are skipped in this check, so a fact that was once invalidated can be written
  // again. It runs before the embedding and model calls, which a duplicate therefore never
  // reaches.
  const std::string hash = content_hash(content);
  auto& list = section_entries_mut(memory, section);
  for (const auto& e : list)
    if (e.live() && content_hash(e.content) == hash)
      return {e.id, "exact duplicate (normalized content hash match)", std::nullopt, false, Op::noop};

  std::optional<std::vector<float>> vec;
  if (services.embed) vec = services.embed(content);

  std::vector<std::pair<std::string, std::string>> candidates;
  {
    // The search runs on a copy holding just this section's live entries, so other sections and
    // closed entries cannot become candidates.
    ProjectMemory scratch;
    for (const auto& e : list)
      if (e.live()) scratch.context.push_back(e);
    if (!scratch.context.empty())
      for (const auto& r : retrieval::ranked_search_opts(scratch, content, vec, false)) {
        if (candidates.size() >= 3) break;
        // Takes up to three results in ranking order. An overlap of 0.75 passes, one of 1/8 =
        // 0.125 does not, however high the search ranked it.
        if (jaccard_similarity(content, r.content) >= 0.3) candidates.emplace_back(r.id, r.content);
      }
  }

  Decision d{Op::added, std::nullopt, "no similar live entries", true};
  if (!candidates.empty()) {
    std::string lines;
    std::vector<std::string> ids;
    for (const auto& [id, text] : candidates) {
      lines += fmt::format("  - id={} content=\"{}\"\n", id, text);
      ids.push_back(id);
    }
    const std::string prompt = fmt::format(
        "You maintain a project memory store. A new fact is being written to the '{}' section.\n"
        "NEW FACT: \"{}\"\n"
        "EXISTING similar memories:\n"
        "{}Pick exactly ONE operation:\n"
        "- ADD: the fact is genuinely new information\n"
        "- UPDATE: the fact restates or supersedes exactly one existing memory (set target_id)\n"
        "- DELETE: the fact invalidates an existing memory without adding new knowledge (set target_id)\n"
        "- NOOP: the fact is already fully covered (target_id optional)\n"
        "Reply with ONLY strict JSON, nothing else:\n"
        "{{\"op\":\"ADD|UPDATE|DELETE|NOOP\",\"target_id\":\"<id or null>\",\"reason\":\"one line\"}}",
        section, content, lines);
    auto reply = services.model ? services.model(prompt) : Result<std::string>(fail("no model configured"));
    // A failed model call must not lose the fact, so it is added and the error is kept in the
    // reason.
    if (!reply) d = {Op::added, std::nullopt, fmt::format("no reconcile model available ({}) — added", reply.error().message), true};
    else {
      d = read_reply(*reply, ids);
      // Gives a NOOP without a usable target the best-ranked candidate, which is what makes the
      // dereference of the target in the noop case below valid.
      if (d.op == Op::noop && !d.target) d.target = candidates.front().first;
    }
  }

  ProjectMemory& m = memory;
  const std::string now_text = rfc3339_now(context);
  // Appends to the same list that find points into, so a pointer from find may dangle after this
  // call.
  auto add = [&](std::string reason, const std::optional<std::string>& supersedes, Op op) {
    MemoryEntry e = build_entry(context, section, content, tags, added_by, symbol, supersedes, now, services);
    // The id is copied into the outcome before the entry is moved into the list.
    ReconcileOutcome o{e.id, std::move(reason), supersedes, true, op};
    section_entries_mut(m, section).push_back(std::move(e));
    return o;
  };
  auto find = [&](const std::string& id) -> MemoryEntry* {
    for (auto& e : list)
      if (e.id == id) return &e;
    return nullptr;
  };
  switch (d.op) {
    case Op::added: return add(d.reason, std::nullopt, Op::added);
    case Op::noop: return {*d.target, d.reason, std::nullopt, false, Op::noop};
    case Op::updated: {
      MemoryEntry* t = find(*d.target);
      if (!t) return add(fmt::format("update target {} not found — added instead", *d.target), std::nullopt, Op::added);
      // The old entry is closed before the add, because the append can reallocate the list and
      // leave t dangling.
      t->valid_to = now_text;
      return add(d.reason, *d.target, Op::updated);
    }
    case Op::deleted: {
      MemoryEntry* t = find(*d.target);
      if (!t) return add(fmt::format("delete target {} not found — added instead", *d.target), std::nullopt, Op::added);
      t->valid_to = now_text;
      // No entry is added, but changed is true so that the closing gets saved; the id returned is
      // that of the closed entry.
      return {*d.target, d.reason, std::nullopt, true, Op::deleted};
    }
  }
  return add(d.reason, std::nullopt, Op::added);
}

Result<ReconcileOutcome> add_entry_reconciled(const MemoryStore& store, std::string_view section,
                                              std::string_view content, const std::vector<std::string>& tags,
                                              std::string_view added_by, const std::optional<std::string>& symbol,
                                              const WriteServices& services) {
  // Cut before reconciling, so the hash, the prompt and the stored entry all use the same text.
  const std::string cut = cut_text(content);
  ReconcileOutcome outcome;
  auto r = store.change([&](ProjectMemory& m) -> Result<bool> {
    outcome = reconcile_write(store.context(), m, section, cut, tags, added_by, symbol, unix_now(store.context()),
                              services);
    if (outcome.changed) m.last_updated = unix_now(store.context());
    // Returning false tells the store that there is nothing to save, as after a duplicate or a
    // noop.
    return outcome.changed;
  });
  if (!r) return std::unexpected(r.error());
  return outcome;
}

// Entries already closed do not match, so a second call returns false and the first end time
// stands.
bool close_entry(ProjectMemory& memory, std::string_view id, std::string_view at) {
  for (const auto& s : kSections)
    for (auto& e : memory.*s.list)
      if (e.live() && e.id == id) {
        e.valid_to = std::string(at);
        return true;
      }
  return false;
}

// Replaces a live entry within its own section, without a duplicate check or a model call. Absent
// tags keep the old ones, while an empty list clears them. The anchor is carried over but stamped
// anew, so its hash reflects the code at the time of the edit.
Result<MemoryEntry> apply_edit(const repo::Context& context, ProjectMemory& memory, std::string_view id,
                               std::string_view content, const std::optional<std::vector<std::string>>& tags,
                               std::string_view added_by, std::uint64_t now, const WriteServices& services) {
  for (const auto& s : kSections) {
    auto& list = memory.*s.list;
    auto it = std::find_if(list.begin(), list.end(), [&](const MemoryEntry& e) { return e.live() && e.id == id; });
    if (it == list.end()) continue;
    it->valid_to = rfc3339_now(context);
    // Tags and anchor are copied out while the iterator is valid; the push below may invalidate
    // it.
    const std::vector<std::string> new_tags = tags ? *tags : it->tags;
    const std::optional<std::string> anchor = it->source_symbol;
    MemoryEntry e =
        build_entry(context, s.name, content, new_tags, added_by, anchor, std::string(id), now, services);
    list.push_back(e);
    return e;
  }
  return fail(fmt::format("no live memory entry with id '{}'", id));
}

std::optional<std::string> superseded_by(const ProjectMemory& memory, std::string_view id) {
  for (const auto& s : kSections)
    for (const auto& e : memory.*s.list)
      if (e.supersedes && *e.supersedes == id) return e.id;
  return std::nullopt;
}

// Returns the versions from oldest to newest, whichever of them is asked for. With a, b and c each
// replacing the one before, starting at b first puts a in front, then appends c. An id that no
// entry has or names comes back alone.
std::vector<std::string> supersession_chain(const ProjectMemory& memory, std::string_view id) {
  std::vector<std::string> chain{std::string(id)};
  // Shared by both walks, so links that form a loop end the search instead of repeating ids.
  std::set<std::string> seen{std::string(id)};
  for (;;) {
    auto found = find_entry_in(memory, chain.front());
    if (!found || !found->entry.supersedes || seen.count(*found->entry.supersedes)) break;
    seen.insert(*found->entry.supersedes);
    chain.insert(chain.begin(), *found->entry.supersedes);
  }
  for (;;) {
    auto next = superseded_by(memory, chain.back());
    if (!next || seen.count(*next)) break;
    seen.insert(*next);
    chain.push_back(*next);
  }
  return chain;
}

}  // namespace zelk::memory::reconcile
