/*
 * Writes shell blocks into git hook scripts and takes them out again while keeping the user's own
 * text. `enable` finds the hooks directory, builds the blocks with `capture_blocks` and hands them
 * one by one to `install_block`, which leaves a block that is already there, appends it, or moves
 * the user's hook aside and writes a wrapper that runs it first. The hook file is the state: a
 * marker string inside a block shows that it is installed, and header and footer lines bound what
 * `strip_blocks` and `remove_blocks` cut. Changing one of these strings loses track of blocks
 * already installed.
 */
#include "zelk_hooks/hook_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <system_error>
#include <utility>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk_hooks {

// The doubled braces are fmt escapes, so the script reads `${ZELK_SKIP:-0}`: an unset variable
// counts as 0 and the check runs, while 1 passes over it. A non-zero status from `verify-intent`
// becomes `exit 1`, which makes git stop the commit.
std::string intent_gate_block(std::string_view program) {
  return fmt::format(
      "\n# --- ZELK INTENT GATE ---\n"
      "if [ \"${{ZELK_SKIP:-0}}\" != \"1\" ]; then\n"
      "    \"{}\" verify-intent --staged\n"
      "    if [ $? -ne 0 ]; then\n"
      "        exit 1\n"
      "    fi\n"
      "fi\n"
      "{}\n",
      program, kBlockFooter);
}

// Lists the blocks in the order `enable` places them. The second field is the marker, which must
// occur in its own block's text but not in another block for the same hook: if the first pre-push
// text held `zelk-intent`, `install_block` would take the second block for installed and leave it
// out.
std::vector<HookBlock> capture_blocks(std::string_view program) {
  const std::string z = fmt::format("\"{}\"", program);
  const std::string foot = std::string(kBlockFooter) + "\n";
  const std::string engine = "\n" + std::string(kEngineHeader) + "\n";
  std::vector<HookBlock> blocks;
  blocks.push_back({"pre-commit", "capture-context",
                    engine + "echo \"[Zelk] Analyzing staged files semantically...\"\n" + z +
                        " capture-context\nif [ $? -ne 0 ]; then\n    echo \"[Zelk] Semantic analysis failed. Commit "
                        "aborted.\"\n    exit 1\nfi\n" + foot});
  blocks.push_back({"pre-commit", "verify-intent", intent_gate_block(program)});
  blocks.push_back({"commit-msg", "inject-trailer", engine + z + " inject-trailer \"$1\"\n" + foot});
  blocks.push_back({"post-commit", "persist-checkpoint", engine + z + " persist-checkpoint\n" + foot});
  blocks.push_back({"post-merge", "crdt reconcile",
                    engine +
                        "# Feed the work tree after a merge back into the live documents, so that\n"
                        "# hand edits arriving through `git pull` reach the cloud's log of changes.\n" +
                        z + " crdt reconcile >/dev/null 2>&1 || true\n" + foot});
  blocks.push_back({"post-merge", "meta pull",
                    "\n" + std::string(kIntentInHeader) +
                        "\n# Bring teammates' WHY with their code: union-merge the remote's\n"
                        "# zelk-intent notes so a `git pull` delivers not just what they changed\n"
                        "# but the intent they logged for it. Without this the meaning plane stays\n"
                        "# on whichever laptop wrote it and a shared project reads silent.\n" +
                        z + " meta pull >/dev/null 2>&1 || true\n" + foot});
  // The checkpoint notes and branch are united with what teammates pushed
  // before they are pushed, so the push is a fast-forward; zelk says so when
  // it still fails, and the user's push goes on.
  blocks.push_back({"pre-push", "persist-checkpoint --push",
                    engine +
                        "# Auto-push semantic metadata (refs/notes/zelk) alongside user push.\n"
                        "# The checkpoint notes and the shadow checkpoint branch are united with the\n"
                        "# remote's first; a push that still fails is reported, and yours goes on.\n" +
                        z + " persist-checkpoint --push \"$1\"\n" + foot});
  // The inner `git push` carries `--no-verify` because it runs inside pre-push; without it git
  // would start this same hook again for the notes push. The `rev-parse` test skips the push in a
  // repository that has no intent notes yet.
  blocks.push_back({"pre-push", "zelk-intent",
                    "\n" + std::string(kIntentOutHeader) +
                        "\n# Attribute this push's intent-log rows to their commits as zelk-intent\n"
                        "# notes (local only \u2014 no network in this step), then ship that ref with\n"
                        "# the code. Pushing checkpoints without intent sends teammates the WHAT\n"
                        "# and keeps the WHY on this machine \u2014 the reason a shared project can\n"
                        "# read silent even while everyone is logging intent.\n"
                        "REMOTE=\"$1\"\n" +
                        z + " meta push --no-push >/dev/null 2>&1 || true\n" +
                        "if git rev-parse --verify refs/notes/zelk-intent >/dev/null 2>&1; then\n"
                        "    git push \"$REMOTE\" refs/notes/zelk-intent:refs/notes/zelk-intent --no-verify 2>/dev/null "
                        "|| true\n"
                        "fi\n" +
                        foot});
  blocks.push_back({"post-rewrite", "persist-checkpoint --rewritten",
                    engine +
                        "# An amend or a rebase makes new commits: their checkpoint notes go with them.\n" + z +
                        " persist-checkpoint --rewritten \"$1\"\n" + foot});
  return blocks;
}

