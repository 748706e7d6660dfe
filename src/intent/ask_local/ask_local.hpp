#pragma once
// Answers a question about the repository from what was recorded in it: the
// intent log and the checkpoint notes. A record that names the asked file
// beats one that names the asked symbol, which beats one that shares words.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "intent/intent_log/intent_log.hpp"
#include "zelk/repo.hpp"
#include "code/checkpoint/checkpoint.hpp"
#include "zelk/error.hpp"

namespace zelk::ask_local {

enum class Store { intent, checkpoint };
enum class Tier { words = 1, symbol = 2, file = 3 };

std::string_view tier_label(Tier tier);
std::string_view store_label(Store store);

struct Hit {
  std::string who;
  std::string what;
  std::optional<std::string> file;
  std::uint64_t when = 0;
  float score = 0;
  Store store = Store::intent;
  Tier tier = Tier::words;
  Json to_json() const;
};

struct Answer {
  std::string question;
  std::vector<Hit> hits;
  std::uint64_t intents_searched = 0;
  std::uint64_t checkpoints_searched = 0;
  Json to_json() const;
  std::string empty_line() const;
};

struct Query {
  std::vector<std::string> paths, symbols, words;
};
Query split_terms(std::string_view question);

// The intent rows of the repository around `dir` and its checkpoints, all
// read (the stores as they are; `ask` answers without holding the rows).
std::pair<std::vector<intent_log::IntentRow>, std::vector<checkpoint::CheckpointData>> read_stores(
    const std::filesystem::path& dir);

// The checkpoints of the repository around `dir`.
std::vector<checkpoint::CheckpointData> checkpoints_around(const std::filesystem::path& dir);

Answer answer(std::string_view question, const std::vector<intent_log::IntentRow>& rows,
              const std::vector<checkpoint::CheckpointData>& checkpoints, std::size_t limit);
// The same answer over the rows of the log file, read a line at a time: only
// the hits that can still be shown are held, and a line whose bytes show it
// can be no hit is only counted.
Answer answer_from_log(std::string_view question, const std::filesystem::path& log_file,
                       const std::vector<checkpoint::CheckpointData>& checkpoints, std::size_t limit);
// The answer from the stores of the repository around `dir`.
Answer ask(const std::filesystem::path& dir, std::string_view question, std::size_t limit);

}  // namespace zelk::ask_local

namespace zelk::ask_local {

// The age shown beside a hit: "unknown" for 0, then "just now" under 90
// seconds, "{}m ago" under 90 minutes, "{}h ago" under two days, else "{}d ago".
std::string age(std::uint64_t when, std::uint64_t now);

// The body of `zelk ask`: reads the stores around the context's directory,
// answers and prints the answer (compact JSON on one line, or the terminal
// report, styled when `colour`). True when the answer has no hits.
bool run(const repo::Context& context, std::string_view question, bool json, std::size_t limit, std::ostream& out,
         bool colour);

}  // namespace zelk::ask_local
