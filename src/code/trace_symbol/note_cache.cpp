#include "code/trace_symbol/note_cache.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "zelk/fs.hpp"

namespace zelk::trace_symbol {

namespace stdfs = std::filesystem;

namespace {

// An entry is three lines and then one line per named node:
//
//   zelk trace notes 1
//   <blob id> TAB <node count> TAB <crc-32 of what follows, 8 hex digits>
//   <id> TAB <agent> TAB <intent> TAB <timestamp>
//   <name> TAB <'-' for no file, or '+' and the file> TAB <body hash>
//
// Texts are escaped so that they hold no tab and no line feed: a backslash,
// tab and line feed become "\\", "\t" and "\n". Every line feed of an entry
// therefore ends a line, and a node line whose name is N begins with the
// escaped N and a tab.
constexpr std::string_view kMagic = "zelk trace notes 1\n";
// A note of a large repository names some hundred thousand nodes.
constexpr std::size_t kMaxEntryBytes = std::size_t{64} << 20;

// Whether `s` holds a byte the entry escapes, eight bytes at a time: every
// name, file and hash of a note is written, and nearly none holds one.
bool needs_escape(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto has = [](std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (kOnes * c);  // a zero byte where c was
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (has(w, '\\') || has(w, '\t') || has(w, '\n')) return true;
  }
  for (; i < s.size(); ++i)
    if (s[i] == '\\' || s[i] == '\t' || s[i] == '\n') return true;
  return false;
}

void put_escaped(std::string& out, std::string_view s) {
  if (!needs_escape(s)) {
    out.append(s);
    return;
  }
  std::size_t plain = 0;  // where the text not yet written starts
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\' && c != '\t' && c != '\n') continue;
    out.append(s.data() + plain, i - plain);
    out += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : "\\n";
    plain = i + 1;
  }
  out.append(s.data() + plain, s.size() - plain);
}

std::string escaped(std::string_view s) {
  std::string out;
  put_escaped(out, s);
  return out;
}

// The text of an escaped field; nullopt for a backslash that escapes nothing
// this writer escapes.
std::optional<std::string> unescaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The tab-separated fields of a line, when there are exactly `count`.
std::optional<std::vector<std::string_view>> fields(std::string_view line, std::size_t count) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (out.size() > count) return std::nullopt;
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

template <class T>
std::optional<T> decimal(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty() || (s[0] == '0' && s.size() > 1))
    return std::nullopt;
  return v;
}

std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, s.data(), s.size()));
}

