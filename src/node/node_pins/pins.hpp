#pragma once
// Pins of verified ref-log heads on the client (`~/.zelk/reflog-pins.json`):
// a later log must still hold the pinned entry at its seq, so a node that
// serves a shorter or rewritten history is caught. The store is rewritten
// under the lock of a side file, so two pinning runs never lose an update.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "node/node_reflog/reflog.hpp"
#include "zelk/error.hpp"

namespace zelk::node_pins {

struct ReflogPin {
  std::string repo_id;
  std::uint64_t seq = 0;
  std::string head_hash;
  std::uint64_t count = 0;
  std::string source;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
};

std::filesystem::path default_pins_path(const std::optional<std::string>& home);
Result<std::vector<ReflogPin>> load(const std::filesystem::path& path);
Result<void> save(const std::filesystem::path& path, const std::vector<ReflogPin>& pins);
std::optional<ReflogPin> find(const std::vector<ReflogPin>& pins, std::string_view repo_id);
void upsert(std::vector<ReflogPin>& pins, ReflogPin pin);
std::optional<ReflogPin> build_pin(const std::optional<ReflogPin>& stored,
                                   const std::vector<node_reflog::SignedRefEntry>& entries, std::string source,
                                   std::int64_t now);

struct NoPin {};
struct Grown {
  std::uint64_t entries = 0;
};
struct Rollback {
  std::string message;
};
using Check = std::variant<NoPin, Grown, Rollback>;
Check check(const std::optional<ReflogPin>& stored, const std::vector<node_reflog::SignedRefEntry>& entries);

// zelk:// (as the remote helper rewrites it), http:// or https:// URLs.
Result<std::string> resolve_url(std::string_view url, const std::optional<std::string>& insecure_var);

struct VerifyOptions {
  std::string url;
  std::optional<std::string> expect_key;
  bool pin = false;
  bool pin_check = true;
  std::optional<std::filesystem::path> pins_file;
};

struct VerifyContext {
  std::optional<std::string> home;
  std::optional<std::string> insecure_var;  // ZELK_REMOTE_INSECURE
  std::function<std::int64_t()> now;
  // GET of the address: the body, or the failure's text.
  std::function<Result<std::string>(const std::string& url)> fetch;
};

// The default fetch: platform/http with a time-out.
Result<std::string> http_fetch(const std::string& url);

Result<void> run_verify_log(const VerifyOptions& options, const VerifyContext& context, std::ostream& out,
                            bool colour);

}  // namespace zelk::node_pins
