#pragma once
// zelk team: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::team {

struct Link {};
struct Unlink {};
struct Status {};

struct KnowledgeStore {
  std::string question;
  std::string answer;
  std::string category;
  std::vector<std::string> tags;
};
struct KnowledgeQuery {
  std::optional<std::string> search;
  std::optional<std::string> category;
  std::uint64_t limit = 10;
  bool json = false;
};
struct KnowledgeUpvote {
  std::string id;
};
using TeamKnowledgeAction = std::variant<KnowledgeStore, KnowledgeQuery, KnowledgeUpvote>;
struct Knowledge {
  TeamKnowledgeAction action;
};

struct ZonesClaim {
  std::vector<std::string> patterns;
  std::string mode;
  std::optional<std::string> label;
};
struct ZonesList {
  bool json = false;
};
struct ZonesRelease {
  std::string zone_id;
};
struct ZonesCheck {
  std::string file_path;
};
using TeamZonesAction = std::variant<ZonesClaim, ZonesList, ZonesRelease, ZonesCheck>;
struct Zones {
  TeamZonesAction action;
};

struct ResponderEnable {
  std::string command;
  std::uint64_t cooldown = 30;
  std::uint32_t daily_cap = 50;
  std::optional<std::string> resume_session;
};
struct ResponderDisable {};
struct ResponderStatus {};
using TeamResponderAction = std::variant<ResponderEnable, ResponderDisable, ResponderStatus>;
struct Responder {
  TeamResponderAction action;
};

using TeamSubcommands = std::variant<Link, Unlink, Status, Knowledge, Zones, Responder>;
struct Team {
  TeamSubcommands command;
};
Result<Team> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::team
