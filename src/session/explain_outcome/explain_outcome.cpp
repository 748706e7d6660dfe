/*
 * Traces an identifier to the commit that last wrote its first line in a file, then to a session
 * that explains that commit, and prints the result. explain_outcome runs the checks in order and
 * returns at the first that settles the answer; recorded sessions are tried before the commit's
 * note, from which from_note builds a session of the same shape. The variant it returns is the
 * only link to the output side: render lays out a Traced value itself and takes the text for every
 * other outcome from describe.
 */
#include "session/explain_outcome/explain_outcome.hpp"

#include <git2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/paint.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk_blockstore/recall_narrate.hpp"

namespace zelk::explain_outcome {

namespace stdfs = std::filesystem;

namespace {

// libgit2 keeps only its latest error for a thread, so this has to be called right after the call
// that failed, before another one can replace the text.
std::string git_message(std::string_view fallback) { return git::last_error_text(fallback); }

// The first 1-based line of the text holding the identifier; 0 for none.
std::uint64_t first_line_with(std::string_view text, std::string_view identifier) {
  std::uint64_t number = 0;
  // The test on number lets an empty text count as one empty line, while a final newline does not
  // start another: "a\n" has one line and "" has one.
  while (!text.empty() || number == 0) {
    ++number;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(identifier) != std::string_view::npos) return number;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return 0;
}

// The path from the work tree's top, "/"-separated; nothing when the file
// lies outside it.
std::optional<std::string> tree_path(const stdfs::path& file, const stdfs::path& work_tree) {
  std::error_code ec;
  // Both paths are canonicalised before they are compared, so a work tree reached through a
  // symbolic link still matches the file inside it. The error_code overloads turn a file system
  // error into an empty result instead of an exception.
  const stdfs::path f = stdfs::weakly_canonical(file, ec);
  if (ec) return std::nullopt;
  const stdfs::path top = stdfs::weakly_canonical(work_tree, ec);
  if (ec) return std::nullopt;
  const stdfs::path rel = f.lexically_relative(top);
  // Only a whole leading ".." component means outside; a file whose name merely starts with two
  // dots is kept.
  if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) return std::nullopt;
  return rel.generic_string();
}

// A session made of the commit's checkpoint note, when it has one that is JSON.
std::optional<Traced> from_note(git_repository* repo, const git_oid& commit, const std::string& short_id,
                                const std::string& path) {
  git::Note note;
  if (git_note_read(git::out_ptr(note), repo, "refs/notes/zelk", &commit) != 0) return std::nullopt;
  const char* message = git_note_message(note.get());
  if (message == nullptr) return std::nullopt;
  auto parsed = json::parse(message);
  if (!parsed) return std::nullopt;
  const Json& n = *parsed;
  // A key that is absent or holds something other than a string counts as not given, so a note
  // that is valid JSON but no object still yields a session, built from the defaults below.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (!n.is_object()) return std::nullopt;
    auto it = n.find(key);
    if (it == n.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::uint64_t stamp = 0;
  if (n.is_object()) {
    // Only a non-negative integer is taken; a negative, fractional or textual timestamp leaves the
    // stamp at 0.
    if (auto it = n.find("timestamp"); it != n.end() && it->is_number_unsigned()) stamp = it->get<std::uint64_t>();
  }
  Traced t;
  session::AgentSession& s = t.session;
  s.session_id = "commit-" + short_id;
  s.agent_id = text_of("agent_id").value_or("unknown");
  s.first_prompt = text_of("intent").value_or("");
  s.files_touched = {path};
  s.base_commit = short_id;
  s.started_at = stamp;
  s.last_activity = stamp;
  s.phase = session::SessionPhase::Ended;
  s.checkpoint_count = 1;
  // The intent becomes a transcript of one entry, even when it is empty, so render shows a note in
  // the same way as a recorded conversation. Reading first_prompt is valid here because it was set
  // above in every case.
  t.transcript.push_back({"intent", *s.first_prompt, stamp, s.session_id});
  return t;
}

std::string upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language: under Turkish rules the
  // "i" of "which" would become a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}


}  // namespace

ExplainOutcome explain_outcome(const session::SessionDerudur& sessions, const stdfs::path& cwd, std::string_view path,
                               std::string_view identifier) {
  git::init();
  git::Repository repo;
  // With flags of 0 libgit2 also searches the parent directories, which is what lets the command
  // work from a subdirectory.
  if (git_repository_open_ext(git::out_ptr(repo), cwd.c_str(), 0, nullptr) != 0) {
    return Failed{fmt::format("not a git repository here ({})", git_message("no repository"))};
  }
  const stdfs::path file = stdfs::path(path).is_absolute() ? stdfs::path(path) : cwd / stdfs::path(path);
  auto content = fs::read_file(file);
  if (!content) return Failed{fmt::format("cannot read {} ({})", path, content.error().message)};
  // The search comes before the work tree check, so an identifier missing from a readable file is
  // NotFound even when that file lies outside the repository.
  const std::uint64_t line = first_line_with(*content, identifier);
  if (line == 0) return NotFound{};

  // A bare repository has no work tree and gives null here, which ends in the same failure as a
  // file outside the tree.
  const char* workdir = git_repository_workdir(repo.get());
  const std::optional<std::string> rel = workdir ? tree_path(file, workdir) : std::nullopt;
  if (!rel) return Failed{fmt::format("git cannot blame {} (the file is not in the repository's work tree)", path)};
  // A path the newest commit does not hold has no blame; libgit2 is not
  // asked, as its blame leaks what it looked up when it fails.
  {
    const git::Tree tree = git::head_tree(repo.get());
    git::TreeEntry entry;
    if (!tree) return Failed{fmt::format("git cannot blame {} (the repository has no commit yet)", path)};
    if (git_tree_entry_bypath(git::out_ptr(entry), tree.get(), rel->c_str()) != 0) {
      return Failed{fmt::format("git cannot blame {} (the path '{}' does not exist in the given tree)", path, *rel)};
    }
  }
  git_blame_options opts;
  git_blame_options_init(&opts, GIT_BLAME_OPTIONS_VERSION);
  git::Blame blame;
  if (git_blame_file(git::out_ptr(blame), repo.get(), rel->c_str(), &opts) != 0) {
    return Failed{fmt::format("git cannot blame {} ({})", path, git_message("blame failed"))};
  }
  // The file as it is on disk, blamed against the committed history: lines
  // changed since come out as not committed.
  git::Blame on_disk;
  const bool buffered = git_blame_buffer(git::out_ptr(on_disk), blame.get(), content->data(), content->size()) == 0;
  const git_blame_hunk* hunk =
      git_blame_get_hunk_byline(buffered ? on_disk.get() : blame.get(), static_cast<std::size_t>(line));
  if (hunk == nullptr) return NotFound{};
  // libgit2 marks lines that differ from the committed text with an all-zero commit id.
  if (git_oid_is_zero(&hunk->final_commit_id)) return Uncommitted{line};

  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &hunk->final_commit_id);
  const std::string short_id(hex, 7);
  // The hunk belongs to its blame object, so the id is copied out rather than kept as a pointer.
  const git_oid commit = hunk->final_commit_id;
  // The first session in the listing that matches either way is taken, so an earlier one that
  // touched the file comes before a later one that names the commit. base_commit is compared whole
  // and matches only in its seven-digit form. A touched path need only contain the repository
  // path: "/w/src/app.py" matches "src/app.py".
  for (const session::AgentSession& s : sessions.list_sessions()) {
    const bool by_commit = s.base_commit && *s.base_commit == short_id;
    bool by_file = false;
    for (const std::string& f : s.files_touched) by_file = by_file || f.find(*rel) != std::string::npos;
    if (by_commit || by_file) return Traced{s, sessions.get_transcript(s.session_id)};
  }
  if (auto t = from_note(repo.get(), commit, short_id, *rel)) return std::move(*t);
  return Unrecorded{short_id};
}