// Asks git for the directory, so a `core.hooksPath` setting or a linked work tree is honoured. Git
// may answer with a path relative to the directory it ran in, so `.git/hooks` becomes
// `cwd/.git/hooks`. If git cannot run, fails or prints nothing, the usual place under `.git` is
// used.
stdfs::path HookInstaller::hooks_dir(const stdfs::path& cwd) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"rev-parse", "--git-path", "hooks"};
  cmd.cwd = cwd;
  cmd.timeout = std::chrono::seconds(10);
  if (auto out = zelk::proc::run(cmd); out && out->success()) {
    const std::string text{zelk::text::trim(zelk::json::utf8_lossy(out->out))};
    if (!text.empty()) {
      const stdfs::path p(text);
      return p.is_absolute() ? p : cwd / p;
    }
  }
  return cwd / ".git" / "hooks";
}

namespace {

zelk::Error io_error(std::string_view what, const stdfs::path& path, int err) {
  return zelk::Error{fmt::format("{} {}: {}", what, path.string(), zelk::fs::errno_text(err)), zelk::Reason::io};
}

}  // namespace

namespace {

constexpr std::string_view kBlockHeaders[] = {kEngineHeader, kGateHeader, kIntentInHeader, kIntentOutHeader};

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\f' ||
                        s.front() == '\v'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct HookLine {
  std::size_t start;
  std::string_view text;
  bool zelk;  // inside one of zelk's blocks (the chain block too)
};

// Splits the text into lines and marks the ones that belong to zelk, footer included. For
// `#!/bin/sh`, a header, a command, a footer and `make`, the flags are false, true, true, true,
// false. A block with no footer runs to the end of the text.
std::vector<HookLine> hook_lines(std::string_view text) {
  std::vector<HookLine> out;
  bool inside = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto nl = text.find('\n', pos);
    const auto end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    const std::string_view t = trim_blanks(line);
    bool header = t.starts_with(kChainHeader);
    for (auto h : kBlockHeaders) header = header || t.starts_with(h);
    if (header) inside = true;
    out.push_back({pos, line, inside});
    if (inside && !header && t.starts_with(kBlockFooter)) inside = false;
    pos = end + 1;
  }
  return out;
}

