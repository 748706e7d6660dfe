/*
 * Carries out the configuration commands. An entry function wraps the output stream in a Lines,
 * puts any questions to the Prompter, and hands the change to ConfigDerudur, which applies it to a
 * record freshly read under the file lock. Questions are answered before that lock is taken, so no
 * other process waits on it while someone types. Unlocking with a passcode and replacing one both
 * verify the typed passcode inside the change function, against the record about to be saved.
 * Results have two levels: a failed prompt or save travels up as the error, while a refusal prints
 * its own line and returns status 1.
 */
#include "config/config_cmd.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "config/config.hpp"

namespace zelk::config {

namespace {

// ---- output --------------------------------------------------------------

class Lines {
 public:
  // Keeps a reference to the stream, so the stream must outlive this object; the commands build
  // one on the stack per call.
  Lines(std::ostream& out, bool colour) : out_(out), colour_(colour) {}
  // The reset after the text ends every style at once, so painted text should not be nested inside
  // other painted text: the inner reset would cut the outer style short. Without colour the text
  // passes through with no escape codes at all.
  std::string paint(std::string_view code, std::string_view text) const {
    return colour_ ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
  }
  void done(std::string_view text) { line(paint("\x1b[1m\x1b[32m", "✓"), text); }
  void refused(std::string_view text) { line(paint("\x1b[1m\x1b[31m", "✗"), text); }
  void info(std::string_view text) { line(paint("\x1b[34m", "ℹ️"), text); }
  void plain(std::string_view text) {
    out_ << text;
    out_.flush();
  }