// The line feeds in `s`, eight bytes at a time: an entry is read whole on
// every trace, and a byte loop over it was most of the reading.
std::size_t line_feeds(std::string_view s) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL, kFeeds = 0x0a0a0a0a0a0a0a0aULL;
  std::size_t n = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t x = w ^ kFeeds;  // a zero byte where a line feed was
    // The high bit of each byte set exactly where that byte of x is zero,
    // then those bits summed by a multiply (no byte's sum passes 8).
    const std::uint64_t zeros = ~(((x & kLow7) + kLow7) | x | kLow7);
    n += static_cast<std::size_t>(((zeros >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; i < s.size(); ++i) n += s[i] == '\n';
  return n;
}

std::optional<NamedNode> node_line(std::string_view line) {
  auto f = fields(line, 3);
  if (!f) return std::nullopt;
  auto name = unescaped((*f)[0]);
  auto hash = unescaped((*f)[2]);
  if (!name || !hash || (*f)[1].empty()) return std::nullopt;
  NamedNode node{std::move(*name), std::nullopt, std::move(*hash)};
  if ((*f)[1] == "-") return node;
  if ((*f)[1][0] != '+') return std::nullopt;
  auto file = unescaped((*f)[1].substr(1));
  if (!file) return std::nullopt;
  node.file_path = std::move(*file);
  return node;
}

models::AstNode as_ast_node(NamedNode n) {
  models::AstNode node;
  node.identifier = std::move(n.identifier);
  node.file_path = std::move(n.file_path);
  node.content_hash = std::move(n.content_hash);
  return node;
}

checkpoint::CheckpointData header_of(NoteDigest& d) {
  checkpoint::CheckpointData cp;
  cp.id = std::move(d.id);
  cp.agent_id = std::move(d.agent_id);
  cp.intent = std::move(d.intent);
  cp.timestamp = d.timestamp;
  return cp;
}

bool is_blob_id(std::string_view s) {
  return s.size() == 40 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

namespace {

// An entry's text built as a note is read: each named node's line is written
// when the reader meets the node, so no copy of the nodes is kept, and the
// head (which counts them and holds the checksum) is put before them last.
class EntryText {
 public:
  void node(std::string_view identifier, const std::optional<std::string>& file, std::string_view hash) {
    // Room is made on the first node, so a reader that writes no entry takes none.
    if (count_ == 0) nodes_.reserve(kStartBytes);
    put_escaped(nodes_, identifier);
    nodes_ += file ? "\t+" : "\t-";
    if (file) put_escaped(nodes_, *file);
    nodes_.push_back('\t');
    put_escaped(nodes_, hash);
    nodes_.push_back('\n');
    ++count_;
  }

  std::string finish(std::string_view blob_id, std::string_view id, std::string_view agent, std::string_view intent,
                     std::uint64_t timestamp) const {
    std::string record;
    put_escaped(record, id);
    record.push_back('\t');
    put_escaped(record, agent);
    record.push_back('\t');
    put_escaped(record, intent);
    record += fmt::format("\t{}\n", timestamp);
    const auto crc = static_cast<std::uint32_t>(
        libdeflate_crc32(libdeflate_crc32(0, record.data(), record.size()), nodes_.data(), nodes_.size()));
    std::string out(kMagic);
    out.reserve(out.size() + blob_id.size() + 32 + record.size() + nodes_.size());
    out += fmt::format("{}\t{}\t{:08x}\n", blob_id, count_, crc);
    out += record;
    out += nodes_;
    return out;
  }

 private:
  // A note of a mid-sized repository gives an entry of some hundred kilobytes.
  static constexpr std::size_t kStartBytes = std::size_t{256} << 10;
  std::string nodes_;
  std::size_t count_ = 0;
};

}  // namespace

std::string digest_text(std::string_view blob_id, const NoteDigest& d) {
  EntryText entry;
  for (const NamedNode& n : d.nodes) entry.node(n.identifier, n.file_path, n.content_hash);
  return entry.finish(blob_id, d.id, d.agent_id, d.intent, d.timestamp);
}

std::optional<checkpoint::CheckpointData> checkpoint_from_digest(std::string_view text, std::string_view blob_id,
                                                                 std::string_view name) {
  if (!text.starts_with(kMagic)) return std::nullopt;
  text.remove_prefix(kMagic.size());
  const std::size_t head_end = text.find('\n');
  if (head_end == std::string_view::npos) return std::nullopt;
  auto head = fields(text.substr(0, head_end), 3);
  if (!head || (*head)[0] != blob_id || (*head)[2].size() != 8) return std::nullopt;
  const auto count = decimal<std::size_t>((*head)[1]);
  std::uint32_t crc = 0;
  if (!count || std::from_chars((*head)[2].data(), (*head)[2].data() + 8, crc, 16).ptr != (*head)[2].data() + 8)
    return std::nullopt;
  const std::string_view body = text.substr(head_end + 1);
  if (!body.ends_with('\n') || crc_of(body) != crc) return std::nullopt;
  if (line_feeds(body) != *count + 1) return std::nullopt;

  const std::size_t record_end = body.find('\n');
  auto record = fields(body.substr(0, record_end), 4);
  if (!record) return std::nullopt;
  auto id = unescaped((*record)[0]);
  auto agent = unescaped((*record)[1]);
  auto intent = unescaped((*record)[2]);
  auto timestamp = decimal<std::uint64_t>((*record)[3]);
  if (!id || !agent || !intent || !timestamp) return std::nullopt;
  checkpoint::CheckpointData cp;
  cp.id = std::move(*id);
  cp.agent_id = std::move(*agent);
  cp.intent = std::move(*intent);
  cp.timestamp = *timestamp;

  // Each node line of the name starts after a line feed (the record's line
  // ends with one) with the escaped name and a tab.
  const std::string needle = "\n" + escaped(name) + "\t";
  for (std::size_t at = record_end;;) {
    const void* hit = memmem(body.data() + at, body.size() - at, needle.data(), needle.size());
    if (!hit) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - body.data()) + 1;
    const std::size_t start = at;
    const std::size_t end = body.find('\n', start);
    auto node = node_line(body.substr(start, end - start));
    if (!node || node->identifier != name) return std::nullopt;
    cp.ast_nodes.push_back(as_ast_node(std::move(*node)));
  }
  return cp;
}

checkpoint::CheckpointData checkpoint_of_name(NoteDigest d, std::string_view name) {
  checkpoint::CheckpointData cp = header_of(d);
  for (NamedNode& n : d.nodes)
    if (n.identifier == name) cp.ast_nodes.push_back(as_ast_node(std::move(n)));
  return cp;
}

NoteCache::NoteCache(stdfs::path dir, bool writable) : dir_(std::move(dir)), writable_(writable) {}

std::optional<checkpoint::CheckpointData> NoteCache::known(const std::string& blob_id, std::string_view name) {
  {
    const std::lock_guard lock(mutex_);
    asked_.insert(blob_id);
  }
  fs::ReadOptions options;
  options.max_bytes = kMaxEntryBytes;
  auto text = fs::read_file(dir_ / blob_id, options);
  if (!text) return std::nullopt;
  return checkpoint_from_digest(*text, blob_id, name);
}

checkpoint::NoteReader NoteCache::reader(std::string_view name) {
  return checkpoint::NoteReader{[this, name](const std::string& blob_id) { return known(blob_id, name); },
                                [this, name](const checkpoint::NoteBlob& blob) { return read(blob, name); }};
}

std::optional<checkpoint::CheckpointData> NoteCache::read(const checkpoint::NoteBlob& blob, std::string_view name) {
  {
    const std::lock_guard lock(mutex_);
    asked_.insert(blob.id());
  }
  const stdfs::path entry_path = dir_ / blob.id();

  // Every named node goes into the entry as the note is read, and only the
  // nodes of the name are kept for the checkpoint.
  EntryText entry;
  std::vector<models::AstNode> named;
  auto parsed = blob.read([&](const models::AstNode& node) {
    if (!node.identifier) return false;
    if (writable_) entry.node(*node.identifier, node.file_path, node.content_hash);
    if (*node.identifier == name) named.push_back(as_ast_node(NamedNode{*node.identifier, node.file_path, node.content_hash}));
    return false;
  });
  // A blob that holds no checkpoint gets no entry: it may be one that cannot
  // be read yet.
  if (!parsed) return std::nullopt;
  if (writable_) {
    fs::WriteOptions write;
    // A lost entry is only made again.
    write.durable = false;
    if (fs::write_bytes(entry_path, entry.finish(blob.id(), parsed->id, parsed->agent_id, parsed->intent, parsed->timestamp),
                        write)) {
      const std::lock_guard lock(mutex_);
      wrote_ = true;
    }
  }
  checkpoint::CheckpointData cp;
  cp.id = std::move(parsed->id);
  cp.agent_id = std::move(parsed->agent_id);
  cp.intent = std::move(parsed->intent);
  cp.timestamp = parsed->timestamp;
  cp.ast_nodes = std::move(named);
  return cp;
}

void NoteCache::prune() {
  const std::lock_guard lock(mutex_);
  if (!wrote_ || !writable_) return;
  std::error_code ec;
  std::vector<stdfs::path> stale;
  for (stdfs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (is_blob_id(file) && !asked_.contains(file)) stale.push_back(it->path());
  }
  // A removal that fails leaves an entry that is still true.
  for (const stdfs::path& p : stale) [[maybe_unused]] auto removed = fs::remove_file(p);
}

}  // namespace zelk::trace_symbol