// The words of a shell line up to a comment, with the operators that start a
// new command standing alone.
std::vector<std::string> shell_words(std::string_view line) {
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) words.push_back(std::move(cur));
    cur.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '#' && cur.empty()) break;
    if (c == ' ' || c == '\t' || c == '\r') {
      flush();
    } else if (c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '{' || c == '}' || c == '`') {
      flush();
      // Each of these operator characters becomes a lone `;`, which is all `ending_command` needs
      // to know that a new command begins. `make && exit 1` gives `make`, `;`, `;`, `exit`, `1`.
      words.emplace_back(1, ';');
    } else {
      cur.push_back(c);
    }
  }
  flush();
  return words;
}

bool redirection(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
  return i < word.size() && (word[i] == '<' || word[i] == '>');
}

// The command of a line that ends the script: `exit`, or an `exec` that runs
// a program (an `exec` of redirections alone goes on).
std::optional<std::string> ending_command(std::string_view line) {
  // After one of these words the next word is a command. That makes `test -f x || exit 0` count,
  // since `exit` follows a `;`, but not `echo exit`.
  static constexpr std::string_view kLead[] = {";", "then", "do", "else", "elif", "if", "while", "until", "!", "time"};
  const auto words = shell_words(line);
  bool command_position = true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (command_position) {
      if (w == "exit") return std::string("exit");
      // In `exec 2>&1` the word after `exec` is `2>`, because `&` splits the rest off, so the
      // script goes on; `exec make` replaces the shell and ends it.
      if (w == "exec" && i + 1 < words.size() && words[i + 1] != ";" && !redirection(words[i + 1]))
        return std::string("exec");
    }
    command_position = false;
    for (auto lead : kLead) command_position = command_position || w == lead;
  }
  return std::nullopt;
}

// The interpreter the "#!" line names (after `env` and its options).
std::string interpreter_of(std::string_view first_line) {
  // Dropping two characters needs a line that starts with `#!`, which the caller has checked.
  // `#!/usr/bin/env -S bash -e` gives `bash`; a line that names nothing gives an empty string,
  // which matches no shell name.
  const auto words = shell_words(first_line.substr(2));
  std::size_t i = 0;
  auto base = [](std::string_view w) { return std::string(w.substr(w.rfind('/') == std::string_view::npos ? 0 : w.rfind('/') + 1)); };
  if (i < words.size() && base(words[i]) == "env") {
    ++i;
    while (i < words.size() && words[i].starts_with('-')) ++i;
  }
  return i < words.size() ? base(words[i]) : std::string();
}

bool shell_interpreter(std::string_view name) {
  static constexpr std::string_view kShells[] = {"sh", "bash", "dash", "ash", "ksh", "mksh", "zsh"};
  for (auto sh : kShells)
    if (name == sh) return true;
  return false;
}

// Hooks git gives input on standard input.
bool reads_input(std::string_view hook) { return hook == "pre-push" || hook == "post-rewrite"; }
// Hooks whose failure stops what git is doing.
bool stops_on_failure(std::string_view hook) { return !hook.starts_with("post-"); }

