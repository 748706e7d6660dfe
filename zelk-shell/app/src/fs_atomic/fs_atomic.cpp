#include "fs_atomic/fs_atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"

namespace zelk_shell::fs_atomic {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxNames = 65536;

std::string temp_name(std::mt19937_64& rng) {
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[pick(rng)]);
  return name;
}

std::unexpected<Failure> failed(Step step, const stdfs::path& path, std::string detail) {
  return std::unexpected(Failure{step, path.string(), std::move(detail)});
}

// The text of a failure about the temporary file: the system's text and the file.
std::string at_temp(int err, const stdfs::path& temp) {
  return fmt::format("{} at path \"{}\"", zelk::fs::errno_text(err), temp.string());
}

}  // namespace

std::expected<void, Failure> replace(const stdfs::path& target, std::string_view bytes, mode_t mode) {
  const stdfs::path parent = target.parent_path();
  if (target.empty() || parent.empty() || !target.has_filename()) return failed(Step::no_parent, target, "");
  std::error_code ec;
  stdfs::create_directories(parent, ec);
  if (ec) return failed(Step::mkdir, parent, ec.message());

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  stdfs::path temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    if (tries == kMaxNames) return failed(Step::tempfile, parent, "too many temporary files exist");
    temp = parent / temp_name(rng);
    fd = zelk::fs::open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return failed(Step::tempfile, parent, at_temp(errno, temp));
  }
  zelk::fs::UniqueFd file(fd);
  auto give_up = [&](Step step, const stdfs::path& path, std::string detail) {
    ::unlink(temp.c_str());
    return failed(step, path, std::move(detail));
  };
  if (!zelk::fs::write_all(file.get(), bytes) || ::fsync(file.get()) != 0)
    return give_up(Step::write, temp, at_temp(errno, temp));
  file.reset();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    return give_up(Step::persist, target, zelk::fs::errno_text(err));
  }
  // The rename is on disk once the directory is; a failure here still leaves
  // one whole version at the name.
  if (int dir = zelk::fs::open_retry(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);  // the rename already happened; a directory that cannot sync keeps it all the same
    ::close(dir);
  }
  return {};
}

zelk::Result<void> write_bytes(const stdfs::path& target, std::string_view bytes) {
  auto done = replace(target, bytes);
  if (done) return {};
  const Failure& f = done.error();
  switch (f.step) {
    case Step::no_parent:
      return zelk::fail(fmt::format("atomic write target {} has no parent", f.path));
    case Step::mkdir:
      return zelk::fail(fmt::format("mkdir {}: {}", f.path, f.detail));
    case Step::tempfile:
      return zelk::fail(fmt::format("tempfile in {}: {}", f.path, f.detail));
    case Step::write:
      return zelk::fail(fmt::format("write tempfile: {}", f.detail));
    case Step::persist:
      break;
  }
  return zelk::fail(fmt::format("persist {}: {}", f.path, f.detail));
}

zelk::Result<void> write_json_pretty(const stdfs::path& target, const zelk::Json& value) {
  std::string text;
  text.reserve(128);
  try {
    text = zelk::json::dump_pretty(value);
  } catch (const std::exception& e) {
    return zelk::fail(fmt::format("serialize {}: {}", target.string(), e.what()));
  }
  return write_bytes(target, text);
}

}  // namespace zelk_shell::fs_atomic
