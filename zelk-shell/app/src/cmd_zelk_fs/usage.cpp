/*
 * Adds up one UTC day's token rows and counts recently changed snapshot files, straight from disk
 * on each call. In summary, a log line is parsed, read into a typed row and filtered by time
 * before it reaches the totals; a line that fails a step is skipped and the rest still count.
 * Neither function has an error result, so a missing or unreadable source comes out as zeros.
 */
#include "cmd_zelk_fs/usage.hpp"

#include <sys/stat.h>

#include <map>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"

namespace zelk_shell::usage {
namespace {

namespace json = zelk::json;
namespace stdfs = std::filesystem;
using json::Need;

struct UsageRow {
  std::int64_t ts = 0;
  std::string model;
  std::uint64_t in_tokens = 0;
  std::uint64_t out_tokens = 0;
  double cost_usd = 0;
};

const json::Record<UsageRow>& row_record() {
  static const json::Record<UsageRow> record{
      {.type_name = "struct UsageRow"},
      {
          json::field("ts", &UsageRow::ts, json::as_i64, Need::optional),
          json::field("model", &UsageRow::model, json::as_text, Need::optional),
          json::field("in_tokens", &UsageRow::in_tokens, json::as_u64, Need::optional),
          json::field("out_tokens", &UsageRow::out_tokens, json::as_u64, Need::optional),
          json::field("cost_usd", &UsageRow::cost_usd, json::as_f64, Need::optional),
      }};
  return record;
}

// The test comes before the sum, since UINT64_MAX - b cannot wrap while a + b can.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

zelk::Json summary(const stdfs::path& root, std::int64_t now) {
  std::uint64_t in = 0, out = 0;
  double cost = 0;
  std::uint32_t calls = 0;
  std::map<std::string, std::uint64_t> models;
  const stdfs::path path = root / ".zelk" / "usage.jsonl";
  std::error_code ec;
  if (stdfs::symlink_status(path, ec).type() == stdfs::file_type::regular) {
    auto text = zelk::fs::read_file(path);
    std::string_view rest = text ? std::string_view(*text) : std::string_view();
    // With now = 200000, 200000 % 86400 is 27200, so since is 172800. There is no upper bound: a
    // row stamped later than now counts too.
    const std::int64_t since = day_start(now);
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
        if (auto node = json::parse_node(line); node && node->kind == json::Node::Kind::Object) {
          if (auto row = row_record().read(*node); row && row->ts >= since) {
            in = saturating_add(in, row->in_tokens);
            out = saturating_add(out, row->out_tokens);
            cost += row->cost_usd;
            if (calls < UINT32_MAX) ++calls;
            ++models[row->model];
          }
        }
      }
      // The last line may lack a newline. Without this break nl + 1 would wrap to 0, nothing would
      // be removed and the loop would not end.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  // The most used model; of tied ones the first by name, so the answer is stable.
  std::string model;
  std::uint64_t best = 0;
  // The map runs in name order and a name must have a strictly greater count to take over: with a
  // = 2 and b = 2, a stays.
  for (const auto& [name, n] : models)
    if (n > best) best = n, model = name;
  return zelk::Json{{"tokens_in", in}, {"tokens_out", out}, {"cost_usd", cost}, {"calls", calls}, {"model", model}};
}

std::uint32_t count_snapshots(const stdfs::path& root, std::int64_t since) {
  const stdfs::path dir = root / ".zelk" / "snapshots";
  std::error_code ec;
  if (stdfs::symlink_status(root / ".zelk", ec).type() != stdfs::file_type::directory ||
      stdfs::symlink_status(dir, ec).type() != stdfs::file_type::directory)
    return 0;
  std::uint32_t n = 0;
  stdfs::recursive_directory_iterator it(dir, stdfs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) {
      ec.clear();
      continue;
    }
    // The iterator never enters a link to a directory; the link itself is
    // an entry like a file.
    if (type == stdfs::file_type::directory) continue;
    struct stat st {};
    // lstat dates a link by itself, not by its target. An entry it cannot read gets time 0, so it
    // counts only when since is 0 or less.
    const std::int64_t mtime = ::lstat(it->path().c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
    if (mtime >= since && n < UINT32_MAX) ++n;
  }
  return n;
}

}  // namespace zelk_shell::usage
