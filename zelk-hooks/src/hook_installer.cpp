#include "zelk_hooks/hook_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <system_error>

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

}  // namespace zelk_hooks
