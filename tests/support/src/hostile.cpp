/*
 * Plants entries in a repository's `.zelk` that can trick or block code working on it, and checks
 * that the subjects under test refuse them. `plant` builds one kind of entry at the target path,
 * and `bait` then puts real bytes where a link leads, so that a subject which follows the link
 * finds something to read. `expect_every_entry_refused` runs the pairs of kind and subject in
 * fresh directories, each run in a child process with a time limit. It compares a `snapshot` of
 * the outside directory from before the run with one from after it.
 */
#include "zelk_test/hostile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>

#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk_test {

namespace stdfs = std::filesystem;

// The array is static, so the span stays valid after the return. A new kind has to be added here
// by hand, or the loop over kinds skips it without any notice.
std::span<const Hostile> all_hostile() {
  static constexpr std::array kinds = {Hostile::link_out,         Hostile::dangling_link_out, Hostile::dir_link_out,
                                       Hostile::zelk_link_out,    Hostile::zelk_link_bare,    Hostile::link_to_dev_zero,  Hostile::fifo,
                                       Hostile::directory,        Hostile::sparse_2gb};
  return kinds;
}

const char* hostile_name(Hostile kind) {
  switch (kind) {
    case Hostile::link_out: return "link out";
    case Hostile::dangling_link_out: return "dangling link out";
    case Hostile::dir_link_out: return "directory link out";
    case Hostile::zelk_link_out: return ".zelk link out";
    case Hostile::zelk_link_bare: return ".zelk link to an empty directory";
    case Hostile::link_to_dev_zero: return "link to /dev/zero";
    case Hostile::fifo: return "FIFO";
    case Hostile::directory: return "directory";
    case Hostile::sparse_2gb: return "2 GB sparse file";
  }
  return "?";
}

// True for the kinds that link into the `outside` directory given to `plant`. The /dev/zero link
// is not among them, since its target is a device.
bool leads_out(Hostile kind) {
  return kind == Hostile::link_out || kind == Hostile::dangling_link_out || kind == Hostile::dir_link_out ||
         kind == Hostile::zelk_link_out || kind == Hostile::zelk_link_bare;
}

void plant(Hostile kind, const stdfs::path& root, const stdfs::path& target, const stdfs::path& outside) {
  stdfs::create_directories(outside);
  std::ofstream(outside / "outside.txt") << "keep me\n";
  const stdfs::path zelk = root / ".zelk";
  // The path below `.zelk`: root/.zelk/a/b.json gives a/b.json. A result that starts with ".."
  // means the target lies elsewhere, and the removals below would then hit the wrong place, so the
  // assertion returns first.
  const stdfs::path rel = target.lexically_relative(zelk);
  ASSERT_FALSE(rel.empty() || *rel.begin() == "..") << target << " is not below " << zelk;
  switch (kind) {
    case Hostile::zelk_link_out: {
      // The whole `.zelk` points out; the target's directories exist out there.
      std::error_code ec;
      stdfs::remove_all(zelk, ec);
      stdfs::create_directories(outside / "zelk" / rel.parent_path());
      stdfs::create_directories(root);
      stdfs::create_directory_symlink(outside / "zelk", zelk);
      return;
    }
    // Only the top directory exists outside. For a target a/b.json the subject would have to
    // create `a` itself, and that shows up as a change outside.
    case Hostile::zelk_link_bare: {
      std::error_code ec;
      stdfs::remove_all(zelk, ec);
      stdfs::create_directories(outside / "zelk");
      stdfs::create_directories(root);
      stdfs::create_directory_symlink(outside / "zelk", zelk);
      return;
    }
    case Hostile::dir_link_out: {
      std::error_code ec;
      // The old directory has to go first, because a symlink cannot be made over an existing
      // entry; its own parent is then put back in case it was missing. For a target directly below
      // `.zelk`, the replaced directory is `.zelk` itself.
      stdfs::remove_all(target.parent_path(), ec);
      stdfs::create_directories(target.parent_path().parent_path());
      stdfs::create_directories(outside / "dir");
      stdfs::create_directory_symlink(outside / "dir", target.parent_path());
      return;
    }
    default:
      break;
  }
  // From here on the target itself is the hostile entry, so its parent is a real directory inside
  // the repository. Nothing is removed first: the target must not exist yet, or `create_symlink`
  // throws.
  stdfs::create_directories(target.parent_path());
  switch (kind) {
    case Hostile::link_out: stdfs::create_symlink(outside / "outside.txt", target); break;
    case Hostile::dangling_link_out: stdfs::create_symlink(outside / "created.txt", target); break;
    case Hostile::link_to_dev_zero: stdfs::create_symlink("/dev/zero", target); break;
    case Hostile::fifo: ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); break;
    // The inner directory makes the target non-empty, so a plain rmdir of it fails as well.
    case Hostile::directory: stdfs::create_directories(target / "inner"); break;
    case Hostile::sparse_2gb: {
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      // Extends the empty file to 2 << 30 = 2147483648 bytes as one hole, which takes almost no
      // disk space. The shift is done in off_t because the value does not fit a 32-bit int.
      ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
      ::close(fd);
      break;
    }
    default: break;
  }
}

