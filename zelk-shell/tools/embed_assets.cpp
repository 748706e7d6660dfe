// Build tool: turns the page's built files into a C++ table of
// Brotli-compressed assets, keyed by their path under the page's root.
//   embed_assets <dist dir> <output .cpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

std::string mime_of(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".wasm") return "application/wasm";
  return "application/octet-stream";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_assets <dist dir> <output .cpp>\n");
    return 2;
  }
  const fs::path root = argv[1];
  // Sorted by the path text the lookup searches.
  std::vector<std::pair<std::string, fs::path>> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) found.emplace_back("/" + fs::relative(e.path(), root).generic_string(), e.path());
  std::sort(found.begin(), found.end());

  std::string out;
  out += "// Generated from the page's built files; do not edit.\n";
  out += "#include \"assets/asset_table.hpp\"\n\nnamespace zelk_shell::assets {\n\nnamespace {\n";
  std::string entries;
  std::size_t index = 0;
  for (const auto& [path, file] : found) {
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(data.size()) + 64);
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &packed_size, packed.data())) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", file.c_str());
      return 1;
    }
    out += "constexpr unsigned char kData" + std::to_string(index) + "[] = {";
    for (std::size_t i = 0; i < packed_size; ++i) {
      if (i % 24 == 0) out += "\n    ";
      out += std::to_string(packed[i]) + ",";
    }
    out += "\n};\n";
    entries += "    {" + quoted(path) + ", " + quoted(mime_of(file)) + ", kData" + std::to_string(index) +
               ", sizeof kData" + std::to_string(index) + ", " + std::to_string(data.size()) + "},\n";
    ++index;
  }
  out += "\nconstexpr AssetEntry kEntries[] = {\n" + entries + "};\n}  // namespace\n\n";
  out += "std::span<const AssetEntry> entries() { return kEntries; }\n\n}  // namespace zelk_shell::assets\n";
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o << out;
  return o ? 0 : 1;
}
