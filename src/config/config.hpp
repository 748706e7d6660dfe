#pragma once
// The per-user global configuration of zelk, kept in ~/.zelk/credentials.json
// and shared with the desktop program: the record, its file format and the
// one door to it, ConfigDerudur.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/budget.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk::config {

// Settings of the auto-responder for team messages. The member defaults are
// the values taken for missing keys.
struct AutoResponderConfig {
  bool enabled = false;
  std::string command = "claude";
  std::uint64_t cooldown_secs = 30;
  std::uint32_t daily_cap = 50;
  std::optional<std::string> resume_session;

  bool operator==(const AutoResponderConfig&) const = default;
};

// The global configuration record, fields in the order the file is written.
// A value-initialised record is the default record that `load` falls back to
// (ai_provider "gemini"); a file without keys differs from it only in leaving
// ai_provider absent.
struct ZelkConfig {
  std::optional<std::string> ai_provider = "gemini";
  std::optional<std::string> gemini_api_key;
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> openai_api_key;
  std::optional<std::string> mercury_api_key;
  std::optional<std::string> model_architect;
  std::optional<std::string> model_researcher;
  std::optional<std::string> model_auditor;
  std::optional<std::string> model_arbitrator;
  std::optional<std::string> saas_token;
  std::optional<std::string> cloud_url;
  std::optional<std::string> cloud_api_token;
  bool accept_self_signed = false;
  bool sync_enabled = false;
  std::uint64_t last_update_check = 0;  // seconds since the Unix epoch
  bool strict_gatekeeper_mode = false;
  std::optional<std::string> strict_mode_passcode_hash;  // 64 lower-case hex digits
  std::optional<std::string> strict_mode_passcode_salt;  // 32 lower-case hex digits
  bool use_local_embeddings = false;
  bool dev_mode = false;
  std::vector<std::string> secret_allowlist;
  bool telemetry_enabled = true;
  std::optional<BudgetConfig> budget;
  std::vector<std::string> team_repos;
  std::map<std::string, std::string> team_repos_cloud;
  std::optional<AutoResponderConfig> auto_responder;
  bool taste_strict = false;
  double taste_strict_threshold = 0.85;

  bool operator==(const ZelkConfig&) const = default;
};

// The 28 keys of the file, in the order they are written.
extern const std::vector<std::string_view> kConfigKeys;

// Reads the file's text: one object (or an array of values in key order, the
// first twelve required), UTF-8, nothing but JSON whitespace around it.
// Duplicate keys, wrong types and incomplete budgets fail the whole read.
Result<ZelkConfig> parse_config(std::string_view text);
// The record as a JSON object with all 28 keys in order, absent values as null.
Json to_json(const ZelkConfig& config);
// The file's text: pretty JSON, two-space indent, no final newline. Fails on
// text that is not UTF-8 and on numbers JSON cannot hold (NaN, infinities).
Result<std::string> serialize_config(const ZelkConfig& config);

// The one door to the global configuration and to the facts about the
// process that decide how careful the tool must be. It holds no state: every
// call reads the file or the environment again.
//
// Each form that takes a context reads the home directory and the variables
// from it alone. The forms without one read them from this process and are
// for a program's entry point; they behave exactly like the context forms
// given the process's home and environment.
class ConfigDerudur {
 public:
  ConfigDerudur() = delete;

  // <home>/.zelk/credentials.json, with the home from the context (for the
  // process: HOME, else USERPROFILE, an empty value counting as unset);
  // nothing without one. Creates <home>/.zelk and copies a legacy file
  // (under XDG_CONFIG_HOME when that is an absolute path, else
  // <home>/.config) into place on the way.
  static std::optional<std::filesystem::path> get_config_path(const repo::Context& context);
  static std::optional<std::filesystem::path> get_config_path();
  // The file's record, or the default record when there is no path or the
  // file cannot be read or parsed.
  static ZelkConfig load(const repo::Context& context);
  static ZelkConfig load();
  // Rewrites the file whole and atomically with mode 0600. Members the record
  // does not know are kept; an existing file that does not parse is copied to
  // "credentials.json.bak" before it is replaced; one that cannot be read at
  // all is left alone and the save fails. Without a home directory nothing is
  // written.
  // Under the lock of `HomeLayout::credentials_lock()`, which every writer of
  // the file takes.
  static Result<void> save(const ZelkConfig& config, const repo::Context& context);
  static Result<void> save(const ZelkConfig& config);
  // The way to change some keys: under the same lock, the file's record is
  // read anew (the default record when there is none or it does not parse),
  // `change` edits it and it is saved as `save` does, so two processes
  // changing different keys never undo each other. Returns the saved record;
  // without a home directory nothing is read or written.
  static Result<ZelkConfig> update(const repo::Context& context, const std::function<void(ZelkConfig&)>& change);
  // What update_if does with a file that is there but does not read as the record.
  enum class Unparsed {
    StartFromDefaults,  // change the default record (the file is kept aside, as save does)
    LeaveAlone,         // write nothing
  };
  // update, for a change that decides on the record read under the lock: when `change`
  // returns false (a passcode that does not verify against the stored hash, a name already
  // listed) nothing is written and the result is empty; so is it for an unreadable file left
  // alone. Otherwise the saved record.
  // `members` are set over the saved document as `save_locked` sets them.
  static Result<std::optional<ZelkConfig>> update_if(const repo::Context& context,
                                                     const std::function<bool(ZelkConfig&)>& change,
                                                     Unparsed unparsed = Unparsed::StartFromDefaults,
                                                     const Json& members = Json::object());

  // Stores the issue tracker's key as the file's "linear_api_key" member, a member the
  // record does not know (get_api_key("linear") reads it there): under the same lock, the
  // rest of the file kept and written as `save` writes it. Without a home directory nothing
  // is written.
  static Result<void> set_linear_api_key(const repo::Context& context, const std::string& key);

  // The key for a provider: its environment variable, then the record, then
  // (for gemini and unknown names) <home>/.gemini/settings.json. "linear" has its own variable
  // and the file's "linear_api_key" member, never another provider's key.
  static std::optional<std::string> get_api_key(std::string_view provider, const repo::Context& context);
  static std::optional<std::string> get_api_key(std::string_view provider);
  // ai_provider as stored, else "gemini".
  static std::string get_active_provider(const repo::Context& context);
  static std::string get_active_provider();
  // Whether a coding agent runs the process (one of its variables is set).
  static bool is_ai_agent(const repo::Context& context);
  static bool is_ai_agent();
  // Standard output and standard input are both terminals.
  static bool is_interactive_tty();

  // 16 secure random bytes as 32 lower-case hex digits.
  static std::string generate_salt();
  // SHA-256 of salt followed by passcode, as 64 lower-case hex digits.
  static std::string hash_passcode(std::string_view passcode, std::string_view salt);
  // False unless both hash and salt are stored and the typed passcode hashes
  // to exactly the stored hash.
  static bool verify_passcode(const ZelkConfig& config, std::string_view typed);

 private:
  // The save itself; the caller holds the credentials lock.
  // `members` are set over the document last, whatever the file held.
  static Result<void> save_locked(const ZelkConfig& config, const std::filesystem::path& path,
                                  const Json& members = Json::object());
};

}  // namespace zelk::config
