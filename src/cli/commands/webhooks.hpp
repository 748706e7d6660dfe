#pragma once
// zelk webhooks: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::webhooks {

struct List {
  bool json = false;
};
struct Create {
  std::string webhook_type;
  std::string webhook_url;
  std::optional<std::string> events;
  bool json = false;
};
struct Delete {
  std::string id;
  bool json = false;
};
struct Toggle {
  std::string id;
  bool enabled = false;
  bool json = false;
};
using WebhooksAction = std::variant<List, Create, Delete, Toggle>;
struct Webhooks {
  WebhooksAction command;
};
Result<Webhooks> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::webhooks
