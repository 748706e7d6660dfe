#include "zelk_env/spec.hpp"

#include <array>
#include <fmt/format.h>

#include "zelk/crypto.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk_env::spec {

using zelk::Json;
using zelk::Result;
using zelk::json::Fields;
using zelk::json::Node;

namespace {

void put_opt(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// A member of the record's own table given twice is refused; repeats of other
// names are dropped like any unknown member.
Result<Fields> fields_of(const Node& node, std::span<const std::string_view> names, std::string_view expected) {
  auto f = Fields::of(node, names, expected, zelk::json::Duplicates::later_wins);
  if (!f) return f;
  if (node.kind == Node::Kind::Object) {
    const auto& m = node.members;
    for (std::size_t k = 1; k < m.size(); ++k) {
      bool known = false;
      for (auto n : names) known = known || n == m[k].first;
      if (!known) continue;
      for (std::size_t j = 0; j < k; ++j) {
        if (m[j].first == m[k].first)
          return std::unexpected(
              zelk::json::at(zelk::Error{fmt::format("duplicate field `{}`", m[k].first), {}}, m[k].second.pos));
      }
    }
  }
  return f;
}

Result<std::string> text(const Node& n) { return zelk::json::as_text(n); }
Result<bool> boolean(const Node& n) { return zelk::json::as_bool(n); }
Result<std::uint32_t> u32(const Node& n) { return zelk::json::as_u32(n); }

}  // namespace

Json to_json(const Tool& v) {
  Json out = Json::object();
  out["name"] = v.name;
  out["version"] = v.version;
  put_opt(out, "check", v.check);
  put_opt(out, "install", v.install);
  return out;
}

Json to_json(const Toolchain& v) {
  Json out = Json::object();
  put_opt(out, "derudur", v.derudur);
  Json tools = Json::array();
  for (const auto& t : v.tools) tools.push_back(to_json(t));
  out["tools"] = std::move(tools);
  return out;
}

Json to_json(const Package& v) {
  Json out = Json::object();
  out["derudur"] = v.derudur;
  out["name"] = v.name;
  put_opt(out, "version", v.version);
  out["global"] = v.global;
  put_opt(out, "check", v.check);
  put_opt(out, "install", v.install);
  return out;
}

Json to_json(const Service& v) {
  Json out = Json::object();
  out["name"] = v.name;
  out["start"] = v.start;
  put_opt(out, "ready", v.ready);
  put_opt(out, "stop", v.stop);
  out["wait_secs"] = v.wait_secs;
  return out;
}

Json to_json(const Lifecycle& v) {
  Json out = Json::object();
  put_opt(out, "setup", v.setup);
  put_opt(out, "run", v.run);
  put_opt(out, "archive", v.archive);
  return out;
}

Json to_json(const Network& v) {
  Json out = Json::object();
  if (!v.allow.empty()) out["allow"] = v.allow;
  return out;
}

Json to_json(const EnvSpec& v) {
  Json out = Json::object();
  out["version"] = v.version;
  out["toolchain"] = to_json(v.toolchain);
  Json packages = Json::array();
  for (const auto& p : v.packages) packages.push_back(to_json(p));
  out["packages"] = std::move(packages);
  Json services = Json::array();
  for (const auto& s : v.services) services.push_back(to_json(s));
  out["services"] = std::move(services);
  out["lifecycle"] = to_json(v.lifecycle);
  if (!v.network.allow.empty()) out["network"] = to_json(v.network);
  return out;
}

void write_pretty(std::string& out, const EnvSpec& v) { out += zelk::json::dump_pretty(to_json(v)); }

Result<Tool> read_tool(const Node& node) {
  static constexpr std::array<std::string_view, 4> names{"name", "version", "check", "install"};
  Fields f;
  ZELK_TAKE(f, fields_of(node, names, "struct Tool"));
  Tool v;
  ZELK_TAKE(v.name, f.field("name", text));
  ZELK_TAKE(v.version, f.field("version", text));
  ZELK_TAKE(v.check, f.opt_field("check", text));
  ZELK_TAKE(v.install, f.opt_field("install", text));
  return v;
}

Result<Toolchain> read_toolchain(const Node& node) {
  static constexpr std::array<std::string_view, 2> names{"derudur", "tools"};
  Fields f;
  ZELK_TAKE(f, fields_of(node, names, "struct Toolchain"));
  Toolchain v;
  ZELK_TAKE(v.derudur, f.opt_field("derudur", text));
  if (const Node* tools = f.get("tools")) {
    ZELK_TAKE(v.tools, zelk::json::as_list(*tools, read_tool));
  }
  return v;
}

Result<Package> read_package(const Node& node) {
  static constexpr std::array<std::string_view, 6> names{"derudur", "name", "version", "global", "check", "install"};
  Fields f;
  ZELK_TAKE(f, fields_of(node, names, "struct Package"));
  Package v;
  ZELK_TAKE(v.derudur, f.field("derudur", text));
  ZELK_TAKE(v.name, f.field("name", text));
  ZELK_TAKE(v.version, f.opt_field("version", text));
  ZELK_TAKE(v.global, f.field_or("global", boolean, true));
  ZELK_TAKE(v.check, f.opt_field("check", text));
  ZELK_TAKE(v.install, f.opt_field("install", text));
  return v;
}

Result<Service> read_service(const Node& node) {
  static constexpr std::array<std::string_view, 5> names{"name", "start", "ready", "stop", "wait_secs"};
  Fields f;
  ZELK_TAKE(f, fields_of(node, names, "struct Service"));
  Service v;
  ZELK_TAKE(v.name, f.field("name", text));
  ZELK_TAKE(v.start, f.field("start", text));
  ZELK_TAKE(v.ready, f.opt_field("ready", text));
  ZELK_TAKE(v.stop, f.opt_field("stop", text));
  ZELK_TAKE(v.wait_secs, f.field_or("wait_secs", u32, std::uint32_t{60}));
  return v;
}

Result<Lifecycle> read_lifecycle(const Node& node) {
  static constexpr std::array<std::string_view, 3> names{"setup", "run", "archive"};
  Fields f;
  ZELK_TAKE(f, fields_of(node, names, "struct Lifecycle"));
  Lifecycle v;
  ZELK_TAKE(v.setup, f.opt_field("setup", text));
  ZELK_TAKE(v.run, f.opt_field("run", text));
  ZELK_TAKE(v.archive, f.opt_field("archive", text));
  return v;
}

Result<Network> read_network(const Node& node) {
  static constexpr std::array<std::string_view, 1> names{"allow"};
  Fields f;
  ZELK_TAKE(f, fields_of(node, names, "struct Network"));
  Network v;
  if (const Node* allow = f.get("allow")) {
    ZELK_TAKE(v.allow, zelk::json::as_list(*allow, text));
  }
  return v;
}

Result<EnvSpec> read_spec(const Node& node) {
  static constexpr std::array<std::string_view, 6> names{"version",  "toolchain", "packages",
                                                         "services", "lifecycle", "network"};
  Fields f;
  ZELK_TAKE(f, fields_of(node, names, "struct EnvSpec"));
  EnvSpec v;
  ZELK_TAKE(v.version, f.field_or("version", u32, std::uint32_t{0}));
  if (const Node* n = f.get("toolchain")) ZELK_TAKE(v.toolchain, read_toolchain(*n));
  if (const Node* n = f.get("packages")) ZELK_TAKE(v.packages, zelk::json::as_list(*n, read_package));
  if (const Node* n = f.get("services")) ZELK_TAKE(v.services, zelk::json::as_list(*n, read_service));
  if (const Node* n = f.get("lifecycle")) ZELK_TAKE(v.lifecycle, read_lifecycle(*n));
  if (const Node* n = f.get("network")) ZELK_TAKE(v.network, read_network(*n));
  return v;
}

Result<EnvSpec> read_spec_text(std::string_view text) {
  Node node;
  ZELK_TAKE(node, zelk::json::parse_node(text));
  return read_spec(node);
}

Result<std::string> EnvSpec::canonical_bytes() const {
  auto bytes = zelk_blocks::canonicalization::canonicalize(to_json(*this));
  if (!bytes) return zelk::fail("canonicalize spec: " + bytes.error().message());
  return zelk_blocks::canonicalization::to_string(*bytes);
}

Result<std::string> EnvSpec::digest() const {
  std::string bytes;
  ZELK_TAKE(bytes, canonical_bytes());
  return "sha256:" + zelk::crypto::sha256_hex(bytes);
}

}  // namespace zelk_env::spec
