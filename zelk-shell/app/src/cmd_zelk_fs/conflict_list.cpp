#include "cmd_zelk_fs/conflict_list.hpp"

#include <unistd.h>

#include <system_error>

#include "cmd_zelk_fs/impacts.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell::conflict_list {
namespace {
namespace stdfs = std::filesystem;

// The first 120 characters need at most this many bytes of UTF-8.
constexpr std::size_t kDetailChars = 120;
constexpr std::size_t kDetailBytes = kDetailChars * 4;

// `.zelk/sentinel` when both are real directories: through a link the listing
// would report files of another place as this repository's.
std::optional<stdfs::path> sentinel_dir(const stdfs::path& root) {
  std::error_code ec;
  const stdfs::path zelk = root / ".zelk", dir = zelk / "sentinel";
  if (stdfs::symlink_status(zelk, ec).type() != stdfs::file_type::directory) return std::nullopt;
  if (stdfs::symlink_status(dir, ec).type() != stdfs::file_type::directory) return std::nullopt;
  return dir;
}

// The first characters of a regular file, read without following a link and
// without reading past what they need: a FIFO, a device or a huge file gives
// an empty detail, never a stall.
std::string head_of(const stdfs::path& file) {
  auto fd = zelk::fs::open_for_reading(file);
  if (!fd) return {};
  std::string bytes(kDetailBytes, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // A sequence cut at the end of the bytes read must not count as a fault.
  std::string text = zelk::json::utf8_lossy(bytes);
  std::size_t at = 0, chars = 0;
  while (at < text.size() && chars < kDetailChars) {
    const std::size_t len = zelk::json::utf8_sequence_length(std::string_view(text).substr(at));
    at += len == 0 ? 1 : len;
    ++chars;
  }
  return text.substr(0, at);
}

void sentinel_items(const stdfs::path& root, std::vector<ConflictItem>& out) {
  const auto dir = sentinel_dir(root);
  if (!dir) return;
  std::error_code ec;
  stdfs::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const stdfs::path& p = it->path();
    if (p.extension() != ".json") continue;
    const std::string stem = zelk::json::utf8_lossy(p.stem().string());
    if (stem.find("collision") == std::string::npos && stem.find("conflict") == std::string::npos) continue;
    out.push_back({"sentinel", "high", stem, head_of(p)});
  }
}

void git_items(const stdfs::path& root, std::chrono::milliseconds limit, std::vector<ConflictItem>& out) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"diff", "--check"};
  cmd.cwd = root;
  cmd.timeout = limit;
  auto ran = zelk::proc::run(cmd);
  if (!ran || ran->timed_out) return;
  const std::string text = zelk::json::utf8_lossy(ran->out);
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
    const auto colon = line.find(':');
    out.push_back({"git", "high", std::string(line.substr(0, colon)), std::string(line)});
  }
}

}  // namespace

zelk::Json to_json(const ConflictItem& item) {
  zelk::Json j = zelk::Json::object();
  j["kind"] = item.kind;
  j["severity"] = item.severity;
  j["label"] = item.label;
  j["detail"] = item.detail;
  return j;
}

std::vector<ConflictItem> list(const stdfs::path& root, std::chrono::milliseconds git_limit) {
  std::vector<ConflictItem> out;
  if (auto open = impacts::read_open(root)) {
    for (const impacts::ImpactAlert& a : *open)
      if (impacts::is_severe(a)) out.push_back({"impact", a.severity, a.function, a.message});
  }
  sentinel_items(root, out);
  git_items(root, git_limit, out);
  return out;
}

}  // namespace zelk_shell::conflict_list
