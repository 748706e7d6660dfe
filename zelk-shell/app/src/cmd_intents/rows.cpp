/*
 * Turns log text into intent rows and gathers them from one checkout or from a whole repository.
 * Each line passes through add_line, which parses it and reads it by the field table in
 * row_record; a line that does not fit is dropped. Rows of a checkout are then labelled with its
 * worktree and branch, while rows from committed blobs are not. Git is asked through git_output,
 * and its failure leads to fewer rows or labels, not to an error. Across branches dedup_key
 * decides what is a repeat, so the order of reading decides which copy stays.
 */
#include "cmd_intents/rows.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "zelk/json_record.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_intent_log/log_file.hpp"

namespace zelk_shell::intents {
namespace {

namespace json = zelk::json;

// The records are written by to_json, field by field; the tables only read.
struct Unwritten {
  // A template, so that one writer fits the slot of every field type in the table.
  template <class T>
  zelk::Json operator()(const T&) const {
    return nullptr;
  }
};
constexpr auto opt_need = json::Need::optional;
namespace stdfs = std::filesystem;

// Null reads as none. A value that as_text refuses is passed on as an error and not taken for
// none.
zelk::Result<std::optional<std::string>> opt_text(const json::Node& n) {
  if (n.kind == json::Node::Kind::Null) return std::optional<std::string>{};
  auto v = json::as_text(n);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

// As opt_text: null is none, and a changeset that does not read is an error, not an absent one.
zelk::Result<std::optional<Changeset>> opt_changeset(const json::Node& n) {
  if (n.kind == json::Node::Kind::Null) return std::optional<Changeset>{};
  auto v = read_changeset(n);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<Changeset>(std::move(*v));
}

// Built once, on the first call. A new field of IntentRow has to be entered here and in to_json
// below, since the writers in this table only give null.
const json::Record<IntentRow>& row_record() {
  using R = IntentRow;
  static const json::Record<IntentRow> record{
      {.type_name = "struct IntentRow"},
      {json::field("timestamp", &R::timestamp, json::as_u64, json::Need::required, Unwritten{}),
       json::field("agent_id", &R::agent_id, json::as_text, opt_need, Unwritten{}),
       json::field("intent", &R::intent, json::as_text, json::Need::required, Unwritten{}),
       json::field("intent_type", &R::intent_type, opt_text, opt_need, Unwritten{}),
       json::field("signed_block_id", &R::signed_block_id, opt_text, opt_need, Unwritten{}),
       json::field("key_id", &R::key_id, opt_text, opt_need, Unwritten{}),
       json::field("changeset", &R::changeset, opt_changeset, opt_need, Unwritten{}),
       json::field("claude_session_id", &R::claude_session_id, opt_text, opt_need, Unwritten{}),
       json::field("session_id", &R::session_id, opt_text, opt_need, Unwritten{}),
       json::field("source", &R::source, opt_text, opt_need, Unwritten{}),
       json::field("tool", &R::tool, opt_text, opt_need, Unwritten{}),
       json::field("change", &R::change, opt_text, opt_need, Unwritten{}),
       json::field("developer", &R::developer, opt_text, opt_need, Unwritten{}),
       json::field("developer_email", &R::developer_email, opt_text, opt_need, Unwritten{}),
       json::field("developer_handle", &R::developer_handle, opt_text, opt_need, Unwritten{}),
       json::field("branch", &R::branch, opt_text, opt_need, Unwritten{}),
       json::field("worktree", &R::worktree, opt_text, opt_need, Unwritten{})}};
  return record;
}

zelk::Json opt(const std::optional<std::string>& v) { return v ? zelk::Json(*v) : zelk::Json(nullptr); }

using zelk::text::first_chars;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// from_chars takes neither leading space nor "+", hence the stripping. The whole rest must be
// digits: " +42 " gives 42, while "12a", "-", "++5", an empty text and a number past 64 bits give
// none.
std::optional<std::uint64_t> unsigned_of(std::string_view text) {
  std::string_view s = zelk::text::trim_ascii(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

zelk::Result<IntentRow> read_row(const json::Node& node) { return row_record().read(node); }

zelk::Json to_json(const IntentRow& r) {
  zelk::Json j = zelk::Json::object();
  j["timestamp"] = r.timestamp;
  j["agent_id"] = r.agent_id;
  j["intent"] = r.intent;
  j["intent_type"] = opt(r.intent_type);
  j["signed_block_id"] = opt(r.signed_block_id);
  j["key_id"] = opt(r.key_id);
  j["changeset"] = r.changeset ? to_json(*r.changeset) : zelk::Json(nullptr);
  j["claude_session_id"] = opt(r.claude_session_id);
  j["session_id"] = opt(r.session_id);
  j["source"] = opt(r.source);
  j["tool"] = opt(r.tool);
  j["change"] = opt(r.change);
  j["developer"] = opt(r.developer);
  j["developer_email"] = opt(r.developer_email);
  j["developer_handle"] = opt(r.developer_handle);
  j["branch"] = opt(r.branch);
  j["worktree"] = opt(r.worktree);
  return j;
}

namespace {
// Skips a bad line without a word, so one damaged row does not cost the rest of the log. The
// trimming also takes off the "\r" of a CRLF ending.
void add_line(std::string_view line, std::vector<IntentRow>& out) {
  line = zelk::text::trim_ascii(line);
  if (line.empty()) return;
  auto node = json::parse_node(line);
  if (!node || node->kind != json::Node::Kind::Object) return;
  if (auto row = read_row(*node)) out.push_back(std::move(*row));
}
}  // namespace

std::vector<IntentRow> rows_of_text(std::string_view text) {
  std::vector<IntentRow> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    add_line(text.substr(0, nl), out);
    // The last line counts even without a newline: substr with npos has just taken all that was
    // left.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

namespace {

// Only absent values are filled in. An empty string from the log counts as a value and stays.
void label(std::vector<IntentRow>& rows, const std::optional<std::string>& branch, const std::string& worktree_name) {
  for (auto& row : rows) {
    if (!row.worktree) row.worktree = worktree_name;
    if (branch && !row.branch) row.branch = branch;
  }
}

// The last non-empty `/`-separated component of a path's text.
std::string last_component(const stdfs::path& p) {
  // "/src/app/" gives "app", where path::filename would give an empty name because of the trailing
  // slash. The root directory "/" gives an empty text.
  std::string_view text = p.native();
  while (text.ends_with('/')) text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

}  // namespace

std::vector<IntentRow> read_intent_rows_at(const stdfs::path& checkout, const std::optional<std::string>& branch,
                                           const std::string& worktree_name) {
  std::vector<IntentRow> out;
  // A checkout without a readable log has no rows.
  (void)zelk_intent_log::for_each_line(zelk_intent_log::log_path(checkout),
                                       [&](std::string_view line) { add_line(line, out); });
  label(out, branch, worktree_name);
  return out;
}

std::expected<std::vector<IntentRow>, std::string> read_intent_rows(const stdfs::path& root) {
  const stdfs::path log = zelk_intent_log::log_path(root);
  std::error_code ec;
  // Looks at the link itself, so a log that is a dangling link does not pass for a missing one and
  // goes on to the reader. A status that cannot be determined gives no rows.
  const auto st = stdfs::symlink_status(log, ec);
  if (ec || st.type() == stdfs::file_type::not_found) return std::vector<IntentRow>{};
  std::vector<IntentRow> out;
  if (!zelk_intent_log::for_each_line(log, [&](std::string_view line) { add_line(line, out); }))
    return std::unexpected(fmt::format("read {}: not a readable regular file", log.string()));
  std::optional<std::string> branch;
  for (const auto& checkout : worktree_checkouts(root)) {
    // worktree_checkouts puts the root's own entry first and adds one if git lists none, so a
    // match is found at once; its branch may still be none.
    if (!same_dir(checkout.path, root)) continue;
    branch = checkout.branch;
    break;
  }
  if (!branch) {
    // Reached for a detached head, or when git did not list the root itself. For a detached head
    // git prints the word "HEAD", which is no branch name.
    if (auto head = git_output(root, {"rev-parse", "--abbrev-ref", "HEAD"})) {
      std::string name(zelk::text::trim_ascii(json::utf8_lossy(*head)));
      if (!name.empty() && name != "HEAD") branch = std::move(name);
    }
  }
  label(out, branch, last_component(root));
  return out;
}

// An empty block id counts as absent; otherwise all such rows would share the key "blk:" and all
// but one be dropped. The two forms cannot meet, since the second starts with a digit: 1700, "bot"
// and "Fix parser" give "1700|bot|Fix parser".
std::string dedup_key(const IntentRow& row) {
  if (row.signed_block_id && !row.signed_block_id->empty()) return "blk:" + *row.signed_block_id;
  return fmt::format("{}|{}|{}", row.timestamp, row.agent_id, first_chars(row.intent, 80));
}

// A space is written only when a further character follows, which drops white space at both ends:
// "  Fix\n\tthe  Parser " becomes "fix the parser". Only ASCII white space is folded, so the bytes
// of multibyte characters pass unchanged.
std::string intent_text_key(std::string_view intent) {
  std::string collapsed;
  bool pending_space = false;
  for (unsigned char c : intent) {
    if (is_space(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !collapsed.empty()) collapsed.push_back(' ');
    pending_space = false;
    collapsed.push_back(static_cast<char>(c));
  }
  return zelk::text::to_lower_keeping_bytes(first_chars(collapsed, 80));
}

// A failed start and a failing exit status both give none, so callers cannot tell them apart.
// Git's error text is not passed on.
std::optional<std::string> git_output(const stdfs::path& root, std::vector<std::string> args,
                                      std::optional<std::string> input) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = root;
  cmd.stdin_data = std::move(input);
  auto out = zelk::proc::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  return std::move(out->out);
}

// canonical resolves links but needs both paths to exist. If either does not, the normalized texts
// decide: "/a/./b" equals "/a/b", but a link no longer equals its target.
bool same_dir(const stdfs::path& a, const stdfs::path& b) {
  std::error_code ea, eb;
  const stdfs::path ca = stdfs::canonical(a, ea), cb = stdfs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a.lexically_normal() == b.lexically_normal();
}

std::vector<Checkout> worktree_checkouts(const stdfs::path& root) {
  std::vector<Checkout> listed;
  // With -z the fields end in NUL, so a path that holds a newline stays whole.
  if (auto listing = git_output(root, {"worktree", "list", "--porcelain", "-z"})) {
    std::string_view rest = *listing;
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      const std::string_view field = rest.substr(0, nul);
      // A "worktree" field opens an entry and a "branch" field belongs to the last one opened;
      // other fields, and the empty ones between entries, are passed over. "branch refs/heads/dev"
      // gives "dev". A detached worktree has no such field and keeps none.
      if (field.starts_with("worktree ")) {
        listed.push_back({stdfs::path(std::string(field.substr(9))), std::nullopt});
      } else if (field.starts_with("branch ") && !listed.empty()) {
        std::string_view ref = field.substr(7);
        if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
        listed.back().branch = json::utf8_lossy(ref);
      }
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  // The root leads because the first read wins in read_intent_rows_all_branches, so its copy of a
  // row is the one kept.
  std::stable_partition(listed.begin(), listed.end(), [&](const Checkout& c) { return same_dir(c.path, root); });
  // Git lists the top directories of worktrees, so a root that lies deeper inside one matches none
  // of them. It gets an entry of its own, without a branch.
  if (listed.empty() || !same_dir(listed.front().path, root)) listed.insert(listed.begin(), Checkout{root, std::nullopt});
  return listed;
}

namespace {

// The lines of `.zelk/intent_log.jsonl` as committed at the tip of each
// local and remote-tracking branch. A blob larger than the log's own line
// cap times a few thousand rows is no log anyone keeps in git; it is skipped.
constexpr std::uint64_t kMaxBranchBlobBytes = std::uint64_t{64} << 20;

}  // namespace

// Three git runs: list the refs, ask for type and size of the file on each, then fetch the chosen
// blobs. If one fails the result is empty.
std::vector<std::string> branch_blob_texts(const stdfs::path& root, std::string_view rel_path) {
  std::vector<std::string> out;
  auto refs = git_output(root, {"for-each-ref", "--format=%(refname)", "refs/heads", "refs/remotes"});
  if (!refs) return out;
  std::string batch;
  std::string_view rest = *refs;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // A ref that ends in "/HEAD", such as refs/remotes/origin/HEAD, is a remote's pointer to one
    // of its branches and is passed over below.
    const std::string_view ref = zelk::text::trim_ascii(rest.substr(0, nl));
    // A ref name never holds a newline or a space; one that did could not be
    // named to cat-file on one line.
    if (!ref.empty() && ref.find(' ') == std::string_view::npos && !ref.ends_with("/HEAD"))
      batch += fmt::format("{}:{}\n", ref, rel_path);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (batch.empty()) return out;
  // Sizes first, so a huge blob is never read into memory.
  auto sizes = git_output(root, {"cat-file", "--batch-check=%(objectname) %(objecttype) %(objectsize)"}, batch);
  if (!sizes) return out;
  std::string wanted;
  std::set<std::string> seen;
  // Bytes accepted so far, held to four times the single cap, 256 MiB. A blob that would go past
  // that is skipped, and a smaller one after it may still fit. The single cap is tested first, so
  // the sum cannot wrap.
  std::uint64_t total = 0;
  rest = *sizes;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    const std::size_t s1 = line.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    // "<id> blob 1234" passes. For a branch without the file git answers "<name> missing", which
    // has no second space, and a directory at that path is a "tree".
    if (s2 != std::string_view::npos && line.substr(s1 + 1, s2 - s1 - 1) == "blob") {
      std::uint64_t size = 0;
      const std::string_view num = line.substr(s2 + 1);
      const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), size);
      const std::string id(line.substr(0, s1));
      // Each blob once, and never more than the cap in all.
      if (ec == std::errc() && size <= kMaxBranchBlobBytes && total + size <= kMaxBranchBlobBytes * 4 &&
          seen.insert(id).second) {
        wanted += id + "\n";
        total += size;
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (wanted.empty()) return out;
  auto blobs = git_output(root, {"cat-file", "--batch"}, wanted);
  if (!blobs) return out;
  rest = *blobs;
  // An entry is a header line that ends in the size, that many bytes, and a newline. The text
  // holds newlines of its own, so its end is found by the size and not by searching: after "<id>
  // blob 5" exactly five bytes are taken.
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    const std::string_view header = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    const std::size_t sp = header.rfind(' ');
    std::uint64_t size = 0;
    if (sp == std::string_view::npos) break;
    const std::string_view num = header.substr(sp + 1);
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), size);
    // A size larger than what is left means the output is incomplete. The position of the next
    // header is then unknown, so reading stops and the texts taken so far are kept.
    if (ec != std::errc() || size > rest.size()) break;
    out.emplace_back(rest.substr(0, size));
    rest.remove_prefix(size);
    if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  }
  return out;
}

// Working logs are read before committed ones, so a row found in both keeps the labels of its
// checkout. A row found only in a blob has a branch and worktree only if the log line holds them.
std::vector<IntentRow> read_intent_rows_all_branches(const stdfs::path& root) {
  std::vector<IntentRow> out;
  std::set<std::string> keys;
  // Takes its rows by value, so those kept can be moved out. Repeats within one log are dropped
  // too, not only those between logs.
  auto take = [&](std::vector<IntentRow> rows) {
    for (auto& row : rows)
      if (keys.insert(dedup_key(row)).second) out.push_back(std::move(row));
  };
  for (const auto& checkout : worktree_checkouts(root))
    take(read_intent_rows_at(checkout.path, checkout.branch, last_component(checkout.path)));
  for (const auto& blob : branch_blob_texts(root, ".zelk/intent_log.jsonl")) take(rows_of_text(blob));
  return out;
}

}  // namespace zelk_shell::intents
