// Taste over the repository: observing a commit's changes, recording a
// signal against the rules in force for a file, and checking a diff.

#include <fmt/format.h>
#include <git2.h>

#include "taste/taste_core/let.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/git.hpp"
#include "zelk/git_loose.hpp"
#include "zelk/uuid.hpp"

namespace zelk::taste {

namespace {

// Links git trees, the detectors and the stored rules. Both observing and checking go through
// changed_files, which reads each changed path from two trees, and then run_all, which turns the
// pair into hits. Observing appends the hits to the log as evidence; checking looks up a rule for
// each hit and lets judge decide between violation, conformance and neither. The writers take the
// log's side lock before they search it with recorded and hold it through the append, so that
// order must stay. The checks only read the rules and append no observations.
struct ChangedFile {
  std::string path;
  std::string before;
  std::string after;
};

// A missing tree or path, an entry that is not a blob, a failed lookup and text that is not UTF-8
// all give "". Callers cannot tell these apart: an empty `before` makes every line count as added,
// and an empty `after` leaves nothing to detect.
std::string blob_text(git_repository* repo, git_tree* tree, const char* path) {
  if (!tree) return "";
  git::TreeEntry entry;
  if (git_tree_entry_bypath(git::out_ptr(entry), tree, path) != 0) return "";
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return "";
  std::string text;
  // The loose object is tried first; when that yields nothing, the regular lookup through libgit2
  // takes over.
  if (auto loose = git::loose_blob_bytes(repo, *git_tree_entry_id(entry.get()))) {
    text.assign(loose->bytes());
  } else {
    git::Blob blob;
    if (git_blob_lookup(git::out_ptr(blob), repo, git_tree_entry_id(entry.get())) != 0) return "";
    const auto* raw = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    text.assign(raw, static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  }
  if (!json::is_valid_utf8(text)) return "";
  return text;
}

// Only a failed diff is an error; a blob that cannot be read just comes back as empty text.
// libgit2 takes a null tree as an empty one, so a null base lists every file of `head` as added.
Result<std::vector<ChangedFile>> changed_files(git_repository* repo, git_tree* base, git_tree* head) {
  git::Diff diff;
  if (git_diff_tree_to_tree(git::out_ptr(diff), repo, base, head, nullptr) != 0) {
    return std::unexpected(git::last_error("diff"));
  }
  std::vector<ChangedFile> out;
  const std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (!d) continue;
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (!path) continue;
    // Every reader skips a file of no language it knows: its blobs are not read.
    if (detect_language(json::utf8_lossy(path)).empty()) continue;
    // Both sides are read under the same path and no rename detection is run, so a renamed file
    // shows up as a deletion plus an addition, and all its lines count as added.
    out.push_back({path, blob_text(repo, base, path), blob_text(repo, head, path)});
  }
  return out;
}

Result<git::Commit> find_commit(git_repository* repo, std::string_view hex) {
  git_oid oid;
  // git_oid_fromstr reads a full-length id from a null-terminated string, which a string_view does
  // not promise, hence the copy.
  const std::string text(hex);
  if (git_oid_fromstr(&oid, text.c_str()) != 0) return std::unexpected(git::last_error("invalid commit id"));
  git::Commit c;
  if (git_commit_lookup(git::out_ptr(c), repo, &oid) != 0) return std::unexpected(git::last_error("commit lookup"));
  return c;
}

// The first parent's tree; empty when there is none or it does not read.
git::Tree parent_tree(git_commit* c) {
  git::Tree t;
  if (git_commit_parentcount(c) == 0) return t;
  git::Commit parent;
  // Parent 0 alone is used, so for a merge commit everything the other branch brought in counts as
  // added.
  if (git_commit_parent(git::out_ptr(parent), c, 0) != 0) return t;
  if (git_commit_tree(git::out_ptr(t), parent.get()) != 0) return git::Tree{};
  return t;
}

// The hyphens of the UUID are dropped, which leaves "obs_" followed by its 32 hex digits.
std::string obs_id() {
  std::string out = "obs_";
  for (char c : uuid::v4()) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

// Reads a count without failing: a missing key, a negative number, a fraction or a value of
// another type gives 0. Both integer kinds are accepted because the same number may be held as
// signed or unsigned, depending on how the JSON was made.
std::uint64_t member_u(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// The default of 0.5 lies between the 0.3 and 0.7 limits in judge, so a summary without a ratio
// expresses no preference and cannot cause a violation.
double member_ratio(const Json& obj) {
  if (!obj.is_object()) return 0.5;
  auto it = obj.find("ratio");
  if (it == obj.end() || !it->is_number()) return 0.5;
  return it->get<double>();
}

std::string member_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Empty optional: skip; empty reason: conform; else a violation's reason.
std::optional<std::string> judge(const Rule& rule, const Hit& hit) {
  const Json& s = rule.summary;
  const Json& d = hit.detail;
  if (hit.template_ == "imports.style") {
    const auto rn = member_u(s, "named"), rs = member_u(s, "namespace"), rd = member_u(s, "default");
    // Ties go to named first, then namespace: counts of named 3, namespace 5 and default 5 give
    // "namespace". A summary with no counts at all is three zeros and so gives "named".
    const std::string preferred = (rn >= rs && rn >= rd) ? "named" : (rs >= rd ? "namespace" : "default");
    const auto n = member_u(d, "named"), ns = member_u(d, "namespace"), df = member_u(d, "default");
    if (n + ns + df == 0) return std::nullopt;
    if (preferred == "namespace") {
      // One import of the preferred kind is enough to conform; the others are reported only when
      // it is absent altogether.
      if (ns == 0 && n > 0) return fmt::format("added {} named import(s) ; project prefers `namespace` imports", n);
      return std::string();
    }
    if (preferred == "named") {
      if (n == 0 && ns > 0) return fmt::format("added {} namespace import(s) ; project prefers `named` imports", ns);
      if (n == 0 && df > 0) return fmt::format("added {} default import(s) ; project prefers `named` imports", df);
      return std::string();
    }
    // Reached when default imports are preferred, and whatever was added conforms.
    return std::string();
  }
  if (hit.template_ == "naming.exports") {
    const double r = member_ratio(s);
    const auto n = member_u(d, "named"), df = member_u(d, "default");
    if (n == 0 && df == 0) return std::nullopt;
    // A violation needs a clear preference and a change that goes wholly against it. At a ratio of
    // 0.8, two default exports and no named one are reported, while two default and one named
    // conform. The next line is the mirror case for ratios up to 0.3.
    if (n == 0 && r >= 0.7 && df > 0) return fmt::format("added {} default export(s); project prefers named", df);
    if (r <= 0.3 && n > 0 && df == 0) return fmt::format("added {} named export(s); project prefers default", n);
    return std::string();
  }
  if (hit.template_ == "formatting.indent") {
    const auto want = member_text(s, "dominant");
    const auto got = member_text(d, "dominant");
    // The values are compared as text, such as "tab" with "4". If either side has no dominant
    // indent, the hit counts as conforming and is not skipped.
    if (!want.empty() && !got.empty() && want != got) {
      return fmt::format("added lines use {}-indent, project prefers {}", pretty_indent(got), pretty_indent(want));
    }
    return std::string();
  }
  if (hit.template_ == "error_handling.with_context") {
    const double r = member_ratio(s);
    const auto b = member_u(d, "bare"), w = member_u(d, "with_context");
    if (b + w == 0) return std::nullopt;
    // Works like the exports check: mixed lines conform, and a ratio strictly between 0.3 and 0.7
    // conforms whatever was added.
    if (r >= 0.7 && b > 0 && w == 0) return fmt::format("added {} bare `?`; project wraps errors with `.context()`", b);
    if (b == 0 && r <= 0.3 && w > 0) return fmt::format("added {} `.context()` wraps; project's style is bare `?`", w);
    return std::string();
  }
  // A template that judge does not know is neither a violation nor a conformance.
  return std::nullopt;
}

// Whether the log holds an observation of `commit_hex` that `same` accepts.
// The log is read in one piece and only the lines holding the commit id are
// parsed: a long log is mostly other commits, and splitting and parsing every
// line made each observation cost the whole log. As for every reader of the
// log, a last line without its line break (a torn write) does not count.
template <class Same>
bool recorded(const std::filesystem::path& log, std::string_view commit_hex, Same same) {
  const std::string text = fs::read_file(log).value_or(std::string());
  const std::size_t last_break = text.rfind('\n');
  // Cuts the view just after the last line break, which drops a torn last line; a log without any
  // line break becomes an empty view. `text` must stay alive while `lines` is in use.
  const std::string_view lines(text.data(), last_break == std::string::npos ? 0 : last_break + 1);
  for (std::size_t at = lines.find(commit_hex); at != std::string_view::npos;) {
    const std::size_t before = at == 0 ? std::string_view::npos : lines.rfind('\n', at - 1);
    const std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = lines.find('\n', at);
    if (end == std::string_view::npos) break;
    auto j = json::parse(lines.substr(begin, end - begin));
    // The id may also turn up in another field of the line, so finding the text is only a hint and
    // the parsed commit_sha decides.
    if (j && j->is_object() && member_text(*j, "commit_sha") == commit_hex && same(*j)) return true;
    // Continues after the current line, so a line that holds the id several times is parsed once.
    at = lines.find(commit_hex, end + 1);
  }
  return false;
}

}  // namespace

// Returns how many observations were appended. Zero can mean that the commit was recorded earlier
// or that its changes gave no hits; in the second case nothing marks the commit as seen, and a
// later call examines it again.
Result<std::uint64_t> observe_commit(git_repository* repo, std::string_view commit_hex, std::string_view agent,
                                     const std::optional<std::string>& intent_id, std::uint64_t now) {
  // The log and the rules are found from the working directory, so a bare repository cannot be
  // observed.
  const auto work = git::workdir(repo);
  if (!work) return fail("bare repo");
  const std::filesystem::path root = *work;
  // The check for an earlier observation of this commit and the append of
  // this one are one step under the log's side lock, so two hooks observing
  // the same commit at once record it once.
  TASTE_LET(held, fs::FileLock::acquire(fs::side_lock_file(observations_path(root))));
  if (recorded(observations_path(root), commit_hex,
               [](const Json& j) { return member_text(j, "signal") == "commit"; }))
    return 0;
  TASTE_LET(commit, find_commit(repo, commit_hex));
  git::Tree tree;
  if (git_commit_tree(git::out_ptr(tree), commit.get()) != 0) return std::unexpected(git::last_error("commit tree"));
  git::Tree base = parent_tree(commit.get());
  TASTE_LET(files, changed_files(repo, base.get(), tree.get()));
  std::vector<Observation> records;
  for (const auto& f : files) {
    const std::string path = json::utf8_lossy(f.path);
    const std::string language = detect_language(path);
    if (language.empty()) continue;
    const std::string layer = detect_layer(path);
    for (auto& hit : run_all(f.before, f.after, language)) {
      Observation o;
      o.id = obs_id();
      o.ts = now;
      o.commit_sha = std::string(commit_hex);
      o.agent_id = std::string(agent);
      o.file_path = path;
      o.language = language;
      o.layer = layer;
      o.rule_template = hit.template_;
      o.detail = std::move(hit.detail);
      o.signal = "commit";
      o.weight = 1.0;
      o.intent_id = intent_id;
      records.push_back(std::move(o));
    }
  }
  // All records go out in one call after every file has been processed, so an error while reading
  // the commit leaves the log as it was.
  auto done = append_observations(observations_path(root), records);
  if (!done) return std::unexpected(done.error());
  return records.size();
}

// Spreads one signal about a file over the rules it bears on, one observation per rule. A repeat
// with the same commit, kind and file returns 0. So does a signal that no rule matches, but that
// one is not logged and can still be recorded later, once a fitting rule is in force.
Result<std::uint64_t> record_negative_signal(const std::filesystem::path& root, std::string_view commit_hex,
                                             std::string_view file_path, std::string_view kind,
                                             std::string_view agent, std::uint64_t now) {
  // Checked and appended under the same side lock as commit observations.
  TASTE_LET(held, fs::FileLock::acquire(fs::side_lock_file(observations_path(root))));
  if (recorded(observations_path(root), commit_hex, [&](const Json& j) {
        return member_text(j, "signal") == kind && member_text(j, "file_path") == file_path;
      }))
    return 0;
  const std::string language = detect_language(file_path);
  if (language.empty()) return 0;
  const std::string layer = detect_layer(file_path);
  // The sign says whether the signal speaks for or against the rules, and positive kinds are
  // accepted too. A kind not listed here weighs 1.0.
  const double weight = kind == "rewind"           ? -3.0
                        : kind == "thumbs_down"    ? -2.0
                        : kind == "edit_on_top"    ? -0.5
                        : kind == "thumbs_up"      ? 1.5
                        : kind == "pr_review_pass" ? 1.5
                                                   : 1.0;
  std::vector<Observation> records;
  for (const auto& r : load_rules(root).rules) {
    if (r.status != RuleStatus::provisional && r.status != RuleStatus::active) continue;
    // Rules of the file's own layer and of "core" both receive the signal, whereas check_tree_diff
    // turns to "core" only when the own layer has no match. The observation stores the file's
    // layer even if the rule is a core one.
    if (r.language != language || (r.layer != layer && r.layer != "core")) continue;
    Observation o;
    o.id = obs_id();
    o.ts = now;
    o.commit_sha = std::string(commit_hex);
    o.agent_id = std::string(agent);
    o.file_path = std::string(file_path);
    o.language = language;
    o.layer = layer;
    o.rule_template = r.template_;
    // There are no counts to store, since no lines were examined; the detail only marks the record
    // as a bare signal.
    o.detail = Json::object({{"signal_only", true}});
    o.signal = std::string(kind);
    o.weight = weight;
    records.push_back(std::move(o));
  }
  if (records.empty()) return 0;
  auto done = append_observations(observations_path(root), records);
  if (!done) return std::unexpected(done.error());
  return records.size();
}

// Judges the lines that `head` adds over `base` against the rules in force. A hit without a
// matching rule, or one that judge passes over, appears in neither list of the report.
Result<CheckReport> check_tree_diff(git_repository* repo, git_tree* base, git_tree* head, double min_confidence) {
  const auto work = git::workdir(repo);
  if (!work) return fail("bare repo");
  std::vector<Rule> kept;
  for (auto& r : load_rules(*work).rules) {
    // The limit is inclusive: with min_confidence 0.6, a rule at exactly 0.6 is kept.
    if ((r.status == RuleStatus::provisional || r.status == RuleStatus::active) && r.confidence >= min_confidence) {
      kept.push_back(std::move(r));
    }
  }
  CheckReport report;
  // Without rules the diff is not even computed, so files_scanned stays 0 although files may have
  // changed.
  if (kept.empty()) return report;
  TASTE_LET(files, changed_files(repo, base, head));
  for (const auto& f : files) {
    const std::string path = json::utf8_lossy(f.path);
    const std::string language = detect_language(path);
    if (language.empty()) continue;
    const std::string layer = detect_layer(path);
    // Counts every file of a known language, including those that give no hits.
    ++report.files_scanned;
    for (const auto& hit : run_all(f.before, f.after, language)) {
      // Points into `kept`, which must therefore not change while files are being judged. The
      // first match wins, so the order in which the rules were loaded decides between two that fit
      // equally.
      const Rule* rule = nullptr;
      for (const auto& r : kept) {
        if (r.template_ == hit.template_ && r.language == language && r.layer == layer) {
          rule = &r;
          break;
        }
      }
      if (!rule) {
        // Second choice: the same template and language in the "core" layer, tried only when the
        // file's own layer has no rule.
        for (const auto& r : kept) {
          if (r.template_ == hit.template_ && r.language == language && r.layer == "core") {
            rule = &r;
            break;
          }
        }
      }
      if (!rule) continue;
      auto verdict = judge(*rule, hit);
      if (!verdict) continue;
      // An empty string from judge stands for conforming; any other text is the reason shown with
      // the violation.
      if (verdict->empty()) {
        report.conformances.emplace_back(path, rule->id);
      } else {
        report.violations.push_back({rule->id, hit.template_, language, layer, path, rule->statement, *verdict,
                                     rule->confidence});
      }
    }
  }
  return report;
}

// Compares the commit with its first parent. For a root commit the base is null, so all its files
// are checked as newly added.
Result<CheckReport> check_commit(git_repository* repo, std::string_view commit_hex, double threshold) {
  TASTE_LET(commit, find_commit(repo, commit_hex));
  git::Tree tree;
  if (git_commit_tree(git::out_ptr(tree), commit.get()) != 0) return std::unexpected(git::last_error("commit tree"));
  git::Tree base = parent_tree(commit.get());
  return check_tree_diff(repo, base.get(), tree.get(), threshold);
}

// Checks what would be committed, not what lies in the working directory. A given index_file is
// opened in place of the repository's own index.
Result<CheckReport> check_staged(git_repository* repo, double threshold, const std::optional<std::string>& index_file) {
  git::Index index;
  const int opened = index_file ? git_index_open(git::out_ptr(index), index_file->c_str())
                                : git_repository_index(git::out_ptr(index), repo);
  if (opened != 0) return std::unexpected(git::last_error("index"));
  git_oid oid;
  // An index opened by path belongs to no repository, so the target has to be named. The call
  // writes tree objects into `repo`, and it fails while the index holds unresolved conflicts.
  if (git_index_write_tree_to(&oid, index.get(), repo) != 0) return std::unexpected(git::last_error("write tree"));
  git::Tree staged;
  if (git_tree_lookup(git::out_ptr(staged), repo, &oid) != 0) return std::unexpected(git::last_error("tree lookup"));
  // Should this handle be empty, the base is null and every staged file is judged as new.
  git::Tree head = git::head_tree(repo);
  return check_tree_diff(repo, head.get(), staged.get(), threshold);
}

}  // namespace zelk::taste
