/*
 * Carries a parsed command line from the parser to the code that runs it. Each subcommand is a
 * plain struct of flag values, NodeSubcommands holds one of them at a time, and run chooses the
 * body by the type held. Mirror and Bridge wrap a second variant, so their bodies dispatch once
 * more. Optional fields keep a flag that was not given apart from an empty or zero value, and the
 * bodies decide the fallback. Outcomes return as Result while text goes to Streams.
 */
#pragma once
// `zelk node`: the parsed subcommands and their bodies. Each body writes to
// the streams it is given and takes the program's context for home,
// environment and clock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::node_cmd {

// The default address is loopback and passes the address checks as it stands. Any other address
// needs allow_remote, and then require_auth or allow_anonymous as well.
struct Serve {
  std::string addr = "127.0.0.1:9419";
  std::optional<std::string> data_dir;
  bool allow_remote = false;
  bool require_auth = false;
  // Matters together with require_auth: pushes still need a token, while clone and fetch are open.
  bool public_read = false;
  bool allow_anonymous = false;
  // Seconds between mirror refreshes. Absent or 0 means no background refresh.
  std::optional<std::uint64_t> mirror_interval;
};
struct List {
  std::optional<std::string> data_dir;
};
struct Reflog {
  std::string id;
  std::optional<std::string> data_dir;
  bool json = false;
};
struct VerifyLog {
  std::string url;
  std::optional<std::string> expect_key;
  bool pin = false;
  // Turned round into a positive option by run, so the default false leaves the check on.
  bool no_pin_check = false;
  std::optional<std::string> pins_file;
};
struct Token {
  std::optional<std::string> id;
  bool all_repos = false;
  bool push = false;
  bool read = false;
  // A value of 0 asks for a token that does not expire, unless a cloud grant sets an end.
  std::optional<std::int64_t> ttl;
  std::optional<std::string> label, data_dir, org, agent;
};
struct Tokens {
  bool all = false;
  std::optional<std::string> data_dir;
};
struct Revoke {
  std::string id;
  std::optional<std::string> data_dir;
};
struct Report {
  // A blank cloud value is treated like an absent one, and the configured cloud is used.
  std::optional<std::string> name, url, cloud;
  bool full = false;
  bool dry_run = false;
  std::optional<std::string> data_dir;
};
struct MirrorAdd {
  std::string upstream;
  std::optional<std::string> id, data_dir;
  bool no_fetch = false;
};
struct MirrorList {
  std::optional<std::string> data_dir;
};
struct MirrorSync {
  std::optional<std::string> id;
  bool all = false;
  std::optional<std::string> data_dir;
};
struct MirrorRemove {
  std::string id;
  std::optional<std::string> data_dir;
};
using MirrorSubcommands = std::variant<MirrorAdd, MirrorList, MirrorSync, MirrorRemove>;
struct BridgeAdd {
  std::string id;
  std::string downstream;
  std::optional<std::string> data_dir;
  bool no_push = false;
};
struct BridgeList {
  std::optional<std::string> data_dir;
};
struct BridgeSync {
  std::optional<std::string> id;
  bool all = false;
  std::optional<std::string> data_dir;
};
struct BridgeRemove {
  std::string id;
  std::optional<std::string> data_dir;
};
using BridgeSubcommands = std::variant<BridgeAdd, BridgeList, BridgeSync, BridgeRemove>;
struct Mirror {
  MirrorSubcommands command;
};
struct Bridge {
  BridgeSubcommands command;
};
struct InstallHelper {
  // When absent, the link goes next to the running binary.
  std::optional<std::string> dir;
  bool force = false;
};

using NodeSubcommands = std::variant<Serve, List, Reflog, VerifyLog, Token, Tokens, Revoke, Report, Mirror, Bridge,
                                     InstallHelper>;

// Passed by value, but a copy still refers to the caller's streams, which must outlive whatever
// keeps them. Work that goes on after a body returns should capture the stream, not this struct.
struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool colour = false;
};

// Whether the body of a subcommand is built here; the command line answers
// "not built yet" for the others.
bool built(const NodeSubcommands& command);

Result<void> run(const NodeSubcommands& command, const repo::Context& context, Streams streams);

// The pieces of `run`, for the tests.
Result<void> serve(const Serve& s, const repo::Context& context, Streams streams);
Result<void> list(const List& s, const repo::Context& context, Streams streams);
Result<void> reflog(const Reflog& s, const repo::Context& context, Streams streams);
Result<void> token(const Token& s, const repo::Context& context, Streams streams);
Result<void> tokens(const Tokens& s, const repo::Context& context, Streams streams);
Result<void> revoke(const Revoke& s, const repo::Context& context, Streams streams);
Result<void> mirror(const Mirror& s, const repo::Context& context, Streams streams);
Result<void> bridge(const Bridge& s, const repo::Context& context, Streams streams);
Result<void> report(const Report& s, const repo::Context& context, Streams streams);
// `program`: the running binary, which the helper link points at.
Result<void> install_helper(const InstallHelper& s, const repo::Context& context, const std::filesystem::path& program,
                            Streams streams);

}  // namespace zelk::node_cmd
