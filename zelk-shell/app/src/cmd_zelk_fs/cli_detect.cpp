#include "cmd_zelk_fs/cli_detect.hpp"

#include "zelk/proc.hpp"

namespace zelk_shell::cli_detect {
namespace {

std::string trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace

zelk::Json to_json(const CliDetectResult& result) {
  zelk::Json j = zelk::Json::object();
  j["installed"] = result.installed;
  j["path"] = result.path ? zelk::Json(*result.path) : zelk::Json(nullptr);
  j["version"] = result.version ? zelk::Json(*result.version) : zelk::Json(nullptr);
  return j;
}

CliDetectResult detect(const zelk::repo::Context& context, const std::string& name, std::chrono::milliseconds timeout) {
  if (name.empty() || name.front() == '-' || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return {};
  auto found = zelk::proc::which(name, context.var("PATH"));
  if (!found) return {};
  CliDetectResult result{true, found->string(), std::nullopt};
  zelk::proc::Command cmd;
  cmd.program = found->string();
  cmd.args = {"--version"};
  cmd.timeout = timeout;
  if (!context.cwd.empty()) cmd.cwd = context.cwd;
  if (auto out = zelk::proc::run(cmd); out && out->success()) {
    std::string_view text = out->out;
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      std::string line = trimmed(zelk::json::utf8_lossy(text.substr(0, nl)));
      if (!line.empty()) {
        result.version = std::move(line);
        break;
      }
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }
  return result;
}

}  // namespace zelk_shell::cli_detect
