#pragma once
// The declared environment of a repository: pinned tools, packages, services,
// lifecycle scripts and the network allow list, with their JSON forms, their
// canonical bytes and their digest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_env::spec {

struct Tool {
  std::string name;
  std::string version;
  std::optional<std::string> check;
  std::optional<std::string> install;
  friend bool operator==(const Tool&, const Tool&) = default;
};

struct Toolchain {
  std::optional<std::string> derudur;
  std::vector<Tool> tools;  // sorted by name
  friend bool operator==(const Toolchain&, const Toolchain&) = default;
};

struct Package {
  std::string derudur;
  std::string name;
  std::optional<std::string> version;
  bool global = true;
  std::optional<std::string> check;
  std::optional<std::string> install;
  friend bool operator==(const Package&, const Package&) = default;
};

struct Service {
  std::string name;
  std::string start;
  std::optional<std::string> ready;
  std::optional<std::string> stop;
  std::uint32_t wait_secs = 60;
  friend bool operator==(const Service&, const Service&) = default;
};

struct Lifecycle {
  std::optional<std::string> setup;
  std::optional<std::string> run;
  std::optional<std::string> archive;
  friend bool operator==(const Lifecycle&, const Lifecycle&) = default;
};

struct Network {
  std::vector<std::string> allow;  // "host:port", sorted, no duplicates
  friend bool operator==(const Network&, const Network&) = default;
};

struct EnvSpec {
  std::uint32_t version = 0;
  Toolchain toolchain;
  std::vector<Package> packages;
  std::vector<Service> services;
  Lifecycle lifecycle;
  Network network;

  // Canonical JSON of the value form (members sorted, no white space).
  zelk::Result<std::string> canonical_bytes() const;
  // "sha256:" and 64 lower-case hex digits of SHA-256 over the canonical bytes.
  zelk::Result<std::string> digest() const;

  friend bool operator==(const EnvSpec&, const EnvSpec&) = default;
};

// JSON value forms, members in declaration order; unset optional texts (and
// an empty allow list inside a spec) are left out.
zelk::Json to_json(const Tool& v);
zelk::Json to_json(const Toolchain& v);
zelk::Json to_json(const Package& v);
zelk::Json to_json(const Service& v);
zelk::Json to_json(const Lifecycle& v);
zelk::Json to_json(const Network& v);
zelk::Json to_json(const EnvSpec& v);

// Pretty JSON (two-space indent, no final newline) appended to `out`.
void write_pretty(std::string& out, const EnvSpec& v);

// Readers over a parsed node: members in any order, unknown members skipped,
// a member of the record given twice refused, or the positional array form.
zelk::Result<Tool> read_tool(const zelk::json::Node& node);
zelk::Result<Toolchain> read_toolchain(const zelk::json::Node& node);
zelk::Result<Package> read_package(const zelk::json::Node& node);
zelk::Result<Service> read_service(const zelk::json::Node& node);
zelk::Result<Lifecycle> read_lifecycle(const zelk::json::Node& node);
zelk::Result<Network> read_network(const zelk::json::Node& node);
zelk::Result<EnvSpec> read_spec(const zelk::json::Node& node);
// The same from JSON text.
zelk::Result<EnvSpec> read_spec_text(std::string_view text);

}  // namespace zelk_env::spec
