#include "cmd_zelk/radar.hpp"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "cmd_zelk/bounded.hpp"
#include "zelk/proc.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell::radar {
namespace {

namespace stdfs = std::filesystem;

std::string trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// One JSON value printed by a zelk run that ended with status 0 in time; the
// whole process group is stopped at the limit.
std::optional<zelk::Json> zelk_json(const std::string& program, const stdfs::path& root, std::vector<std::string> args,
                                    std::chrono::milliseconds limit) {
  zelk::proc::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.cwd = root;
  auto out = bounded::run_bounded(std::move(cmd), limit);
  if (!out || out->empty()) return std::nullopt;
  auto value = zelk::json::parse(*out);
  if (!value) return std::nullopt;
  return std::move(*value);
}

zelk::Json git_user(const stdfs::path& root) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"config", "user.name"};
  cmd.cwd = root;
  auto out = zelk::proc::run(cmd);
  if (!out || !out->success()) return nullptr;
  std::string name = trimmed(zelk::json::utf8_lossy(out->out));
  if (name.empty()) return nullptr;
  return name;
}

}  // namespace

zelk::Json fallback_report() {
  return zelk::Json{{"repo", ""},
                    {"branch", ""},
                    {"events", zelk::Json::array()},
                    {"conflicts", zelk::Json::array()},
                    {"focus", {{"files", zelk::Json::array()}, {"symbols", zelk::Json::array()}}}};
}

std::expected<zelk::Json, std::string> report(const zelk::repo::Context& context, const stdfs::path& root,
                                              bool include_possible, std::chrono::milliseconds limit) {
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) return std::unexpected(fmt::format("repo root does not exist: {}", root.string()));
  const std::string program = zelk_cli::resolve_runnable_zelk(zelk_cli::Env::for_program(context));
  auto shown = zelk_json(program, root, {"radar", "show", "--json"}, limit);
  if (!shown) return fallback_report();
  zelk::Json report = std::move(*shown);
  if (report.is_object()) report["me"] = git_user(root);
  if (include_possible && (report.is_object() || report.is_null())) {
    auto wide = zelk_json(program, root, {"radar", "conflicts", "--all", "--json"}, limit);
    if (wide && wide->is_object() && wide->contains("conflicts")) report["conflicts"] = (*wide)["conflicts"];
  }
  return report;
}

}  // namespace zelk_shell::radar
