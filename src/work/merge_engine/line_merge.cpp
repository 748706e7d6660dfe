// The line merge under the engine: three texts through `git merge-file -p` in
// a temporary directory of the call's own, removed whatever the outcome.

#include <stdlib.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "work/merge_engine/merge_engine.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::merge_engine {
namespace {

// Owns the directory from construction on and removes it with its contents on scope exit. Copying
// is deleted because two owners would each remove the same path.
class ScratchDir {
 public:
  explicit ScratchDir(std::filesystem::path p) : path_(std::move(p)) {}
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Result<void> write_new(const std::filesystem::path& path, std::string_view name, std::string_view data) {
  // `O_NOFOLLOW` makes the open fail when the last component is a symbolic link, so the data
  // cannot land in a file elsewhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(fmt::format("create {}: {}", name, fs::errno_text(errno)));
  const bool ok = fs::write_all(fd, data);
  // `errno` is saved before `close`, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (!ok) return fail(fmt::format("write {}: {}", name, fs::errno_text(err)));
  return {};
}

}  // namespace

Result<LineMerge> merge_file_strings(std::string_view ours, std::string_view base, std::string_view theirs,
                                     unsigned marker_size, const LineMergeTools& tools, bool base_sections) {
  std::string tmpl = (tools.temp_root / "zelk-merge-XXXXXX").string();
  // `mkdtemp` rewrites the X characters in place, so `tmpl` must be a writable string and holds
  // the real name only after this call.
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(fmt::format("tempdir: {}", fs::errno_text(errno)));
  const ScratchDir dir{std::filesystem::path(tmpl)};
  const std::filesystem::path o = dir.path() / "ours";
  const std::filesystem::path b = dir.path() / "base";
  const std::filesystem::path t = dir.path() / "theirs";
  if (auto w = write_new(o, "ours", ours); !w) return std::unexpected(w.error());
  if (auto w = write_new(b, "base", base); !w) return std::unexpected(w.error());
  if (auto w = write_new(t, "theirs", theirs); !w) return std::unexpected(w.error());
  proc::Command cmd;
  cmd.program = tools.git;
  // Without a search path, or when the lookup finds nothing, the program stays the plain
  // `tools.git` value.
  if (tools.path_var) {
    if (auto found = proc::which(tools.git, tools.path_var)) cmd.program = found->string();
  }
  // Outside any repository git reads no merge style of the user's; the
  // walk over the blocks reads the plain form and, on request, diff3's.
  cmd.args = {"merge-file", "-p", fmt::format("--marker-size={}", marker_size), "-L", "ours", "-L", "base", "-L",
              "theirs", o.string(), b.string(), t.string()};
  // Position 2 is just after `-p`, ahead of the labels and the file operands.
  if (base_sections) cmd.args.insert(cmd.args.begin() + 2, "--diff3");
  cmd.cwd = dir.path();
  auto run = proc::run(cmd);
  if (!run) return fail(fmt::format("spawn git merge-file: {}", run.error().message));
  // `git merge-file` exits with the number of conflicts, capped at 127, so 3 means three conflicts
  // and a successful run. Only values above 127 are errors.
  if (run->signal != 0 || run->exit_code < 0) return fail("git merge-file killed by signal");
  if (run->exit_code > 127) return fail(fmt::format("git merge-file failed (exit {})", run->exit_code));
  if (!text::is_utf8(run->out)) return fail("merge produced non-UTF8");
  return LineMerge{std::move(run->out), static_cast<std::size_t>(run->exit_code)};
}

}  // namespace zelk::merge_engine
