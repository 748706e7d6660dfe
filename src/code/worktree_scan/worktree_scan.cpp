#include "code/worktree_scan/worktree_scan.hpp"

#include <array>
#include <chrono>
#include <system_error>
#include <utility>

#include "code/parser/semantic_parser.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::worktree_scan {

namespace {

struct Suffix {
  std::string_view suffix;
  std::string_view code;
};

// Longer suffixes of one family first, so ".tsx" is not taken for ".ts"
// (every suffix begins with a dot, so at most one can match).
constexpr std::array<Suffix, 24> kSuffixes = {{
    {".rs", "rs"},     {".py", "py"},     {".ts", "ts"},     {".mts", "ts"},    {".cts", "ts"},
    {".tsx", "tsx"},   {".js", "js"},     {".mjs", "js"},    {".cjs", "js"},    {".jsx", "jsx"},
    {".go", "go"},     {".java", "java"}, {".cs", "cs"},     {".rb", "rb"},     {".cc", "cpp"},
    {".cpp", "cpp"},   {".cxx", "cpp"},   {".hpp", "hpp"},   {".c", "c"},       {".h", "h"},
    {".php", "php"},   {".swift", "swift"}, {".kt", "kt"},   {".kts", "kt"},
}};

std::string path_text(const stdfs::path& p) { return json::utf8_lossy(p.native()); }

bool skipped_dir(std::string_view name, bool skip_build) {
  if (name.starts_with('.')) return true;
  if (name == "dist" || name == "target" || name == "node_modules") return true;
  return skip_build && name == "build";
}

// A link is read only when what it leads to lies inside the root.
bool link_stays_inside(const stdfs::path& canonical_root, const stdfs::path& link) {
  std::error_code ec;
  const stdfs::path target = stdfs::canonical(link, ec);
  if (ec) return false;
  auto [r, t] = std::mismatch(canonical_root.begin(), canonical_root.end(), target.begin(), target.end());
  return r == canonical_root.end();
}

}  // namespace

std::string detect_lang_ext(std::string_view path) {
  for (const Suffix& s : kSuffixes)
    if (path.ends_with(s.suffix)) return std::string(s.code);
  return {};
}

bool is_scanned_extension(std::string_view extension) { return text::is_source_extension(extension); }

std::string rel_path(const stdfs::path& root, const stdfs::path& path) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A trailing separator of the root gives an empty last component.
  if (r != root.end() && r->empty() && std::next(r) == root.end()) r = root.end();
  if (r != root.end()) return path_text(path);
  stdfs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  std::string out = path_text(rest);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string normalize_sep(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.starts_with("./")) out.erase(0, 2);
  return out;
}

namespace {

bool is_absolute_text(std::string_view p) { return !p.empty() && (p.front() == '/' || (p.size() > 1 && p[1] == ':')); }

// `longer` ends with `tail` and the character before that ending is "/".
bool ends_at_segment(std::string_view longer, std::string_view tail) {
  return longer.size() > tail.size() && longer.ends_with(tail) && longer[longer.size() - tail.size() - 1] == '/';
}

}  // namespace

bool same_file(const std::optional<std::string>& node_path, std::string_view file) {
  if (!node_path) return false;
  const std::string a = normalize_sep(*node_path);
  const std::string b = normalize_sep(file);
  if (a == b) return true;
  const bool a_abs = is_absolute_text(a);
  const bool b_abs = is_absolute_text(b);
  if (a_abs && !b_abs && !b.empty()) return ends_at_segment(a, b);
  if (!a_abs && !a.empty() && b_abs) return ends_at_segment(b, a);
  return false;
}

std::uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ScanResult scan(const stdfs::path& root, const ScanOptions& options) {
  std::vector<models::AstNode> nodes;
  ScanResult out = scan_files(root, options, [&](ScannedFile& file) {
    for (auto& n : file.nodes) nodes.push_back(std::move(n));
  });
  out.nodes = std::move(nodes);
  return out;
}

ScanResult scan_files(const stdfs::path& root, const ScanOptions& options,
                      const std::function<void(ScannedFile&)>& sink) {
  ScanResult out;
  const Clock clock = options.clock ? options.clock : Clock(steady_ms);
  const std::uint64_t start = clock();
  auto parser = parser::SemanticParser::create(options.ecosystem, options.working_directory, options.secret_allowlist);
  if (!parser) return out;

  std::error_code ec;
  const stdfs::path canonical_root = stdfs::canonical(root, ec);
  const ScanLimits& lim = options.limits;
  auto limit_hit = [&] {
    if (out.files >= lim.max_files || clock() - start > lim.max_ms) {
      out.stopped = true;
      return true;
    }
    return false;
  };

  std::vector<stdfs::path> stack{root};
  while (!stack.empty()) {
    if (limit_hit()) break;
    const stdfs::path dir = std::move(stack.back());
    stack.pop_back();
    stdfs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec || limit_hit()) break;
      const stdfs::directory_entry& entry = *it;
      const stdfs::path& full = entry.path();
      std::error_code type_ec;
      const auto status = entry.symlink_status(type_ec);
      if (!type_ec && stdfs::is_directory(status)) {
        if (!skipped_dir(path_text(full.filename()), lim.skip_build)) stack.push_back(full);
        continue;
      }
      const std::string name = path_text(full.filename());
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      const std::string ext = name.substr(dot + 1);
      if (!is_scanned_extension(ext)) continue;
      ++out.files;
      if (!type_ec && stdfs::is_symlink(status) && (ec || !link_stays_inside(canonical_root, full))) continue;
      fs::ReadOptions how;
      how.follow_links = true;  // a link was checked above
      auto text = fs::read_file(full, how);
      if (!text || !json::is_valid_utf8(*text)) continue;
      const std::string path = rel_path(root, full);
      auto nodes = parser->parse_file_with_path(*text, ext, path);
      if (!nodes) continue;
      ScannedFile file{path, *text, *nodes};
      sink(file);
    }
    ec.clear();
    if (out.stopped) break;
  }
  return out;
}

std::vector<models::AstNode> scan_worktree(const stdfs::path& root, const ScanOptions& options) {
  return scan(root, options).nodes;
}

}  // namespace zelk::worktree_scan
