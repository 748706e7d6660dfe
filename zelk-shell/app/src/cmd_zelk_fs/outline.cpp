#include "cmd_zelk_fs/outline.hpp"

#include <charconv>

#include "cmd_files/paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell::outline {
namespace {

namespace stdfs = std::filesystem;

// An outline is asked for one file the user looks at; a larger file is
// not scanned.
constexpr std::size_t kMaxScanBytes = std::size_t{16} << 20;
// The program is asked on the page's behalf; one that hangs must not keep
// the call for ever.
constexpr std::chrono::seconds kProgramLimit{30};

struct Start {
  std::string_view word;
  std::string_view kind;
};
constexpr Start kStarts[] = {
    {"pub fn ", "fn"},       {"fn ", "fn"},           {"function ", "fn"},     {"def ", "fn"},
    {"async fn ", "fn"},     {"pub struct ", "class"}, {"struct ", "class"},    {"class ", "class"},
    {"interface ", "class"}, {"pub type ", "type"},    {"type ", "type"},       {"pub const ", "const"},
    {"const ", "const"},     {"let ", "const"},
};

// The run of letters, digits, "_" and "$" at the front of the text.
std::string name_at(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = zelk::text::utf8_at(text, i);
    if (!(c.valid && (zelk::text::is_alphanumeric(c.value) || c.value == '_' || c.value == '$'))) break;
    i += c.length;
  }
  return std::string(text.substr(0, i));
}

}  // namespace

zelk::Json to_json(const std::vector<OutlineNode>& nodes) {
  zelk::Json out = zelk::Json::array();
  for (const auto& n : nodes)
    out.push_back(zelk::Json{{"kind", zelk::json::utf8_lossy(n.kind)},
                             {"name", zelk::json::utf8_lossy(n.name)},
                             {"line", n.line}});
  return out;
}

std::vector<OutlineNode> parse_program_outline(std::string_view output) {
  std::vector<OutlineNode> out;
  for (std::string_view line : zelk::text::split_lines(output)) {
    const std::size_t a = line.find(':');
    if (a == std::string_view::npos) continue;
    const std::size_t b = line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view rest = zelk::text::trim(line.substr(b + 1));
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || end != rest.data() + rest.size()) n = 0;
    out.push_back({std::string(zelk::text::trim(line.substr(0, a))),
                   std::string(zelk::text::trim(line.substr(a + 1, b - a - 1))), n});
  }
  return out;
}

std::vector<OutlineNode> scan_outline(std::string_view text) {
  std::vector<OutlineNode> out;
  const auto lines = zelk::text::split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view body = zelk::text::trim_start(line);
    for (const Start& s : kStarts) {
      if (!body.starts_with(s.word)) continue;
      // Constants count only at the top level, where the line itself starts with the word.
      if (s.kind == "const" && !line.starts_with(s.word)) break;
      std::string name = name_at(body.substr(s.word.size()));
      if (!name.empty()) out.push_back({std::string(s.kind), std::move(name), static_cast<std::uint32_t>(i + 1)});
      break;
    }
  }
  return out;
}

std::expected<std::vector<OutlineNode>, std::string> semantic_outline(const zelk::repo::Context& context,
                                                                      const stdfs::path& root, const std::string& file) {
  auto inside = zelk_shell_lib::cmd_files::inside_root(root, file);
  if (!inside) return std::unexpected(inside.error().message);
  zelk::proc::Command cmd;
  cmd.program = zelk_cli::resolve_runnable_zelk(zelk_cli::Env::for_program(context));
  // The page's path is only ever a path: it follows the marker.
  cmd.args = {"semantic", "outline", "--", file};
  cmd.cwd = root;
  cmd.timeout = kProgramLimit;
  if (auto out = zelk::proc::run(cmd); out && out->success()) {
    auto nodes = parse_program_outline(zelk::json::utf8_lossy(out->out));
    if (!nodes.empty()) return nodes;
  }
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxScanBytes;
  options.follow_links = true;  // the path is resolved and checked above
  auto text = zelk::fs::read_file(*inside, options);
  if (!text) return std::vector<OutlineNode>();
  return scan_outline(*text);
}

}  // namespace zelk_shell::outline
