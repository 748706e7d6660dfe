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
                        "# W4: feed post-merge workdir state back into CRDT so hand-edits that\n"
                        "# arrived via `git pull` are pushed to the cloud ops log.\n" +
                        z + " crdt reconcile >/dev/null 2>&1 || true\n" + foot});
  blocks.push_back({"post-merge", "meta pull",
                    "\n" + std::string(kIntentInHeader) +
                        "\n# Bring teammates' WHY with their code: union-merge the remote's\n"
                        "# zelk-intent notes so a `git pull` delivers not just what they changed\n"
                        "# but the intent they logged for it. Without this the meaning plane stays\n"
                        "# on whichever laptop wrote it and a shared project reads silent.\n" +
                        z + " meta pull >/dev/null 2>&1 || true\n" + foot});
  // The metadata refs are pushed plainly: a push only ever fast-forwards them,
  // and a lease without a remote-tracking ref would reject every later push.
  blocks.push_back({"pre-push", "refs/notes/zelk",
                    engine +
                        "# Auto-push semantic metadata (refs/notes/zelk) alongside user push.\n"
                        "# This keeps the Zelk checkpoint branch synchronized with the remote.\n"
                        "REMOTE=\"$1\"\n"
                        "if git rev-parse --verify refs/notes/zelk >/dev/null 2>&1; then\n"
                        "    git push \"$REMOTE\" refs/notes/zelk:refs/notes/zelk --no-verify 2>/dev/null || true\n"
                        "fi\n"
                        "# Also sync the shadow checkpoint branch if it exists\n"
                        "if git rev-parse --verify refs/heads/zelk/checkpoints >/dev/null 2>&1; then\n"
                        "    git push \"$REMOTE\" refs/heads/zelk/checkpoints --no-verify 2>/dev/null || true\n"
                        "fi\n" +
                        foot});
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
  return blocks;
}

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
  return zelk::Error{fmt::format("{} {}: {}", what, path.string(), zelk::fs::errno_text(err)), "io"};
}

}  // namespace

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
      return std::unexpected(zelk::Error{fmt::format("{}: stream did not contain valid UTF-8", hook.string()), "io"});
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
  if (::chmod(hook.c_str(), 0755) != 0) return std::unexpected(io_error("cannot set the mode of", hook, errno));
  return {};
}

zelk::Result<void> HookInstaller::arm_intent_gate(const stdfs::path& cwd, std::string_view program) {
  const stdfs::path dir = hooks_dir(cwd);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(zelk::Error{fmt::format("cannot create {}: {}", dir.string(), ec.message()), "io"});
  const std::string name = program.empty() ? std::string("zelk") : zelk::json::utf8_lossy(program);
  return append_hook_safely(dir / "pre-commit", intent_gate_block(name), "verify-intent");
}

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

zelk::Result<void> HookInstaller::enable(const stdfs::path& cwd, const std::optional<std::string>& program,
                                         std::ostream& out) {
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(cwd / ".git", ec)))
    return std::unexpected(zelk::Error{"Not a git repository. Please run `git init` first.", "not_a_repository"});
  const auto managers = detect_managers(cwd);
  std::string list;
  for (const auto& m : managers) list += (list.empty() ? "" : ", ") + m;
  if (!managers.empty()) {
    out << "  \u2139 Detected external hook derudur(s): " << list << "\n";
    out << "  \u21b3 Zelk will chain alongside existing hooks (non-destructive).\n";
  }
  const stdfs::path dir = hooks_dir(cwd);
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(zelk::Error{fmt::format("cannot create {}: {}", dir.string(), ec.message()), "io"});
  if (!program) out << "  \u26a0 Could not verify the zelk binary path \u2014 hooks will rely on PATH.\n";
  const std::string name = program ? zelk::json::utf8_lossy(*program) : std::string("zelk");
  for (const auto& b : capture_blocks(name)) {
    if (auto r = append_hook_safely(dir / b.hook, b.text, b.marker); !r) return r;
  }
  out << "\u2713 Hooks installed safely (Zelk is parasitic to Git)\n";
  out << "\u2713 Project configured with non-destructive semantic hooks\n";
  if (!managers.empty()) out << "\u2713 Chained with: " << list << "\n";
  out << "Ready.\n";
  out.flush();
  return {};
}

}  // namespace zelk_hooks