// Writes the head of the wrapper, and `install_block` adds zelk's block behind it. The chain part
// is bounded by kChainHeader and kBlockFooter, so `why_unreachable` does not mistake the `exit` in
// it for one of the user's own.
std::string chain_text(std::string_view hook, std::string_view why) {
  const std::string name(hook), moved = std::string(hook) + std::string(kChainedSuffix);
  std::string t = "#!/bin/sh\n" + std::string(kChainHeader) + "\n";
  t += "# Your own " + name + " hook was moved to " + moved + " because " + std::string(why) + ".\n";
  t += "# It runs first, as git would run it; zelk's blocks follow. `zelk disable` puts it back.\n";
  t += "zelk_chained=\"$(dirname \"$0\")/" + moved + "\"\n";
  // Standard input can be read once, yet the user's hook and the blocks after it may both need it,
  // so it is kept in a variable first.
  if (reads_input(hook)) t += "zelk_hook_input=$(cat)\n";
  t += "if [ -x \"$zelk_chained\" ]; then\n";
  if (reads_input(hook)) {
    // `$(cat)` drops trailing line feeds and `printf` puts one back. With no input at all that
    // would feed the hook a blank line, so it gets `/dev/null` instead.
    t += "    if [ -n \"$zelk_hook_input\" ]; then\n";
    t += "        printf '%s\\n' \"$zelk_hook_input\" | \"$zelk_chained\" \"$@\"\n";
    t += "    else\n";
    t += "        \"$zelk_chained\" \"$@\" </dev/null\n";
    t += "    fi\n";
  } else {
    t += "    \"$zelk_chained\" \"$@\"\n";
  }
  // `$?` here is the moved hook's own status, also when it was fed through the pipe, since a pipe
  // reports its last command.
  if (stops_on_failure(hook)) {
    t += "    zelk_status=$?\n";
    t += "    if [ $zelk_status -ne 0 ]; then exit $zelk_status; fi\n";
  }
  t += "fi\n";
  // An `exec` with just a here-document replaces the shell's standard input, so the blocks further
  // down the file read the lines git sent.
  if (reads_input(hook)) t += "exec <<ZELK_HOOK_INPUT\n$zelk_hook_input\nZELK_HOOK_INPUT\n";
  t += std::string(kBlockFooter) + "\n";
  return t;
}

bool exists_at(const stdfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

zelk::Result<std::string> read_hook(const stdfs::path& hook) {
  zelk::fs::ReadOptions opts;
  opts.follow_links = true;
  auto text = zelk::fs::read_file(hook, opts);
  if (!text) return std::unexpected(text.error());
  if (!zelk::json::is_valid_utf8(*text))
    return std::unexpected(zelk::Error{fmt::format("{}: stream did not contain valid UTF-8", hook.string()), zelk::Reason::io});
  return *text;
}

}  // namespace

std::optional<std::string> why_unreachable(std::string_view text, std::size_t position) {
  if (text.starts_with("#!")) {
    const std::string_view first = text.substr(0, text.find('\n'));
    const std::string interpreter = interpreter_of(first);
    if (!shell_interpreter(interpreter))
      return fmt::format("it is not a shell script ({})", trim_blanks(first));
  }
  std::size_t number = 0;
  for (const auto& line : hook_lines(text)) {
    ++number;
    if (line.start >= position) break;
    if (line.zelk || number == 1) continue;
    if (auto cmd = ending_command(line.text))
      return fmt::format("it can end before zelk's part (`{}` on line {})", trim_blanks(line.text), number);
  }
  return std::nullopt;
}

// Returns the text without zelk's blocks, from header line to footer line. With `chain` false the
// chain header opens nothing, so a wrapper keeps the part that runs the moved hook. Kept lines
// lose a trailing `\r`, blank lines at the end are dropped, and a result that is not empty ends in
// one line feed.
std::string strip_blocks(std::string_view text, bool chain) {
  std::vector<std::string_view> kept;
  bool inside = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = line;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\f' ||
                          t.front() == '\v'))
      t.remove_prefix(1);
    if (!inside) {
      bool header = chain && t.starts_with(kChainHeader);
      for (auto h : kBlockHeaders) header = header || t.starts_with(h);
      if (header) inside = true;
      else kept.push_back(line);
    } else if (t.starts_with(kBlockFooter)) {
      inside = false;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined.push_back('\n');
    joined.append(kept[i]);
  }
  while (!joined.empty() && joined.back() == '\n') joined.pop_back();
  if (joined.empty()) return {};
  joined.push_back('\n');
  return joined;
}

