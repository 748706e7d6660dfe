#include "zelk_attestation/team_keys.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/repo.hpp"

namespace zelk_attestation::team_keys {
namespace {

namespace stdfs = std::filesystem;

// Domain label of the signing text; used by no other signature of the system.
constexpr std::string_view kSigningLabel = "zelk-team-key-v1";
static_assert(kSigningLabel.size() == 16);

namespace json = zelk::json;
using json::Need;

// One line of the registry: an object (any key given twice refused) or the
// nine values in this order; absent optional members are left out when written.
const json::Record<TeamKeyEntry>& entry_record() {
  auto text = [](std::string_view key, std::optional<std::string> TeamKeyEntry::*member) {
    return json::nullable(key, member, json::as_text, json::AsJson{}, json::Absent::omitted);
  };
  static const json::Record<TeamKeyEntry> record{
      {.type_name = "struct TeamKeyEntry", .refuse_every_repeat = true, .array_form = true},
      {
          json::field("key_id", &TeamKeyEntry::key_id, json::as_text, Need::required),
          json::field("pub_b64", &TeamKeyEntry::pub_b64, json::as_text, Need::required),
          text("human_id", &TeamKeyEntry::human_id),
          text("display_name", &TeamKeyEntry::display_name),
          text("email", &TeamKeyEntry::email),
          text("github_login", &TeamKeyEntry::github_login),
          text("agent_id", &TeamKeyEntry::agent_id),
          json::field("first_seen_unix", &TeamKeyEntry::first_seen_unix, json::as_i64, Need::required),
          json::field("self_sig", &TeamKeyEntry::self_sig, json::as_text, Need::required),
      }};
  return record;
}

}  // namespace

std::optional<VerifyingKey> TeamKeyEntry::verifying_key() const {
  auto raw = zelk::crypto::base64url_decode_strict(pub_b64);
  if (!raw || raw->size() != 32) return std::nullopt;
  auto key = VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
  if (!key) return std::nullopt;
  return *key;
}

std::string TeamKeyEntry::signing_text() const {
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}", kSigningLabel, key_id, pub_b64, human_id.value_or(""),
                     display_name.value_or(""), email.value_or(""), github_login.value_or(""), first_seen_unix);
}

bool TeamKeyEntry::verify_self_sig() const {
  auto key = verifying_key();
  if (!key || key->key_id() != key_id) return false;
  auto sig = SignatureBytes::from_b64(self_sig);
  if (!sig) return false;
  return key->verify(signing_text(), *sig).has_value();
}

std::string TeamKeyEntry::to_json_line() const { return zelk::json::dump(entry_record().write(*this)); }

std::optional<TeamKeyEntry> TeamKeyEntry::parse_line(std::string_view line) {
  auto node = zelk::json::parse_node(line);
  if (!node) return std::nullopt;
  auto entry = entry_record().read(*node);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// The layout of an empty root: the path relative to whichever root it is joined to.
stdfs::path registry_path() { return zelk::repo::Layout(stdfs::path()).team_keys(); }

std::vector<TeamKeyEntry> load_all(const stdfs::path& registry) {
  std::vector<TeamKeyEntry> out;
  auto text = zelk::fs::read_file(registry);
  if (!text || !zelk::json::is_valid_utf8(*text)) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) continue;
    if (auto e = TeamKeyEntry::parse_line(line)) out.push_back(std::move(*e));
  }
  return out;
}

bool is_published(const stdfs::path& registry, const SigningKey& key) {
  auto found = resolve(registry, key.key_id());
  return found && *found == key.verifying_key();
}

zelk::Result<bool> publish_self(const stdfs::path& registry, const SigningKey& key, const SelfIdentity& identity, std::int64_t now_unix) {
  // Anyone can commit a line carrying this key id; only an entry that
  // resolves to this very key counts as published.
  if (is_published(registry, key)) return true;

  // The identity comes from the environment and the host: text that is not
  // UTF-8 is made valid before it is signed, so the line written is the line signed.
  auto valid = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return zelk::json::utf8_lossy(*text);
  };
  TeamKeyEntry e;
  e.key_id = key.key_id();
  const auto& pk = key.public_key();
  e.pub_b64 = zelk::crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
  e.human_id = valid(identity.human_id);
  e.display_name = valid(identity.display_name);
  e.email = valid(identity.email);
  e.github_login = valid(identity.github_login);
  e.agent_id = valid(identity.agent_id);
  e.first_seen_unix = now_unix;
  e.self_sig = key.sign(e.signing_text()).to_b64();

  // The shared log append: the directories are made on the way, the line is
  // written whole under the file's lock after any torn tail, and under `.zelk`
  // no link is followed (the registry comes with the repository, so a link in
  // its place could point anywhere).
  if (auto appended = zelk::fs::append_line(registry, e.to_json_line()); !appended) {
    // The file layer leads with its own words; the reason after them is the system's.
    const std::string lead = fmt::format("failed to append to {}: ", registry.string());
    const std::string& message = appended.error().message;
    return std::unexpected(zelk::Error{
        fmt::format("append {}: {}", registry.string(), message.starts_with(lead) ? message.substr(lead.size()) : message),
        appended.error().reason});
  }
  return false;
}

std::optional<VerifyingKey> resolve(const stdfs::path& registry, std::string_view key_id) {
  auto entry = entry_for(registry, key_id);
  if (!entry) return std::nullopt;
  return entry->verifying_key();
}

std::optional<TeamKeyEntry> entry_for(const stdfs::path& registry, std::string_view key_id) {
  for (auto& e : load_all(registry))
    if (e.key_id == key_id && e.verify_self_sig()) return std::move(e);
  return std::nullopt;
}

}  // namespace zelk_attestation::team_keys
