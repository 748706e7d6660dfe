#pragma once
// The body of `zelk handover`: a dense XML block that lets another coding
// agent take over: the carry-over of the repository, optionally the chat
// continuum of one desktop derudur session, and the learned taste rules.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::handover {

// "&", "<", ">" and '"' as entities, so the text is safe in an element and in
// an attribute value; a carriage return as "&#13;" so it reads back as itself,
// and the other control characters XML cannot carry as U+FFFD.
std::string escape(std::string_view text);

// The continuum of a derudur session's turns (oldest first): the last 12
// turns (24 when `full`) are the working turns; of the earlier ones those
// with a non-null "anchor" are anchored, the 40 most recent kept unless
// `full`. Texts are cut at 600 characters unless `full`.
std::string continuum(std::string_view session_id, const std::vector<Json>& turns, bool full);

// One learned taste rule as the block shows it.
struct TasteRule {
  std::string id;
  std::string template_name;
  std::string language;
  double confidence = 0;
  std::string statement;
};

// The learned-taste block (it starts with an empty line): the first 20
// rules, or the comment that none was learned yet.
std::string taste_block(const std::vector<TasteRule>& rules);
// The provisional and active taste rules learned in the working tree `root`,
// the first 20 in the order they are stored; none when nothing was learned.
std::vector<TasteRule> learned_rules(const std::filesystem::path& root);

// Hands the finished block to the cloud copy of the hand-over: the session
// it carries (when there is one), the block and a token estimate (bytes / 4).
using Publish = std::function<void(const std::optional<std::string>& session_id, std::string_view block,
                                   std::int32_t token_count)>;

struct HandoverInputs {
  std::string agent;
  std::optional<std::string> derudur_session;
  bool full = false;
  Publish publish;  // none: nothing leaves the machine
};

struct HandoverIo {
  std::ostream& out;
  std::ostream& err;
  bool colour = false;
};

// The block of the repository at the context's directory, printed between
// the opening and the closing line. `pid` is the process whose active agent
// session is carried. Never fails: what cannot be read is left out, with a
// warning on `err` for the derudur session.
void run_handover(const repo::Context& context, const HandoverInputs& inputs, std::uint32_t pid, HandoverIo io);

}  // namespace zelk::handover