std::string describe(const ExplainOutcome& outcome, std::string_view path, std::string_view identifier) {
  // The visitor has an overload for each alternative, so adding one to ExplainOutcome without a
  // text here does not compile. The views it holds are used only during the visit.
  struct Describe {
    std::string_view path, identifier;
    std::string operator()(const Traced&) const { return {}; }
    std::string operator()(const Uncommitted& u) const {
      return fmt::format(
          "'{}' is at {}:{}, which is not committed yet.\n"
          "`explain` reads committed history — the commit that wrote a line, and the\n"
          "session behind that commit — so it has nothing to trace this to until you\n"
          "commit it. `zelk diff` is the command that sees uncommitted work.",
          identifier, path, u.line);
    }
    std::string operator()(const NotFound&) const {
      return fmt::format(
          "'{}' does not appear anywhere in {}.\n"
          "`explain` looks for the identifier in the file as it is on disk right now.",
          identifier, path);
    }
    std::string operator()(const Unrecorded& u) const {
      return fmt::format(
          "'{}' was last written by commit {}, but nothing was recorded\n"
          "about why: no Zelk session names {}, and the commit carries no\n"
          "checkpoint note. The code predates Zelk here, or the commit was made\n"
          "without `zelk log-intent`.",
          identifier, u.commit, path);
    }
    std::string operator()(const Failed& f) const {
      return fmt::format("Cannot trace '{}' in {}: {}.", identifier, path, f.message);
    }
  };
  return std::visit(Describe{path, identifier}, outcome);
}