// Places one block and reports how. If nothing in the hook can keep the block from running it is
// appended; otherwise the user's hook goes to the chained name and a wrapper takes its place. The
// wrapper then reads as an ordinary reachable hook, so the next block for it is appended.
zelk::Result<Placement> HookInstaller::install_block(const stdfs::path& hook, std::string_view block,
                                                     std::string_view marker, std::string* why) {
  const std::string name = hook.filename().string();
  const stdfs::path chained = hook.parent_path() / (name + std::string(kChainedSuffix));
  std::optional<std::string> reason;
  std::optional<std::string> own;  // the user's text to move aside, when chaining
  if (exists_at(hook)) {
    auto text = read_hook(hook);
    if (!text) return std::unexpected(text.error());
    const auto at = text->find(marker);
    if (at != std::string::npos) {
      reason = why_unreachable(*text, at);
      if (!reason) return Placement::Present;
      own = strip_blocks(*text);  // zelk's blocks leave the user's text
    } else {
      reason = why_unreachable(*text, text->size());
      if (!reason) {
        if (auto r = append_hook_safely(hook, block, marker); !r) return std::unexpected(r.error());
        return Placement::Appended;
      }
    }
    if (exists_at(chained))
      return std::unexpected(zelk::Error{
          fmt::format("cannot chain {}: {} is in the way; move one of them and run `zelk enable` again", hook.string(),
                      chained.string()),
          zelk::Reason::io});
    // There are two ways to move the user's hook. If zelk's block is already in it, a copy without
    // the blocks is written with the same mode bits, because the wrapper's `-x` test decides by
    // them whether to run it. If not, the file is renamed whole within its directory, so a
    // relative link still resolves.
    if (own) {
      struct stat st{};
      const mode_t mode = ::stat(hook.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
      zelk::fs::WriteOptions wo;
      wo.mode = mode;
      if (auto w = zelk::fs::write_bytes(chained, *own, wo); !w) return std::unexpected(w.error());
    } else if (::rename(hook.c_str(), chained.c_str()) != 0) {
      return std::unexpected(io_error("cannot move", hook, errno));
    }
  } else if (!exists_at(chained)) {
    if (auto r = append_hook_safely(hook, block, marker); !r) return std::unexpected(r.error());
    return Placement::Appended;
  } else {
    reason = "it was moved there before";  // a chaining cut short: the wrapper is written again
  }
  zelk::fs::WriteOptions wo;
  wo.mode = 0755;
  // Written after the move. If a run stops between the rename and this write, the hook is missing
  // and the chained file exists; the next call meets that in the last branch above and completes
  // it.
  const std::string text = chain_text(name, *reason) + std::string(block) + "\n";
  if (auto w = zelk::fs::write_bytes(hook, text, wo); !w) return std::unexpected(w.error());
  if (why) *why = *reason;
  return Placement::Chained;
}

// Returns true when the hook was changed, false when it is absent or holds nothing to cut. A hook
// left with just its `#!` line stays in place.
zelk::Result<bool> HookInstaller::remove_blocks(const stdfs::path& hook) {
  if (!exists_at(hook)) return false;
  auto text = read_hook(hook);
  if (!text) return std::unexpected(text.error());
  const std::string name = hook.filename().string();
  const stdfs::path chained = hook.parent_path() / (name + std::string(kChainedSuffix));
  const bool wrapper = text->find(kChainHeader) != std::string::npos;
  if (wrapper && exists_at(chained)) {
    // Nothing of the user's own in the wrapper: their hook goes back.
    const std::string rest = strip_blocks(*text, true);
    // What remains without the chain block and the others shows whether the user has added to the
    // wrapper. If not, the rename replaces the wrapper with their hook in one step. If so, the
    // wrapper stays and zelk's other blocks are cut below, so the moved hook keeps running.
    if (rest.empty() || rest == "#!/bin/sh\n") {
      if (::rename(chained.c_str(), hook.c_str()) != 0) return std::unexpected(io_error("cannot move", chained, errno));
      return true;
    }
  }
  const std::string stripped = strip_blocks(*text);
  if (stripped == *text) return false;
  // A link is written through, so the file it names keeps the change; the
  // rewrite is atomic and keeps the mode.
  std::error_code ec;
  stdfs::path target = hook;
  if (stdfs::is_symlink(hook, ec)) {
    target = stdfs::canonical(hook, ec);
    if (ec) return std::unexpected(zelk::Error{fmt::format("cannot follow {}: {}", hook.string(), ec.message()), zelk::Reason::io});
  }
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(io_error("cannot read the mode of", target, errno));
  zelk::fs::WriteOptions wo;
  wo.mode = st.st_mode & 07777;
  wo.create_dirs = false;
  if (auto w = zelk::fs::write_bytes(target, stripped, wo); !w) return std::unexpected(w.error());
  return true;
}

namespace {

// The pre-push block of earlier installs pushed the notes blindly and threw
// a rejection away; it makes way for the block that unites first.
zelk::Result<void> retire_legacy_push(const stdfs::path& hook) {
  if (!exists_at(hook)) return {};
  auto text = read_hook(hook);
  if (!text) return std::unexpected(text.error());
  // The colon after the first `zelk` matters: the newer block pushes `refs/notes/zelk-intent`,
  // which this text does not match.
  constexpr std::string_view kLegacy = "git push \"$REMOTE\" refs/notes/zelk:refs/notes/zelk";
  const auto at = text->find(kLegacy);
  if (at == std::string::npos) return {};
  // The nearest header before the push and the first footer after it bound the old block. If one
  // is missing, its limits are unknown and the file is left alone.
  const auto head = text->rfind(kEngineHeader, at);
  const auto foot = text->find(kBlockFooter, at);
  if (head == std::string::npos || foot == std::string::npos) return {};
  // The block's text begins with a line feed; the writer put one more after it.
  std::size_t from = head, to = foot + kBlockFooter.size();
  if (from > 0 && (*text)[from - 1] == '\n') --from;
  for (int i = 0; i < 2 && to < text->size() && (*text)[to] == '\n'; ++i) ++to;
  const std::string updated = text->substr(0, from) + text->substr(to);
  struct stat st{};
  zelk::fs::WriteOptions wo;
  wo.mode = ::stat(hook.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  return zelk::fs::write_bytes(hook, updated, wo);
}

}  // namespace

// Adds a block at the end, or creates the hook. Looking for the marker first makes a repeated call
// change nothing. Whether the block can be reached is not checked here; `install_block` does that
// before calling.
zelk::Result<void> HookInstaller::append_hook_safely(const stdfs::path& hook, std::string_view block,
                                                     std::string_view marker) {
  bool shebang = true;
  struct stat st{};
  if (::stat(hook.c_str(), &st) == 0) {
    zelk::fs::ReadOptions opts;
    opts.follow_links = true;
    auto text = zelk::fs::read_file(hook, opts);
    if (!text) return std::unexpected(text.error());
    if (!zelk::json::is_valid_utf8(*text))
      return std::unexpected(zelk::Error{fmt::format("{}: stream did not contain valid UTF-8", hook.string()), zelk::Reason::io});
    if (text->find(marker) != std::string::npos) return {};
    shebang = !text->starts_with("#!");
  }
  const int fd = zelk::fs::open_retry(hook.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error("cannot open", hook, errno));
  std::string data;
  if (shebang) data += "#!/bin/sh\n";
  data.append(block).append("\n");
  const bool ok = zelk::fs::write_all(fd, data);
  const int write_err = errno;
  ::close(fd);
  if (!ok) return std::unexpected(io_error("cannot write", hook, write_err));
  // Git runs a hook file just when it is executable, and creation with 0666 gives no execute bit.
  if (::chmod(hook.c_str(), 0755) != 0) return std::unexpected(io_error("cannot set the mode of", hook, errno));
  return {};
}

// Installs the gate alone, without the chaining that `enable` does. It uses the marker
// `capture_blocks` gives the same block, so whichever runs first, the other finds it. An empty
// program name falls back to `zelk`, found through PATH.
zelk::Result<void> HookInstaller::arm_intent_gate(const stdfs::path& cwd, std::string_view program) {
  const stdfs::path dir = hooks_dir(cwd);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(zelk::Error{fmt::format("cannot create {}: {}", dir.string(), ec.message()), zelk::Reason::io});
  const std::string name = program.empty() ? std::string("zelk") : zelk::json::utf8_lossy(program);
  return append_hook_safely(dir / "pre-commit", intent_gate_block(name), "verify-intent");
}

// In `enable` these names feed messages and do not change what is installed. `symlink_status`
// makes a dangling link count, and a project with both Lefthook paths lists that name twice.
std::vector<std::string> HookInstaller::detect_managers(const stdfs::path& cwd) {
  static constexpr std::pair<std::string_view, std::string_view> kPaths[] = {
      {".husky", "Husky (npm)"},
      {".lefthook.yml", "Lefthook"},
      {".lefthook", "Lefthook"},
      {".overcommit.yml", "Overcommit (Ruby)"},
      {".pre-commit-config.yaml", "pre-commit (Python)"},
  };
  std::vector<std::string> names;
  for (const auto& [path, name] : kPaths) {
    std::error_code ec;
    if (stdfs::exists(stdfs::symlink_status(cwd / path, ec))) names.emplace_back(name);
  }
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"config", "--get", "core.hooksPath"};
  cmd.cwd = cwd;
  cmd.timeout = std::chrono::seconds(10);
  if (auto r = zelk::proc::run(cmd); r && r->success()) {
    std::string value = zelk::json::utf8_lossy(r->out);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    names.push_back("core.hooksPath=" + value);
  }
  return names;
}

// Stops at the first block that fails and leaves the earlier ones installed; a second run finds
// those by their markers. Needs `.git` directly in `cwd`, as a directory or, in a linked work
// tree, a file.
zelk::Result<void> HookInstaller::enable(const stdfs::path& cwd, const std::optional<std::string>& program,
                                         std::ostream& out) {
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(cwd / ".git", ec)))
    return std::unexpected(zelk::Error{"Not a git repository. Please run `git init` first.", zelk::Reason::not_a_repository});
  const auto managers = detect_managers(cwd);
  std::string list;
  for (const auto& m : managers) list += (list.empty() ? "" : ", ") + m;
  if (!managers.empty()) {
    out << "  \u2139 Detected external hook derudur(s): " << list << "\n";
    out << "  \u21b3 Zelk will chain alongside existing hooks (non-destructive).\n";
  }
  const stdfs::path dir = hooks_dir(cwd);
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(zelk::Error{fmt::format("cannot create {}: {}", dir.string(), ec.message()), zelk::Reason::io});
  if (!program) out << "  \u26a0 Could not verify the zelk binary path \u2014 hooks will rely on PATH.\n";
  const std::string name = program ? zelk::json::utf8_lossy(*program) : std::string("zelk");
  for (const auto& b : capture_blocks(name)) {
    // Runs before the pre-push blocks go in, so the old push does not stay beside the new one.
    if (b.hook == "pre-push")
      if (auto r = retire_legacy_push(dir / b.hook); !r) return r;
    std::string why;
    auto placed = install_block(dir / b.hook, b.text, b.marker, &why);
    if (!placed) return std::unexpected(placed.error());
    if (*placed == Placement::Chained)
      out << "  \u21b3 Your " << b.hook << " hook now runs from " << b.hook << kChainedSuffix << ", ahead of zelk's blocks: "
          << why << ".\n";
  }
  out << "\u2713 Hooks installed safely (Zelk is parasitic to Git)\n";
  out << "\u2713 Project configured with non-destructive semantic hooks\n";
  if (!managers.empty()) out << "\u2713 Chained with: " << list << "\n";
  out << "Ready.\n";
  out.flush();
  return {};
}

}  // namespace zelk_hooks
