/*
 * Turns an intent into a signed block file and gives access to such files afterwards. A block is
 * built in memory, then signed and written under its own id, and that id is what the mirroring
 * step needs to find the file again, so the calls must come in this order. Reading a block back is
 * separate and takes a path. No state is kept between calls: what links them is the id and the
 * directory layout. Failures travel as IntentBlockError values, except in mirroring, which only
 * reports success or failure.
 */
#include "intent/intent_block/intent_block.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/block.hpp"

namespace zelk::intent_block {

namespace stdfs = std::filesystem;
using zelk_blocks::block::Block;

namespace {

// Explicit ranges keep the result independent of the locale and give false for every byte of a
// multi-byte character, even where char is signed.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// A kind added to the enum without a case here reaches the last return and comes out without a
// prefix.
std::string IntentBlockError::message() const {
  switch (kind) {
    case Kind::Sign: return "sign: " + text;
    case Kind::Io: return "io: " + text;
    case Kind::Serialize: return "serialize: " + text;
    case Kind::Deserialize: return "deserialize: " + text;
    case Kind::Verify: return "verify: " + text;
  }
  return text;
}

// Counts characters, not bytes, and cuts only where a character starts. With max 4, "abcdef"
// reaches its fourth character at offset 3, so the result is "abc…"; "abcd" has exactly four and
// is returned whole.
std::string truncate_summary(std::string_view text, std::size_t max) {
  // A limit of 0 acts as 1: a one-character text is kept, and a longer one becomes the ellipsis
  // alone.
  if (max == 0) max = 1;
  std::size_t count = 0;
  std::size_t cut = 0;  // byte offset after the first max-1 characters
  for (std::size_t i = 0; i < text.size(); i += text::char_len(text, i)) {
    ++count;
    if (count == max) cut = i;
  }
  if (count <= max) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

// Works by character, so a two-byte "é" gives one "-", not two. Different ids can give the same
// result: "a b" and "a.b" both become "a-b".
std::string sanitize_agent_id(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = text::char_len(text, i);
    out += (len == 1 && ascii_alnum(text[i])) ? text[i] : '-';
    i += len;
  }
  return out;
}

// Works byte by byte, unlike sanitize_agent_id: "é" in UTF-8 becomes "%C3%A9", and a space "%20".
std::string url_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Without the cast, a byte above 0x7F could be a negative char and be formatted with a minus
    // sign.
    auto b = static_cast<unsigned char>(ch);
    if (ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

Block build_intent_block(std::string_view intent, std::string_view agent_id, const std::optional<std::string>& human_id,
                         std::string_view origin_host, const zelk_blocks::block::Timestamp& now,
                         const std::optional<std::string>& intent_type) {
  using namespace std::chrono;
  auto unix_ts = floor<seconds>(now.to_time_point()).time_since_epoch().count();

  Json body = Json::object();
  body["agent_id"] = std::string(agent_id);
  body["intent"] = std::string(intent);
  body["unix_ts"] = static_cast<std::int64_t>(unix_ts);
  // Absent optional values leave their key out of the body instead of storing null.
  if (human_id) body["human_id"] = *human_id;
  if (intent_type) body["intent_type"] = *intent_type;

  Block block;
  block.id = zelk_blocks::block::BlockId::new_id();
  block.schema_version = zelk_blocks::block::SchemaVersion{1, 0, 0};
  block.kind = zelk_blocks::BlockKind::SentinelEvent;
  block.anchor = zelk_blocks::block::AnchorRef{};
  // The summary is the shortened form; the full intent is kept in the detail and in the payload
  // body.
  block.intent.summary = truncate_summary(intent, 120);
  block.intent.detail = std::string(intent);
  zelk_blocks::SentinelPayload payload;
  payload.event_type = "intent";
  payload.body = std::move(body);
  block.payload = std::move(payload);
  block.state = zelk_blocks::block::BlockState::Completed;
  // The sanitised id is used only in this identifier; the body above holds the agent id unchanged.
  block.provenance.actor = "did:zelk:agent/" + sanitize_agent_id(agent_id);
  if (human_id) block.provenance.on_behalf_of = "did:zelk:human/" + sanitize_agent_id(*human_id);
  block.provenance.origin_host = std::string(origin_host);
  block.created_at = now;
  block.updated_at = now;
  return block;
}

// Takes the block by value and signs that copy, so the caller's own block, unless moved in, stays
// unsigned; the id and path returned lead to the signed one.
BlockResult<PersistedBlock> sign_and_persist(Block block, const zelk_attestation::SigningKey& key,
                                             const stdfs::path& blocks_dir) {
  if (auto signed_ok = zelk_attestation::sign_block_in_place(block, key); !signed_ok) {
    return std::unexpected(IntentBlockError::sign(signed_ok.error().message()));
  }
  if (auto made = zelk::fs::create_directories(blocks_dir); !made)
    return std::unexpected(IntentBlockError::io(made.error().message));

  std::string id = block.id.to_string();
  stdfs::path path = blocks_dir / (id + ".json");
  const std::string text = zelk_blocks::block::to_json_pretty(block);
  zelk::fs::WriteOptions options;
  // The directory was made just above, so the write need not create it.
  options.create_dirs = false;
  if (auto written = zelk::fs::write_bytes(path, text, options); !written) {
    return std::unexpected(IntentBlockError::io(written.error().message));
  }
  return PersistedBlock{std::move(id), std::move(path)};
}

// Only names the file; taking the lock is up to the caller.
std::filesystem::path blocks_lock(const std::filesystem::path& blocks_dir) { return blocks_dir / ".blocks.lock"; }

bool mirror_block_to_attest(std::string_view id, const stdfs::path& base) {
  // The mirror is committed and pushed: a link at either name (to a private
  // key, or out of the repository) is never followed, only a regular file is
  // copied, and the copy lands whole through a temporary file and a rename.
  const zelk::repo::Layout layout(base);
  const stdfs::path attest = layout.attest();
  if (!zelk::fs::create_directories(attest)) return false;
  const std::string name = std::string(id) + ".json";
  // The stored bytes are copied as they are, not parsed and written again, so the mirror matches
  // the block file exactly.
  auto bytes = zelk::fs::read_file(layout.blocks() / name);
  if (!bytes) return false;
  return zelk::fs::write_bytes(attest / name, *bytes).has_value();
}

// The block returned may have no signature, which is why publish_signed_block_to_rekor looks for
// one itself.
BlockResult<Block> load_signed_block(const stdfs::path& path) {
  auto text = zelk::fs::read_file(path);
  if (!text) return std::unexpected(IntentBlockError::io(text.error().message));
  // The file is read as text: bytes that are not UTF-8 fail the read itself.
  if (!zelk::json::is_valid_utf8(*text)) {
    return std::unexpected(IntentBlockError::io("stream did not contain valid UTF-8"));
  }
  auto block = zelk_blocks::block::parse_block(*text);
  if (!block) return std::unexpected(IntentBlockError::deserialize(block.error().message));
  return std::move(*block);
}

}  // namespace zelk::intent_block
