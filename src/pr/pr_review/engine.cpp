// The review's pipeline: tree diff, node diff, intent check, blast radius,
// invariant rules, taste, score, explanations.

#include "pr/pr_review/engine.hpp"

#include <git2.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <set>

#include "code/checkpoint/store.hpp"
#include "code/parser/semantic_parser.hpp"
#include "pr/pr_review/rules.hpp"
#include "pr/pr_review/saved.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/regex.hpp"
#include "zelk/text.hpp"

namespace zelk::pr {
namespace {

// The result is the language tag the parser is called with; files without one are left out of the
// review. A dot before the last slash belongs to a directory, so "a.b/Makefile" has no extension.
// The comparison is case-sensitive.
std::optional<std::string> language_of(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  std::string_view ext = path.substr(dot + 1);
  if (ext == "rs") return "rs";
  if (ext == "py") return "py";
  if (ext == "ts" || ext == "tsx") return "ts";
  if (ext == "js" || ext == "jsx") return "js";
  return std::nullopt;
}

// Begins with a space because it is appended straight to a finding's text, as in " (src/a.rs:12)",
// or " (src/a.rs)" when the line is unknown.
std::string location_of(const std::string& file, const models::AstNode& node) {
  if (node.start_line) return fmt::format(" ({}:{})", file, *node.start_line);
  return fmt::format(" ({})", file);
}

// The pointer refers into the given vector and is valid only while that vector is unchanged.
const models::AstNode* checkpoint_node(const std::vector<models::AstNode>& nodes, std::string_view name) {
  for (const auto& n : nodes)
    if (n.identifier && *n.identifier == name) return &n;
  return nullptr;
}

// Depth-first, at most three hops from the changed node; the first
// checkpoint node of a name is the only one followed.
std::optional<std::uint32_t> layer_hops(const models::AstNode& node, const LayerRule& rule,
                                        const std::vector<models::AstNode>* checkpoint_nodes) {
  // Each entry carries its distance, direct dependencies being 1. If the changed node calls load,
  // load calls db_query and the rule forbids "db", then load is popped with 1 and does not match,
  // its dependency is pushed with 2, and the result is 2.
  std::vector<std::pair<models::DependencyUri, std::uint32_t>> stack;
  for (const auto& d : node.dependencies) stack.emplace_back(d, 1);
  std::set<std::string> visited;
  // Names are compared in lower case and by substring; the URI is searched for the rule's text as
  // written.
  std::string needle = text::to_lower_ascii(rule.cannot_call);
  while (!stack.empty()) {
    auto [dep, hops] = stack.back();
    stack.pop_back();
    // Tested before the name is marked as visited, so a name met too far away can still be
    // examined when a shorter path leads to it.
    if (hops > 3) continue;
    // Stops cycles such as two functions that call each other.
    if (!visited.insert(dep.name).second) continue;
    if (text::to_lower_ascii(dep.name).find(needle) != std::string::npos ||
        (dep.uri && dep.uri->find(rule.cannot_call) != std::string::npos))
      return hops;
    // Without a checkpoint there is nothing to follow, and only the direct dependencies are
    // tested.
    if (checkpoint_nodes != nullptr) {
      if (const auto* next = checkpoint_node(*checkpoint_nodes, dep.name))
        for (const auto& d : next->dependencies) stack.emplace_back(d, hops + 1);
    }
  }
  return std::nullopt;
}

// Gives nothing when the path is absent from the base tree, is not a blob (a submodule, for
// instance) or is not UTF-8. The caller then compares against an empty list of old nodes.
std::optional<std::string> old_source(git_repository* repo, git_tree* base_tree, const std::string& path) {
  git::TreeEntry entry;
  if (git_tree_entry_bypath(git::out_ptr(entry), base_tree, path.c_str()) != 0) return std::nullopt;
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  git::Blob blob;
  if (git_blob_lookup(git::out_ptr(blob), repo, git_tree_entry_id(entry.get())) != 0) return std::nullopt;
  // Copied with an explicit length, since a blob may hold NUL bytes and its buffer is freed when
  // this function returns.
  std::string text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                   static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  if (!json::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

// The bounds are inclusive from below: 20 is LOW, 21 and 60 are MODERATE, 61 is CRITICAL.
std::string risk_label(std::uint64_t score) {
  if (score >= 61) return "CRITICAL";
  if (score >= 21) return "MODERATE";
  return "LOW";
}

Json report_json(const ReviewResult& r) {
  Json o = Json::object();
  o["base_branch"] = r.base;
  o["total_changes"] = r.changes.size();
  Json kinds = Json::object();
  // Filled only by the intent check, so it is an empty object when there is no checkpoint.
  for (const auto& [kind, n] : r.unverified_kinds) kinds[kind] = n;
  o["unverified_nodes"] = std::move(kinds);
  o["invariant_violations"] = r.invariant_violations;
  o["blast_radius"] = r.blast;
  o["cross_branch_conflicts"] = Json::array();
  o["taste_findings"] = r.taste_findings;
  o["risk_score"] = r.risk_score;
  o["risk_label"] = r.risk_label;
  o["summary"] = r.summary;
  Json findings = Json::array();
  for (const auto& f : r.findings) findings.push_back(f.to_json());
  o["findings"] = std::move(findings);
  Json changes = Json::array();
  for (const auto& c : r.change_intents) changes.push_back(c.to_json());
  o["changes"] = std::move(changes);
  o["omni_graph_impact"] = Json::array();
  return o;
}

// With options.json the document comes back as text; otherwise the report is written to
// options.out and the result is an empty optional. An error means the review could not be made,
// while findings, however severe, still count as success.
Result<std::optional<std::string>> run_review(const repo::Context& ctx, std::string_view base,
                                              const ReviewOptions& options) {
  if (base.starts_with('-')) return fail(fmt::format("base '{}' must not begin with '-'", base), Reason::usage);
  const auto& root = ctx.cwd;
  // In JSON mode this is null, which silences each progress line below.
  std::ostream* out = options.json ? nullptr : options.out;
  term::Paint paint{options.colour};
  if (out != nullptr)
    *out << fmt::format("\n{} {} {}\n", paint.bold("🔍"), paint.bold_cyan("Zelk Semantic pr-review:"), paint.yellow(base))
         << fmt::format("  {} Comparing current HEAD against {}...\n", paint.dim("↳"), base);

  auto opened = git::open(root);
  if (!opened) return std::unexpected(opened.error());
  git::Repository repository = std::move(*opened);
  git::Object head_obj;
  // The suffix makes libgit2 peel the result to a commit, which the cast to git_commit below
  // relies on.
  if (git_revparse_single(git::out_ptr(head_obj), repository.get(), "HEAD^{commit}") != 0)
    return std::unexpected(git::last_error("HEAD does not resolve"));
  git::Tree head_tree;
  if (git_commit_tree(git::out_ptr(head_tree), reinterpret_cast<git_commit*>(head_obj.get())) != 0)
    return std::unexpected(git::last_error("HEAD has no tree"));
  // libgit2 needs a NUL-terminated string, which a string_view does not promise.
  std::string base_text(base);
  git::Object base_obj;
  if (git_revparse_single(git::out_ptr(base_obj), repository.get(), base_text.c_str()) != 0)
    return std::unexpected(git::last_error("base does not resolve"));
  // The base is not peeled as HEAD is, so an annotated tag resolves to a tag object and is refused
  // here. The cast below depends on this check.
  if (git_object_type(base_obj.get()) != GIT_OBJECT_COMMIT) return fail("Base is not a commit", Reason::revision);
  git::Tree base_tree;
  if (git_commit_tree(git::out_ptr(base_tree), reinterpret_cast<git_commit*>(base_obj.get())) != 0)
    return std::unexpected(git::last_error("base has no tree"));

  git::Diff diff;
  // The base is the old side and HEAD the new one; swapping them would turn additions into
  // deletions.
  if (git_diff_tree_to_tree(git::out_ptr(diff), repository.get(), base_tree.get(), head_tree.get(), nullptr) != 0)
    return std::unexpected(git::last_error("tree diff failed"));
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta != nullptr && delta->new_file.path != nullptr) paths.emplace_back(delta->new_file.path);
  }
  // Returns before any parsing, and this short document is not passed to persist_review.
  if (paths.empty()) {
    if (options.json) return std::optional<std::string>(R"({"status":"no_changes"})");
    if (out != nullptr) *out << fmt::format("{} No changes detected between branches.\n", paint.green("✓"));
    return std::optional<std::string>();
  }
  if (out != nullptr)
    *out << fmt::format("  {} Detected {} changed files. Parsing logic structure...\n", paint.dim("↳"), paths.size());

  auto made_parser = parser::SemanticParser::create();
  if (!made_parser) return std::unexpected(made_parser.error());
  parser::SemanticParser& source_parser = *made_parser;
  ReviewResult r;
  r.base = base_text;
  // Every node stored here has an identifier, because it was found by comparing that identifier
  // with the entry's name. The checks further down dereference node.identifier without a test on
  // the strength of this.
  std::vector<std::pair<std::string, models::AstNode>> changed;
  std::vector<std::string> deleted;
  for (const auto& raw : paths) {
    // Two forms of one path: the raw bytes are used to find the file and the tree entry, the
    // repaired UTF-8 text for findings and JSON.
    std::string file = json::utf8_lossy(raw);
    auto lang = language_of(raw);
    if (!lang) continue;
    auto text = fs::read_file(root / raw);
    if (!text || !json::is_valid_utf8(*text)) continue;
    auto new_nodes = source_parser.parse_file(*text, *lang);
    if (!new_nodes) continue;
    std::vector<models::AstNode> old_nodes;
    if (auto old = old_source(repository.get(), base_tree.get(), raw)) {
      if (auto parsed = source_parser.parse_file(*old, *lang)) old_nodes = std::move(*parsed);
    }
    // An entry carries only a name and a kind of change, so the full node is looked up again among
    // the new nodes, where the first of that name wins. A deleted symbol has no new node and is
    // kept by name alone.
    for (const auto& entry : parser::SemanticParser::diff_nodes(old_nodes, *new_nodes)) {
      r.changes.push_back(ChangeRow{file, entry.name, entry.change});
      if (entry.change == "added" || entry.change == "modified") {
        for (const auto& n : *new_nodes)
          if (n.identifier && *n.identifier == entry.name) {
            changed.emplace_back(file, n);
            break;
          }
      } else if (entry.change == "deleted") {
        deleted.push_back(entry.name);
      }
    }
  }

  std::optional<checkpoint::CheckpointData> cp;
  {
    // The checkpoint is moved out, so it outlives the store. A failed read is handled like having
    // none: the intent check and the blast radius are skipped.
    checkpoint::CheckpointStore store(repository.get());
    if (auto latest = store.latest_checkpoint(); latest && latest->has_value()) cp = std::move(**latest);
  }
  if (cp) {
    std::string intent = text::to_lower(cp->intent);
    for (const auto& [file, node] : changed) {
      // Word boundaries keep short names from matching inside longer ones: "load" is found in
      // "load config" but not in "reload" or "load_config", since an underscore counts as a word
      // character. Both sides are lowered first.
      std::string pattern = "\\b" + regex::escape(text::to_lower(*node.identifier)) + "\\b";
      auto re = regex::Regex::compile(pattern);
      if (!re) continue;
      // Only a definite "no match" counts. A search that failed yields an empty optional, which is
      // not equal to false, so the symbol is not reported.
      if (re->search(intent) == std::optional<bool>(false)) {
        r.undocumented.push_back(*node.identifier);
        ++r.unverified_kinds[node.kind];
      }
    }
  }
  std::set<std::string> changed_names;
  for (const auto& [file, node] : changed) changed_names.insert(*node.identifier);
  // Collects the checkpoint's nodes that depend directly on a changed name, one level deep,
  // leaving out those that changed themselves. If save and load both call a changed parse and load
  // changed too, only save is listed. The set removes repeats and gives a sorted order.
  std::set<std::string> blast;
  if (cp) {
    for (const auto& n : cp->ast_nodes)
      for (const auto& d : n.dependencies)
        if (changed_names.contains(d.name) && n.identifier && !changed_names.contains(*n.identifier))
          blast.insert(*n.identifier);
  }
  r.blast.assign(blast.begin(), blast.end());

  // Without loaded rules this whole block is skipped. For each changed node it checks forbidden
  // direct calls, then layer rules, then protected names.
  if (auto rules = load_invariant_rules(root)) {
    const std::vector<models::AstNode>* cp_nodes = cp ? &cp->ast_nodes : nullptr;
    for (const auto& [file, node] : changed) {
      const std::string& name = *node.identifier;
      std::string loc = location_of(file, node);
      for (const auto& d : node.dependencies)
        if (std::find(rules->forbidden_calls.begin(), rules->forbidden_calls.end(), d.name) != rules->forbidden_calls.end())
          r.invariant_violations.push_back(fmt::format("Forbidden Call: Node '{}' calls '{}'{}", name, d.name, loc));
      for (const auto& rule : rules->layer_rules) {
        // A rule applies to any file whose path contains its "from" text.
        if (file.find(rule.from) == std::string::npos) continue;
        if (auto hops = layer_hops(node, rule, cp_nodes))
          r.invariant_violations.push_back(fmt::format("Layer Violation: '{}' layer node '{}' eventually calls '{}' ({} hops){}",
                                                       rule.from, name, rule.cannot_call, *hops, loc));
      }
      if (std::find(rules->protected_nodes.begin(), rules->protected_nodes.end(), name) != rules->protected_nodes.end())
        r.invariant_violations.push_back(fmt::format("Protected Node Modified: '{}' is a sensitive logic block.{}", name, loc));
    }
    // Deleted symbols have no node left, so they have neither a location nor calls to check, only
    // a name to compare with the protected ones.
    for (const auto& name : deleted)
      if (std::find(rules->protected_nodes.begin(), rules->protected_nodes.end(), name) != rules->protected_nodes.end())
        r.invariant_violations.push_back(fmt::format("Protected Node Deleted: '{}' has been removed!", name));
  }

  if (options.taste) r.taste_findings = options.taste(repository.get(), base_tree.get(), head_tree.get());

  // Changed nodes, dependents and taste findings count one by one; undocumented names and
  // violations add a flat amount however many there are. Three changed nodes, two dependents, one
  // undocumented name and one taste finding give 6 + 10 + 20 + 0 + 3 = 39, which is MODERATE.
  // Deleted symbols are not in changed and add nothing by themselves.
  r.risk_score = 2 * changed.size() + 5 * blast.size() + (r.undocumented.empty() ? 0 : 20) +
                 (r.invariant_violations.empty() ? 0 : 50) + 3 * r.taste_findings.size();
  r.risk_label = risk_label(r.risk_score);

  // Must follow the steps that fill these three lists, and precede build_summary, which reads the
  // findings.
  r.findings = humanize_findings(r.invariant_violations, r.taste_findings, r.blast);
  // The working directory's intent log first, then the intent notes that
  // travel with the commits under review.
  auto records = load_intent_log(root);
  auto noted = load_notes_intents(repository.get(), *git_object_id(base_obj.get()), *git_object_id(head_obj.get()));
  records.insert(records.end(), std::make_move_iterator(noted.begin()), std::make_move_iterator(noted.end()));
  std::optional<FallbackIntent> fallback;
  if (cp) fallback = FallbackIntent{cp->intent, cp->timestamp, cp->agent_id};
  r.change_intents = build_change_intents(r.changes, changed, records, fallback);
  // Counts distinct files: three changes in one file make three rows but one file.
  std::set<std::string> files;
  for (const auto& c : r.changes) files.insert(c.file);
  r.summary = build_summary(files.size(), r.changes.size(), r.risk_label, r.findings);

  if (options.json) {
    // Built last, once the result is complete. The outcome of saving is ignored, so a failed write
    // does not withhold the document from the caller. The time comes from the context's clock.
    Json doc = report_json(r);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
    (void)persist_review(root, doc, seconds);
    return std::optional<std::string>(doc.dump(2));
  }
  if (out != nullptr) print_report(*out, r, options.verbose, options.colour);
  return std::optional<std::string>();
}

}  // namespace zelk::pr
