#pragma once
// Direct messages to teammates who are assigned to an item or mentioned in
// it: the mention grammar, the direct-message channel of two people, and one
// notice per item, person and reason, kept from repeating by the
// repository's sent ledger (.zelk/notifications/sent.jsonl).
//
// A notice's ledger check, its delivery and its ledger row happen under one
// lock of a side file beside the ledger, so two callers at once send it once.
// The ledger is reached without following links under .zelk: a clone cannot
// point it outside the repository.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::notify {

namespace mentions {
// The distinct handles mentioned ("@" and a handle), lower-cased, in order.
std::vector<std::string> extract_mentions(std::string_view text);
}  // namespace mentions

// "dm-self-{h}" or "dm-{smaller}--{larger}" of the two normalised handles.
std::string dm_channel(std::string_view a, std::string_view b);
// Trimmed; more than 56 characters become 55 and "…".
std::string short_title(std::string_view title);

struct ItemRef {
  std::string kind;  // "task" or "page"
  std::string id;
  std::string title;
  std::string link;
};

struct NoticeKey {
  std::string item_kind, item_id, target, reason;
};

namespace ledger {
std::filesystem::path ledger_path(const std::filesystem::path& repo_root);
bool already_sent(const std::filesystem::path& repo_root, const NoticeKey& key);
zelk::Result<void> record(const std::filesystem::path& repo_root, const NoticeKey& key, std::int64_t ts);
}  // namespace ledger

// The handles of the repository's team roster (.zelk/team/team.json), in
// file order; none when it is missing, unreadable or not the record.
std::vector<std::string> load_roster(const std::filesystem::path& repo_root);

// The chat message of one notice, as team chat stores it.
struct ChatMessage {
  std::string id, channel;
  std::int64_t ts = 0;
  std::string from_handle, from_name, body;
  std::vector<std::string> mentions;
  bool is_agent = false;
  std::string delivery_status = "pending";
};
zelk::Json to_json(const ChatMessage& message);

// Team chat's store-and-deliver; an error means nothing was queued.
using Deliver = std::function<zelk::Result<void>(const std::filesystem::path& repo_root, const ChatMessage& message)>;

// The number of notices delivered. Never fails: a refused delivery sends
// nothing and records nothing; without a roster nobody is told.
std::uint32_t notify(const zelk::repo::Context& context, const std::filesystem::path& repo_root, std::string_view author,
                     std::string_view author_name, const std::vector<std::string>& recipients, const ItemRef& item,
                     bool mentioned, const Deliver& deliver);

}  // namespace zelk_shell::notify