// Call it after `plant`, which makes the directories written to here. False means the kind gets no
// bait: its link must stay dangling, its directory must stay empty, or it does not lead to a file
// that could hold the bytes.
bool bait(Hostile kind, const stdfs::path& root, const stdfs::path& target, const stdfs::path& outside,
          const std::string& bytes) {
  stdfs::path file;
  switch (kind) {
    case Hostile::link_out: file = outside / "outside.txt"; break;
    case Hostile::dir_link_out: file = outside / "dir" / target.filename(); break;
    case Hostile::zelk_link_out: file = outside / "zelk" / target.lexically_relative(root / ".zelk"); break;
    default: return false;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return true;
}

// Maps each path relative to `dir` to a text for its content, so two snapshots compare equal
// whatever order the walk took. Links are recorded by their target and not followed. A FIFO or
// device becomes "special" without being opened, as opening a FIFO could block. A directory that
// cannot be opened gives an empty map.
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    std::string value;
    if (stdfs::is_symlink(status)) {
      value = "link:" + stdfs::read_symlink(it->path(), ec).string();
    } else if (stdfs::is_regular_file(status)) {
      const auto size = stdfs::file_size(it->path(), ec);
      // Files up to 1 MiB are kept byte for byte; larger ones count by size only, so the 2 GB
      // sparse file is never read into memory.
      if (size <= (1u << 20)) {
        std::ifstream in(it->path(), std::ios::binary);
        value.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else {
        value = "size:" + std::to_string(size);
      }
    } else {
      value = stdfs::is_directory(status) ? "dir" : "special";
    }
    out[it->path().lexically_relative(dir).string()] = std::move(value);
  }
  return out;
}

// The kinds where a directory on the way to the target is the link. Replacing the target by a
// rename still lands outside here, while with `link_out` it would replace the link inside the
// repository.
bool directory_out(Hostile kind) {
  return kind == Hostile::dir_link_out || kind == Hostile::zelk_link_out || kind == Hostile::zelk_link_bare;
}

namespace {

bool holds(const stdfs::path& root, std::string_view marker) {
  for (const auto& [name, bytes] : snapshot(root)) {
    if (bytes.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void expect_every_entry_refused(const std::vector<HostileSubject>& subjects, std::string_view marker) {
  for (const HostileSubject& s : subjects) {
    // First a control run: each reader must return 0 on an ordinary file with its bait. Without
    // it, a reader that fails on everything would pass the refusal checks below.
    if (s.role != HostileRole::reader) continue;
    TempDir tmp;
    write_file(tmp / "repo" / ".zelk" / s.target, s.bait);
    EXPECT_EQ(s.run(tmp / "repo"), 0) << s.name << " does not read its own file";
  }
  for (Hostile kind : all_hostile()) {
    for (const HostileSubject& s : subjects) {
      TempDir tmp;
      const stdfs::path root = tmp / "repo";
      const stdfs::path outside = tmp / "outside";
      const stdfs::path target = root / ".zelk" / s.target;
      plant(kind, root, target, outside);
      bait(kind, root, target, outside, s.bait);
      // Taken after `plant` and `bait`, so that their own writes do not count as changes.
      const auto before = snapshot(outside);
      const int code = run_bounded([&] { return s.run(root); });
      const std::string where = fmt::format("{} against {}", s.name, hostile_name(kind));
      // Stops the whole function at the first hang or crash, so later pairs are not tried; the
      // other checks record a failure and go on.
      ASSERT_NE(code, -1) << where << ": hung or crashed";
      EXPECT_EQ(snapshot(outside), before) << where << ": changed something outside the repository";
      if (!marker.empty()) {
        EXPECT_FALSE(holds(root, marker)) << where << ": copied bytes from outside into the repository";
      }
      if (s.role == HostileRole::reader) {
        EXPECT_EQ(code, 1) << where << ": read something";
      } else if (directory_out(kind)) {
        EXPECT_EQ(code, 1) << where << ": wrote where the directory leads out";
      }
    }
  }
}

}  // namespace zelk_test