std::string render(const ExplainOutcome& outcome, std::string_view path, std::string_view identifier, bool colour) {
  const term::Paint st{colour};
  std::string out = fmt::format("\n{} {}\n\n", st.wrap("1", "🔍"), st.wrap("1", "Zelk Explain: Tracing code provenance..."));
  out += fmt::format("  {}\n\n", st.wrap("2", "reading committed history: the commit that wrote this line, and the session behind it"));
  const auto* traced = std::get_if<Traced>(&outcome);
  // Every outcome without a session ends here, with its description and a git log search the user
  // can run instead.
  if (traced == nullptr) {
    out += fmt::format("  {} {}\n", st.wrap("33", "⚠️"), describe(outcome, path, identifier));
    out += fmt::format("\n  {} Try: {}\n", st.wrap("34", "💡"),
                       st.wrap("36", fmt::format("git log -S \"{}\" --oneline {}", identifier, path)));
    return out;
  }
  const session::AgentSession& s = traced->session;
  out += fmt::format("  {} {}: {}\n", st.wrap("1", "Agent"), st.wrap("36", s.agent_id), st.wrap("2", s.session_id));
  if (s.base_commit) out += fmt::format("  {} Commit: {}\n", st.wrap("2", "↳"), st.wrap("33", *s.base_commit));
  std::string files;
  for (const std::string& f : s.files_touched) files += (files.empty() ? "" : ", ") + f;
  out += fmt::format("  {} Files touched: {}\n", st.wrap("2", "↳"), st.wrap("2", files));
  out += fmt::format("  {} Checkpoints: {}\n\n", st.wrap("2", "↳"), s.checkpoint_count);
  const auto& entries = traced->transcript;
  // Only a recorded session can get here with no entries, since one made from a note carries its
  // intent.
  if (entries.empty()) {
    out += fmt::format("  {} No conversation transcript found for this session.\n", st.wrap("33", "⚠️"));
    out += fmt::format("  {} The code was tracked via checkpoint but the full conversation was not captured.\n",
                       st.wrap("2", "↳"));
    return out;
  }
  out += fmt::format("  {} Conversation transcript ({} entries):\n\n", st.wrap("1", "💬"), entries.size());
  constexpr std::size_t kShown = 20;
  // Entries are shown from the oldest position in the list, up to kShown; with 21 entries the
  // first 20 appear and the closing line reports 1 more.
  for (std::size_t i = 0; i < entries.size() && i < kShown; ++i) {
    const session::TranscriptEntry& e = entries[i];
    std::string label;
    // Each label carries its own two-space indent on top of the two in the format below. A role
    // outside the three known ones is printed in capitals and without colour.
    if (e.role == "assistant") label = st.wrap("34", "  AI ");
    else if (e.role == "intent") label = st.wrap("36", "  INTENT");
    else if (e.role == "user") label = st.wrap("32", "  YOU");
    else label = "  " + upper(e.role);
    out += fmt::format("  {} {}\n", label, zelk_blockstore::recall_narrate::truncate(e.content, 300));
  }
  if (entries.size() > kShown) {
    out += fmt::format("\n  {} ... and {} more entries\n", st.wrap("2", "↳"), entries.size() - kShown);
  }
  return out;
}

}  // namespace zelk::explain_outcome
