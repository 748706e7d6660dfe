/*
 * Writes unsigned command and message blocks to the checkout's block store and reads them back.
 * Both emit functions start from base_block(), which fills in the id, times, actor and host, then
 * add their payload and extensions and pass the block to insert(). list_recent() opens the store
 * through the same open_store(), so it finds what was recorded from another directory of the
 * checkout. The store is opened anew for each call, and no state is kept in between. Text from the
 * caller or the environment goes through json::utf8_lossy before it enters a block.
 */
#include "signed/local_blocks/local_blocks.hpp"

#include <fmt/format.h>

#include <chrono>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_blockstore/store.hpp"

namespace zelk::local_blocks {
namespace {

namespace stdfs = std::filesystem;
using zelk_blocks::block::Block;
using zelk_blockstore::store::BlockStore;

// The checkout's one store at its root (the directory itself outside a checkout), so a run from
// a subdirectory neither plants a store of its own nor misses the blocks saved elsewhere in it.
stdfs::path store_path(const repo::Context& context) {
  return repo::Layout(context.root.value_or(context.cwd)).block_store();
}

// The parent directory is created first, so even a listing in a fresh checkout creates it. The
// caller owns the store, which is released when the pointer goes out of scope.
Result<std::unique_ptr<BlockStore>> open_store(const repo::Context& context) {
  const stdfs::path path = store_path(context);
  if (auto made = fs::create_directories(path.parent_path()); !made)
    return std::unexpected("open block store at " + path.string() + ": " + made.error().message);
  auto store = BlockStore::open(path, context.clock);
  if (!store) return std::unexpected("open block store at " + path.string() + ": " + store.error().message());
  return std::move(*store);
}

Block base_block(const repo::Context& context, zelk_blocks::BlockKind kind) {
  // The clock is read once, so created_at and updated_at of a new block are equal.
  const auto now = zelk_blocks::block::Timestamp::from_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(context.now()));
  Block block;
  block.id = zelk_blocks::block::BlockId::new_id();
  block.schema_version = zelk_blocks::block::SchemaVersion{1, 0, 0};
  block.kind = kind;
  block.anchor = zelk_blocks::block::AnchorRef{};
  block.state = zelk_blocks::block::BlockState::Completed;
  block.provenance.actor = current_user_did(context);
  block.provenance.origin_host = origin_host(context);
  block.created_at = now;
  block.updated_at = now;
  return block;
}

// The returned id is the one base_block() generated, handed out only after the store accepted the
// block.
TextResult insert(const repo::Context& context, const Block& block) {
  auto store = open_store(context);
  if (!store) return std::unexpected(store.error());
  if (auto done = (*store)->insert_block(block); !done) {
    return std::unexpected("insert block: " + done.error().message());
  }
  return block.id.to_string();
}

}  // namespace

std::string origin_host(const repo::Context& context) {
  if (auto host = context.var("HOSTNAME")) return json::utf8_lossy(*host);
  if (auto host = context.var("HOST")) return json::utf8_lossy(*host);
  return "unknown";
}

std::string current_user_did(const repo::Context& context) {
  for (const char* name : {"USER", "LOGNAME"}) {
    if (auto user = context.var(name)) return "did:zelk:user/" + json::utf8_lossy(*user);
  }
  return "did:zelk:user/unknown";
}

std::string quoted(std::string_view text) {
  // The scan below works on bytes and relies on well-formed UTF-8: after 0xC2 it takes the next
  // byte for the second half of the same character.
  const std::string valid = json::utf8_lossy(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // The continue statements belong to the for loop, so an escaped character skips the control
    // character tests below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      // C1 control characters (U+0080 to U+009F).
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(valid[i + 1]));
      ++i;
    } else {
      out += valid[i];
    }
  }
  out += "\"";
  return out;
}

Result<std::vector<Block>> list_recent(const repo::Context& context,
                                                           std::optional<zelk_blocks::BlockKind> kind,
                                                           std::uint32_t limit) {
  auto store = open_store(context);
  if (!store) return std::unexpected(store.error());
  // Kind and limit go to the store as given, and the order of the result is the store's.
  zelk_blockstore::store::BlockFilter filter;
  filter.kind = kind;
  filter.limit = limit;
  auto blocks = (*store)->list_blocks(filter);
  if (!blocks) return std::unexpected("list: " + blocks.error().message());
  return std::move(*blocks);
}

TextResult emit_save_command(const repo::Context& context, std::string_view message,
                             const std::vector<std::string>& modified_files) {
  Block block = base_block(context, zelk_blocks::BlockKind::Command);
  block.intent.summary = json::utf8_lossy(message);
  zelk_blocks::CommandPayload payload;
  // The command line is rebuilt from the message, so the message fix "it" is recorded as zelk save
  // "fix \"it\"".
  payload.command = "zelk save " + quoted(message);
  if (auto shell = context.var("SHELL")) {
    const std::string s = json::utf8_lossy(*shell);
    // Keeps what follows the last slash: "/bin/zsh" gives "zsh", and a value without a slash is
    // kept whole.
    payload.shell = s.substr(s.rfind('/') == std::string::npos ? 0 : s.rfind('/') + 1);
  }
  payload.cwd = context.cwd.empty() ? "." : json::utf8_lossy(context.cwd.string());
  block.payload = std::move(payload);
  Json files = Json::array();
  for (const auto& f : modified_files) files.push_back(json::utf8_lossy(f));
  // Stored even when no file was modified, as an empty array.
  block.extensions["save.modified_files"] = std::move(files);
  return insert(context, block);
}

TextResult emit_message_block(const repo::Context& context, std::string_view message,
                              const std::optional<std::string>& to, const std::optional<std::string>& channel) {
  Block block = base_block(context, zelk_blocks::BlockKind::Message);
  const std::string text = json::utf8_lossy(message);
  std::size_t lines = 0;
  std::string first;
  // Counts lines so that a final line break does not start another: "a\n" is one line, "a\nb" is
  // two. An empty text has no lines and leaves the summary empty. A carriage return before the
  // break is dropped from the line but stays in the body.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lines == 0) first = line;
    ++lines;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  block.intent.summary = first;
  // The detail repeats the whole text, first line included, and is set only when the summary could
  // not hold everything.
  if (lines >= 2) block.intent.detail = text;
  zelk_blocks::MessagePayload payload;
  payload.body = text;
  if (to) payload.mentions.push_back("did:zelk:user/" + json::utf8_lossy(*to));
  block.payload = std::move(payload);
  if (channel) block.extensions["msg.channel"] = json::utf8_lossy(*channel);
  // Depends on the recipient alone: a message to a channel without a recipient still counts as
  // broadcast.
  block.extensions["msg.broadcast"] = !to.has_value();
  return insert(context, block);
}

}  // namespace zelk::local_blocks