 private:
  // Flushes after each line so that a message has left the stream's buffer before a prompt that
  // may follow it.
  void line(const std::string& glyph, std::string_view text) {
    out_ << glyph << ' ' << text << '\n';
    out_.flush();
  }
  std::ostream& out_;
  bool colour_;
};

// Both halves must be present, because verify_passcode fails when either is missing: a hash
// without its salt counts as not locked here, since no passcode could ever open it.
// strict_gatekeeper_mode is not consulted, so a stored pair counts as a lock even while the mode
// itself is off.
bool locked(const ZelkConfig& c) { return c.strict_mode_passcode_hash && c.strict_mode_passcode_salt; }

// Drops the mode and both halves of the passcode in one change, so a single save never leaves the
// mode on without its passcode or a passcode without the mode.
void clear_lock(ZelkConfig& c) {
  c.strict_gatekeeper_mode = false;
  c.strict_mode_passcode_hash.reset();
  c.strict_mode_passcode_salt.reset();
}

// Draws a new salt of 16 random bytes each time, so setting the same passcode twice stores
// different hashes. The salt is saved beside the hash because verify_passcode has to join it with
// the typed text to recompute the hash. The mode flag is left to the caller.
void set_passcode(ZelkConfig& c, std::string_view passcode) {
  const std::string salt = ConfigDerudur::generate_salt();
  c.strict_mode_passcode_hash = ConfigDerudur::hash_passcode(passcode, salt);
  c.strict_mode_passcode_salt = salt;
}

// A new passcode typed twice; asked again while the two differ.
Result<std::string> new_passcode(Prompter& prompter, std::string_view prompt, std::string_view confirm) {
  // Ends only when both entries match or a prompt fails, for instance at end of input. Length is
  // not looked at here: two empty entries match and are returned, so callers must compare the size
  // with kMinPasscodeBytes before storing the result.
  for (;;) {
    auto first = prompter.hidden(prompt);
    if (!first) return first;
    auto second = prompter.hidden(confirm);
    if (!second) return second;
    if (*first == *second) return first;
    prompter.note("Passcodes do not match");
  }
}

// Only "true" and "false" are booleans.
std::optional<bool> strict_bool(std::string_view v) {
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

// ---- strict mode ---------------------------------------------------------

// Locks strict mode with a new passcode, replacing a stored one without asking for it.
Result<int> lock_strict(const CommandEnv& env, Prompter& prompter, Lines& say) {
  auto passcode = new_passcode(prompter, "Set a passcode to lock strict mode (min 4 chars)", "Confirm passcode");
  if (!passcode) return std::unexpected(passcode.error());
  // Checked before update is called, so a passcode that is too short leaves the file untouched.
  if (passcode->size() < kMinPasscodeBytes) {
    say.refused("Passcode must be at least 4 characters.");
    return 1;
  }
  // Hash, salt and mode go into the same save, so no reader finds strict mode switched on by this
  // command without its passcode.
  auto saved = ConfigDerudur::update(env.context, [&](ZelkConfig& c) {
    set_passcode(c, *passcode);
    c.strict_gatekeeper_mode = true;
  });
  if (!saved) return std::unexpected(saved.error());
  say.done("Strict mode ENABLED and LOCKED with passcode.");
  return 0;
}

// Asks for the passcode and unlocks when it verifies against the record read under the lock.
Result<int> unlock_strict(const CommandEnv& env, Prompter& prompter, Lines& say) {
  auto typed = prompter.hidden("Enter passcode to unlock strict mode");
  if (!typed) return std::unexpected(typed.error());
  // The typed passcode is checked against the record that will be written back, not an earlier
  // copy. If another process replaced the passcode while this one was being typed, the old one no
  // longer verifies and nothing is saved.
  auto saved = ConfigDerudur::update_if(env.context, [&](ZelkConfig& c) {
    if (!ConfigDerudur::verify_passcode(c, *typed)) return false;
    clear_lock(c);
    return true;
  });
  if (!saved) return std::unexpected(saved.error());
  // update_if answers on two levels: an error means the save failed, while an empty optional means
  // the change function returned false and the file was not written.
  if (!saved->has_value()) {
    say.refused("Incorrect passcode. Strict mode remains locked.");
    return 1;
  }
  say.done("Strict mode DISABLED and unlocked.");
  return 0;
}

// `set strict-mode` with anything but "true".
Result<int> strict_off(const CommandEnv& env, Prompter& prompter, Lines& say) {
  // Switched off only while the record read under the lock is unlocked; a lock set meanwhile
  // by another process is honoured below.
  auto saved = ConfigDerudur::update_if(env.context, [](ZelkConfig& c) {
    // Returning false leaves the record unwritten and sends control on to the passcode route. An
    // unlocked strict mode needs neither a terminal nor a passcode to be switched off, which is
    // why the interactive and agent checks come only afterwards.
    if (locked(c)) return false;
    c.strict_gatekeeper_mode = false;
    return true;
  });
  if (!saved) return std::unexpected(saved.error());
  if (saved->has_value()) {
    say.done("Strict mode set to false.");
    return 0;
  }
  if (!env.interactive) {
    say.refused("Strict mode is passcode-locked. It can only be disabled from an interactive terminal.");
    return 1;
  }
  if (ConfigDerudur::is_ai_agent(env.context)) {
    say.refused("Strict mode is passcode-locked. AI agents cannot disable it. A human must unlock from a terminal.");
    return 1;
  }
  // The first update_if has returned by now and released its file lock, so unlock_strict can ask
  // its question and then take the lock again.
  return unlock_strict(env, prompter, say);
}

Result<int> save_key(const CommandEnv& env, Lines& say, const std::string& line,
                     const std::function<void(ZelkConfig&)>& change) {
  // The line comes first, as the settings table has it; a failed save follows as the error.
  say.done(line);
  // update runs the change before it returns, so the change functions passed in may capture the
  // caller's locals by reference.
  auto saved = ConfigDerudur::update(env.context, change);
  if (!saved) return std::unexpected(saved.error());
  return 0;
}

std::string shown(bool v) { return v ? "true" : "false"; }

}  // namespace

// Keys are compared exactly, and an unknown one is refused before anything is read or saved. The
// Prompter is used only by strict-mode; the other keys take their value from the argument alone.
Result<int> config_set(const CommandEnv& env, std::string_view key, const std::string& value, Prompter& prompter,
                       std::ostream& out) {
  Lines say(out, env.colour);
  if (key == "api-key")
    return save_key(env, say, "Gemini API Key updated.", [&](ZelkConfig& c) { c.gemini_api_key = value; });
  // The URL is repeated in the confirmation, unlike the keys and the token, whose lines leave the
  // value out.
  if (key == "cloud-url")
    return save_key(env, say, fmt::format("Cloud URL set to {}.", value), [&](ZelkConfig& c) { c.cloud_url = value; });
  if (key == "cloud-token")
    return save_key(env, say, "Cloud API token updated.", [&](ZelkConfig& c) { c.cloud_api_token = value; });
  if (key == "linear_api_key") {
    // The issue daemon's key; like the other keys it is never echoed.
    say.done("Linear API Key updated.");
    // ZelkConfig has no field for this key, so it cannot go through save_key: set_linear_api_key
    // writes it as an extra member of the JSON document, and later saves carry it over as a member
    // the record does not know.
    auto saved = ConfigDerudur::set_linear_api_key(env.context, value);
    if (!saved) return std::unexpected(saved.error());
    return 0;
  }
  if (key == "dev-mode") {
    // Anything but "true" ends up as false here, so "yes" switches the mode off. The confirmation
    // is built from v, not from the argument, and therefore names the value that is really stored.
    const bool v = strict_bool(value).value_or(false);
    return save_key(env, say, fmt::format("Development Mode (Fast Init) set to {}.", shown(v)),
                    [&](ZelkConfig& c) { c.dev_mode = v; });
  }
  if (key == "telemetry") {
    const bool v = strict_bool(value).value_or(true);
    return save_key(env, say, fmt::format("Anonymous Telemetry set to {}.", shown(v)),
                    [&](ZelkConfig& c) { c.telemetry_enabled = v; });
  }
  if (key == "local-embeddings") {
    const bool v = strict_bool(value).value_or(false);
    return save_key(env, say, fmt::format("Local embeddings set to {}.", shown(v)),
                    [&](ZelkConfig& c) { c.use_local_embeddings = v; });
  }
  if (key == "strict-mode") {
    // Enabling always involves choosing a passcode, which has to be typed, so the terminal check
    // precedes the first prompt.
    if (value == "true") {
      if (!env.interactive) {
        say.refused("Strict mode can only be enabled from an interactive terminal.");
        return 1;
      }
      return lock_strict(env, prompter, say);
    }
    return strict_off(env, prompter, say);
  }
  say.refused(fmt::format("Unknown configuration key: {}", key));
  return 1;
}

Result<int> reset_passcode(const CommandEnv& env, bool force, Prompter& prompter, std::ostream& out) {
  Lines say(out, env.colour);
  if (!env.interactive) {
    say.refused("Passcode reset requires an interactive terminal.");
    return 1;
  }
  // Read without the lock, so it can be out of date by the time of the save. It decides whether
  // there is anything to reset and catches a wrong passcode early.
  const ZelkConfig now = ConfigDerudur::load(env.context);
  if (!locked(now)) {
    say.info("Strict mode is not passcode-locked. Nothing to reset.");
    return 0;
  }
  if (force) {
    // The force reset skips the passcode, so it is the one door an agent at a terminal could
    // use to switch a locked strict mode off: it is for a human only.
    if (ConfigDerudur::is_ai_agent(env.context)) {
      say.refused("Strict mode is passcode-locked. AI agents cannot force-reset it. A human must reset from a "
                  "terminal.");
      return 1;
    }
    // The default answer is no, so accepting it keeps the lock.
    auto go = prompter.yes_no("⚠️  Force reset will DISABLE strict mode and clear the passcode. Continue?", false);
    if (!go) return std::unexpected(go.error());
    if (!*go) {
      say.info("Cancelled.");
      return 0;
    }
    auto saved = ConfigDerudur::update(env.context, clear_lock);
    if (!saved) return std::unexpected(saved.error());
    say.done("Strict mode DISABLED and passcode cleared (force reset).");
    return 0;
  }
  auto typed = prompter.hidden("Enter current passcode");
  if (!typed) return std::unexpected(typed.error());
  // Stops a wrong passcode before the user is asked to invent a new one. This check alone does not
  // permit the write.
  if (!ConfigDerudur::verify_passcode(now, *typed)) {
    say.refused("Incorrect passcode.");
    return 1;
  }
  auto fresh = new_passcode(prompter, "Set new passcode (min 4 chars)", "Confirm new passcode");
  if (!fresh) return std::unexpected(fresh.error());
  if (fresh->size() < kMinPasscodeBytes) {
    say.refused("Passcode must be at least 4 characters.");
    return 1;
  }
  // The old passcode is checked again against the record under the lock: a change made
  // meanwhile by another process is never overwritten on the strength of a stale check.
  auto saved = ConfigDerudur::update_if(env.context, [&](ZelkConfig& c) {
    if (!ConfigDerudur::verify_passcode(c, *typed)) return false;
    set_passcode(c, *fresh);
    return true;
  });
  if (!saved) return std::unexpected(saved.error());
  // Reached when the first check passed but the second did not. For example, "aaaa" verifies
  // against the loaded record, another process then sets "bbbb", and the check under the lock
  // refuses "aaaa", so "bbbb" stays.
  if (!saved->has_value()) {
    say.refused("Incorrect passcode.");
    return 1;
  }
  say.done("Passcode updated successfully.");
  return 0;
}

// The loaded record supplies the labels and the default answers only. Each save changes its one
// setting on a newly read record, so edits made to other settings while the menu was open are
// kept.
Result<int> config_menu(const CommandEnv& env, Prompter& prompter, std::ostream& out) {
  Lines say(out, env.colour);
  const ZelkConfig c = ConfigDerudur::load(env.context);
  say.plain(fmt::format("\n{} {}\n\n", say.paint("\x1b[1m", "⚙️"),
                        say.paint("\x1b[1m\x1b[36m", "Zelk Global Configuration")));
  // The mode is tested first, so a record with a passcode but the mode off is shown as OFF.
  const std::string strict_now = !c.strict_gatekeeper_mode ? say.paint("\x1b[32m", "OFF (Warn-Only)")
                                 : locked(c)                ? say.paint("\x1b[31m", "ON (Blocking, passcode-locked)")
                                                            : say.paint("\x1b[33m", "ON (Blocking, not locked)");
  // Positions here are the case numbers of the switch below: "Update API Keys" is item 5, and
  // "Exit", item 6, falls to the default branch. Adding or moving an item means renumbering the
  // cases.
  const std::vector<std::string> items = {
      fmt::format("Gatekeeper Strict Mode (Currently: {})", strict_now),
      fmt::format("Embeddings Engine (Currently: {})", c.use_local_embeddings ? say.paint("\x1b[32m", "Local (Offline)")
                                                                              : say.paint("\x1b[34m", "Cloud (API)")),
      fmt::format("Development Mode (Fast Init) (Currently: {})",
                  c.dev_mode ? say.paint("\x1b[32m", "ON") : say.paint("\x1b[34m", "OFF (Enterprise)")),
      fmt::format("Anonymous Telemetry (Currently: {})",
                  c.telemetry_enabled ? say.paint("\x1b[32m", "ON") : say.paint("\x1b[34m", "OFF (Opt-Out)")),
      fmt::format("Active AI Provider (Currently: {})", say.paint("\x1b[33m", c.ai_provider.value_or("gemini"))),
      "Update API Keys",
      "Exit",
  };
  auto choice = prompter.select("Select a setting to modify (Use j/k or arrows)", items, 0);
  if (!choice) return std::unexpected(choice.error());

  // Shared by the three plain yes/no settings. The pointer to member selects which bool is written
  // on the fresh record, and the question defaults to the current value, so accepting the default
  // saves the same value again.
  auto flag = [&](std::string_view question, bool current, bool ZelkConfig::*field,
                  std::string_view line) -> Result<int> {
    auto answer = prompter.yes_no(question, current);
    if (!answer) return std::unexpected(answer.error());
    auto saved = ConfigDerudur::update(env.context, [&](ZelkConfig& r) { r.*field = *answer; });
    if (!saved) return std::unexpected(saved.error());
    say.done(line);
    return 0;
  };

  switch (*choice) {
    case 0: {
      auto on = prompter.yes_no(
          "Enable Strict Mode? (If enabled, Zelk will hard-block commits containing forbidden dependencies instead "
          "of just warning)",
          c.strict_gatekeeper_mode);
      if (!on) return std::unexpected(on.error());
      // The answers are sorted in order. Turning the mode on goes to lock_strict. An unchanged
      // answer ends with "No change.", except for "no" while the mode is off but a passcode is
      // still stored. That case, like turning off a locked mode, goes on to unlock_strict, which
      // clears the passcode too.
      if (*on && !c.strict_gatekeeper_mode) return lock_strict(env, prompter, say);
      if (*on == c.strict_gatekeeper_mode && (*on || !locked(c))) {
        say.info("No change.");
        return 0;
      }
      if (locked(c)) return unlock_strict(env, prompter, say);
      // The menu saw no lock, but one may have been set while the question was open. The test is
      // repeated on the fresh record, and if it finds a lock the passcode is asked for after all.
      auto saved = ConfigDerudur::update_if(env.context, [](ZelkConfig& r) {
        if (locked(r)) return false;
        r.strict_gatekeeper_mode = false;
        return true;
      });
      if (!saved) return std::unexpected(saved.error());
      if (!saved->has_value()) return unlock_strict(env, prompter, say);
      say.done("Gatekeeper strict mode updated.");
      return 0;
    }
    case 1:
      return flag("Enable Local Embeddings? (If enabled, Zelk will never send AI intents to external cloud APIs for "
                  "vectorization, ensuring 100% Sovereign Privacy)",
                  c.use_local_embeddings, &ZelkConfig::use_local_embeddings, "Embeddings Engine updated.");
    case 2:
      return flag("Enable Development Mode? (If enabled, 'zelk secure-init' skips the massive 2-of-3 Multi-Sig "
                  "protocols and creates a fast local AES key)",
                  c.dev_mode, &ZelkConfig::dev_mode, "Development Mode updated.");
    case 3:
      return flag("Enable Anonymous Telemetry? (Helps us understand CLI usage without tracking your code or PII)",
                  c.telemetry_enabled, &ZelkConfig::telemetry_enabled, "Telemetry settings updated.");
    case 4: {
      const std::vector<std::string> providers = {"gemini", "anthropic", "openai", "mercury"};
      // The list opens on the first entry, gemini, whichever provider is active now.
      auto pick = prompter.select("Select your preferred AI Provider", providers, 0);
      if (!pick) return std::unexpected(pick.error());
      const std::string chosen = providers.at(*pick);
      auto saved = ConfigDerudur::update(env.context, [&](ZelkConfig& r) { r.ai_provider = chosen; });
      if (!saved) return std::unexpected(saved.error());
      say.done(fmt::format("AI Provider set to {}.", say.paint("\x1b[36m", chosen)));
      return 0;
    }
    case 5: {
      const std::vector<std::string> labels = {"Gemini API Key", "Anthropic API Key", "OpenAI API Key",
                                               "Mercury API Key"};
      // Runs parallel to labels, so index 2 is "OpenAI API Key" and openai_api_key; the two lists
      // must keep the same order and length. The at() on labels throws for an index out of range
      // before the unchecked fields[*pick] is reached.
      std::optional<std::string> ZelkConfig::*const fields[] = {&ZelkConfig::gemini_api_key,
                                                                 &ZelkConfig::anthropic_api_key,
                                                                 &ZelkConfig::openai_api_key,
                                                                 &ZelkConfig::mercury_api_key};
      auto pick = prompter.select("Which API Key do you want to update?", labels, 0);
      if (!pick) return std::unexpected(pick.error());
      auto key = prompter.hidden(fmt::format("Enter your {}", labels.at(*pick)));
      if (!key) return std::unexpected(key.error());
      // An empty entry counts as a change of mind: the stored key stays and no line is printed.
      if (key->empty()) return 0;
      auto saved = ConfigDerudur::update(env.context, [&](ZelkConfig& r) { r.*fields[*pick] = *key; });
      if (!saved) return std::unexpected(saved.error());
      say.done("API Key updated.");
      return 0;
    }
    default:
      say.plain("Exiting configuration.\n");
      return 0;
  }
}

Result<int> request_access(const CommandEnv& env, const std::string& identifier, std::ostream& out) {
  Lines say(out, env.colour);
  say.plain(fmt::format("\n{} {}\n", say.paint("\x1b[1m", "🗝️ "),
                        say.paint("\x1b[1m\x1b[36m", "Zelk Access Protocol: Requesting Sentinel Override...")));
  auto has = [&](const ZelkConfig& c) {
    return std::find(c.secret_allowlist.begin(), c.secret_allowlist.end(), identifier) != c.secret_allowlist.end();
  };
  // An allowlisted node is one the secret scan no longer judges. While strict mode is locked
  // against agents, an agent adding one would loosen the gate the lock holds: that takes a human.
  const bool agent = ConfigDerudur::is_ai_agent(env.context);
  // The change function returns false both for a node already listed and for a refused agent, and
  // update_if reports the two alike. This flag tells them apart afterwards.
  bool refused = false;
  auto saved = ConfigDerudur::update_if(env.context, [&](ZelkConfig& c) {
    // Checked before the agent test, so an agent asking for a node that is already listed gets
    // status 0 even under a lock, as nothing would change. Testing under the file lock also keeps
    // two simultaneous requests from adding the same identifier twice.
    if (has(c)) return false;
    if (agent && locked(c)) {
      refused = true;
      return false;
    }
    c.secret_allowlist.push_back(identifier);
    return true;
  });
  if (!saved) return std::unexpected(saved.error());
  if (refused) {
    say.refused("Strict mode is passcode-locked. AI agents cannot add to the Sovereign Allowlist. A human must run "
                "this from a terminal.");
    return 1;
  }
  if (!saved->has_value()) {
    say.done(fmt::format("Node '{}' is already on the Sovereign Allowlist.", identifier));
    return 0;
  }
  say.done(fmt::format("Access Granted. Node '{}' added to the Sovereign Allowlist.", identifier));
  say.plain(fmt::format("  {} The Semantic Sentinel will now ignore high-entropy patterns within this specific logic "
                        "node.\n",
                        say.paint("\x1b[2m", "↳")));
  return 0;
}

}  // namespace zelk::config
