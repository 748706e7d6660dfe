#pragma once
// The `zelk` program run for the page: any argument list in a repository,
// bounded to 30 s (the program and its whole group are killed then), and the
// question asked of the semantic history through `zelk ask --json`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::zelk_run {

inline constexpr std::chrono::seconds kCliLimit{30};
inline constexpr std::string_view kTooLong =
    "That took longer than 30 seconds, so Zelk stopped waiting. Try again in a moment.";

struct CliResult {
  std::string out;  // invalid UTF-8 replaced
  std::string err;
  std::int32_t status = 0;  // the exit code, -1 for a signal
};
zelk::Json to_json(const CliResult& result);

// Runs the resolved `zelk` with exactly `args` in `root`, standard input
// empty. Errors: the time-out sentence, "failed to spawn zelk: {}".
std::expected<CliResult, std::string> run_cli(const zelk::repo::Context& context, const std::filesystem::path& root,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit = kCliLimit);

// The verb a usage event may name: the trimmed first argument when it is a
// safe word and one of the reported verbs.
std::optional<std::string> reported_verb(const std::vector<std::string>& args);

struct AskHit {
  std::string tier;
  float score = 0;
  std::uint64_t when = 0;
  std::string who;
  std::string what;
  std::optional<std::string> file;
  std::string store;
};
struct AskAnswer {
  std::string question;
  std::string verdict;
  std::uint64_t intents = 0;
  std::uint64_t checkpoints = 0;
  std::vector<AskHit> hits;
};
zelk::Json to_json(const AskAnswer& answer);
std::expected<AskAnswer, std::string> read_answer(std::string_view text);

// 5 when absent; kept within 1..50.
std::uint64_t ask_limit(std::optional<std::uint64_t> limit);

// "Ask something first." for a blank question, without running anything;
// the runner's errors unchanged; a readable answer whatever the exit status;
// else the trimmed standard error, else "Could not read Zelk's answer: {}".
std::expected<AskAnswer, std::string> ask(const zelk::repo::Context& context, const std::filesystem::path& root,
                                          const std::string& question, std::optional<std::uint64_t> limit,
                                          std::chrono::milliseconds run_limit = kCliLimit);

}  // namespace zelk_shell::zelk_run
