#include "cmd_zelk_fs/coordination.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"

namespace zelk_shell::coordination {
namespace {

namespace stdfs = std::filesystem;
namespace json = zelk::json;

// Wave plans are small documents; a larger file counts as empty text.
constexpr std::size_t kMaxWaveBytes = std::size_t{8} << 20;

std::int64_t mtime_of(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

// A real directory under a real `.zelk`, never one reached through a link.
bool real_dir(const stdfs::path& root, const char* name) {
  std::error_code ec;
  return stdfs::symlink_status(root / ".zelk", ec).type() == stdfs::file_type::directory &&
         stdfs::symlink_status(root / ".zelk" / name, ec).type() == stdfs::file_type::directory;
}

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void sort_newest_first(std::vector<std::pair<std::int64_t, zelk::Json>>& rows, zelk::Json& out) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [t, row] : rows) out.push_back(std::move(row));
}

struct OrchAgent {
  std::string id, role, current_task, status;
  float progress = 0;
};

zelk::Result<float> as_f32(const json::Node& node) {
  auto v = json::as_f64(node);
  if (!v) return std::unexpected(v.error());
  return static_cast<float>(*v);
}

const json::Record<OrchAgent>& agent_record() {
  using json::Need;
  static const json::Record<OrchAgent> record{
      {.type_name = "struct OrchAgent"},
      {
          json::field("id", &OrchAgent::id, json::as_text, Need::optional),
          json::field("role", &OrchAgent::role, json::as_text, Need::optional),
          json::field("current_task", &OrchAgent::current_task, json::as_text, Need::optional),
          json::field("status", &OrchAgent::status, json::as_text, Need::optional),
          json::field("progress", &OrchAgent::progress, as_f32, Need::optional),
      }};
  return record;
}

}  // namespace

zelk::Json read_orchestrate(const stdfs::path& root) {
  zelk::Json out = zelk::Json::array();
  if (!real_dir(root, "orchestrate")) return out;
  std::error_code ec;
  stdfs::directory_iterator it(root / ".zelk" / "orchestrate", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    zelk::fs::ReadOptions options;
    options.max_bytes = kMaxWaveBytes;
    auto text = zelk::fs::read_file(it->path(), options);
    if (!text) continue;
    auto node = json::parse_node(*text);
    if (!node) continue;
    if (auto list = json::as_list(*node, [](const json::Node& n) { return agent_record().read(n); })) {
      for (const auto& a : *list) out.push_back(agent_record().write(a));
    } else if (node->kind == json::Node::Kind::Object) {
      if (auto one = agent_record().read(*node)) out.push_back(agent_record().write(*one));
    }
  }
  return out;
}

zelk::Json list_snapshots(const stdfs::path& root) {
  zelk::Json out = zelk::Json::array();
  if (!real_dir(root, "snapshots")) return out;
  std::vector<std::pair<std::int64_t, zelk::Json>> rows;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(root / ".zelk" / "snapshots", stdfs::directory_options::skip_permission_denied,
                                         ec),
      end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == stdfs::file_type::directory) continue;
    const std::string name = it->path().filename().string();
    const std::string stem = it->path().stem().string();
    const bool name_ok = json::is_valid_utf8(name);
    const std::int64_t mtime = mtime_of(it->path());
    rows.emplace_back(mtime, zelk::Json{{"id", json::is_valid_utf8(stem) ? stem : json::utf8_lossy(name)},
                                        {"file", name_ok ? name : std::string()},
                                        {"mtime", mtime}});
  }
  sort_newest_first(rows, out);
  return out;
}

std::expected<zelk::Json, std::string> list_waves(const stdfs::path& root) {
  zelk::Json out = zelk::Json::array();
  if (!real_dir(root, "waves")) return out;
  std::error_code ec;
  stdfs::directory_iterator it(root / ".zelk" / "waves", ec), end;
  if (ec) return std::unexpected(ec.message());
  std::vector<std::pair<std::int64_t, zelk::Json>> rows;
  for (; !ec && it != end; it.increment(ec)) {
    const stdfs::path& p = it->path();
    if (p.extension() != ".xml") continue;
    zelk::fs::ReadOptions options;
    options.max_bytes = kMaxWaveBytes;
    auto read = zelk::fs::read_file(p, options);
    const std::string text = read ? std::move(*read) : std::string();
    std::string status = "unknown";
    if (text.find("status=\"active\"") != std::string::npos) status = "active";
    else if (text.find("status=\"locked\"") != std::string::npos) status = "locked";
    else if (text.find("status=\"done\"") != std::string::npos || text.find("status=\"completed\"") != std::string::npos)
      status = "done";
    const std::string name = p.filename().string();
    const std::int64_t mtime = mtime_of(p);
    rows.emplace_back(mtime, zelk::Json{{"name", json::is_valid_utf8(name) ? name : std::string()},
                                        {"path", json::utf8_lossy(p.string())},
                                        {"waves", count_of(text, "<wave")},
                                        {"status", status},
                                        {"mtime", mtime}});
  }
  sort_newest_first(rows, out);
  return out;
}

}  // namespace zelk_shell::coordination
