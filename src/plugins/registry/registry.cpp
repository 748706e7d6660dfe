// plugins.toml, the registry and the cost reporter plugin.

#include "plugins/registry/registry.hpp"

#include <dlfcn.h>

#include <system_error>

#include <fmt/format.h>

#include "session/cost_reporter/cost_reporter.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::plugin {

namespace stdfs = std::filesystem;

namespace {

// Takes what follows the key on one line. From ` = ["a", 'b',]` it drops the equals sign and the
// outer brackets, splits at commas and strips the quotes, giving a and b. The empty piece after
// the last comma is dropped. Text that does not begin with an equals sign gives an empty list.
std::vector<std::string> parse_list(std::string_view rest) {
  rest = text::trim(rest);
  if (!rest.starts_with('=')) return {};
  rest.remove_prefix(1);
  rest = text::trim(rest);
  while (rest.starts_with('[')) rest.remove_prefix(1);
  while (rest.ends_with(']')) rest.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto comma = rest.find(',', start);
    std::string_view piece =
        text::trim(rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    while (piece.starts_with('"')) piece.remove_prefix(1);
    while (piece.ends_with('"')) piece.remove_suffix(1);
    while (piece.starts_with('\'')) piece.remove_prefix(1);
    while (piece.ends_with('\'')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The cap is 1 << 20 bytes, 1 MiB. A file that cannot be read and one that is not UTF-8 both give
// nullopt, which makes load_plugin_config() move on to its next choice.
std::optional<std::string> read_config(const stdfs::path& path) {
  fs::ReadOptions options;
  options.max_bytes = std::size_t{1} << 20;
  auto text = fs::read_file(path, options);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return *text;
}

// Keeps its own copy of the context, so it does not depend on the lifetime of the caller's. The
// hooks report success even when there is no cost to show: missing data only means that nothing is
// printed.
class CostReporter final : public ZelkPlugin {
 public:
  CostReporter(repo::Context context, std::uint32_t pid) : context_(std::move(context)), pid_(pid) {}
  const char* name() const override { return "cost-reporter"; }
  const char* version() const override { return "1.0.0"; }
  HookResult on_checkpoint(const CheckpointInfo&) override {
    if (auto c = cost(std::nullopt)) std::fputs(fmt::format("  Session cost so far: {}\n", c->format_compact()).c_str(), stderr);
    return std::nullopt;
  }
  HookResult on_session_end(const SessionEnd& session) override {
    // An ended session without an id gets no report. Passing the empty id on would ask cost() the
    // question on_checkpoint() asks, which names no particular session.
    if (!session.session_id) return std::nullopt;
    if (auto c = cost(session.session_id))
      std::fputs(fmt::format("\n  Cost Report ({}): {}\n", name(), c->format_compact()).c_str(), stderr);
    return std::nullopt;
  }
  std::optional<std::string> custom_command(std::string_view command) override {
    // nullopt tells the caller that the command is not this plugin's. A known command always gets
    // text, even when there is no data.
    if (command != "cost" && command != "cost-report") return std::nullopt;
    auto c = cost(std::nullopt);
    if (!c) return std::string("No active session with token data.");
    std::string out = fmt::format("  Model: {}\n", c->model);
    out += fmt::format("  Input:  {:>10} tokens  ${:.4f}\n", c->input_tokens, c->input_cost);
    out += fmt::format("  Output: {:>10} tokens  ${:.4f}\n", c->output_tokens, c->output_cost);
    // The cache line appears if either count is non-zero, so a session that only created cache
    // entries still shows it.
    if (c->cache_read_tokens != 0 || c->cache_creation_tokens != 0)
      out += fmt::format("  Cache:  {:>10} read / {} created  ${:.4f}  (saved ~${:.4f})\n", c->cache_read_tokens,
                         c->cache_creation_tokens, c->cache_cost, c->cache_savings);
    out += fmt::format("  Total:  ${:.4f}\n", c->total_cost);
    return out;
  }

 private:
  // Builds the session object and calculates afresh on each call; no figure is kept between calls.
  std::optional<cost_reporter::CostBreakdown> cost(const std::optional<std::string>& id) const {
    return cost_reporter::calculate_session_cost(session::SessionDerudur(context_, pid_), id);
  }
  repo::Context context_;
  std::uint32_t pid_;
};

}  // namespace

// Reads line by line and remembers only whether the current section is [plugins]; keys elsewhere
// are ignored. A key given again replaces the earlier list instead of adding to it.
PluginConfig toml_parse(std::string_view text) {
  PluginConfig config;
  bool in_section = false;
  std::size_t start = 0;
  // The bound includes text.size() so that empty text and text ending in a newline get one last,
  // empty line, where the search finds no newline and the loop ends.
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    const std::string_view t = text::trim(line);
    if (t.empty()) {
    } else if (t == "[plugins]") {
      in_section = true;
    } else if (t.starts_with('[')) {
      in_section = false;
    } else if (in_section) {
      // 7 and 12 are the lengths of the two key names, so parse_list() receives the line from just
      // after the key, starting at the spaces or the equals sign.
      if (t.starts_with("enabled") && t.size() > 6) config.enabled = parse_list(t.substr(7));
      else if (t.starts_with("custom_paths") && t.size() > 11) config.custom_paths = parse_list(t.substr(12));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return config;
}

// The first file that reads is used alone and the two are never merged: a repository file without
// a [plugins] section still hides the one in the home directory. The origin is marked here because
// toml_parse() sees only text.
PluginConfig load_plugin_config(const repo::Context& context) {
  if (auto text = read_config(context.cwd / ".zelk" / "plugins.toml")) {
    PluginConfig config = toml_parse(*text);
    config.from_repository = true;
    return config;
  }
  if (auto home = context.var("HOME"); home && !home->empty())
    if (auto text = read_config(stdfs::path(*home) / ".zelk" / "plugins.toml")) return toml_parse(*text);
  return {};
}

std::unique_ptr<ZelkPlugin> make_cost_reporter(const repo::Context& context, std::uint32_t pid) {
  return std::make_unique<CostReporter>(context, pid);
}

// Built-in plugins come first, then native ones, each in the order of the configuration. An entry
// that fails costs one warning and the rest are still tried. A name listed twice gives two
// instances.
PluginRegistry PluginRegistry::load_from_config(const PluginConfig& config, const repo::Context& context,
                                                std::ostream& err) {
  PluginRegistry registry;
  auto line = [&](const std::string& text) {
    err << text;
    // Flushing each line puts it out before a later library runs its own code, so it is not lost
    // if that code ends the process.
    err.flush();
  };
  for (const auto& name : config.enabled) {
    if (name == "cost-reporter") registry.plugins_.push_back(make_cost_reporter(context, 0));
    else line(fmt::format("  Warning: Unknown built-in plugin '{}', skipping.\n", name));
  }
  for (const auto& entry : config.custom_paths) {
    if (config.from_repository) {
      // A repository's settings would run a clone's code in every `zelk status`.
      line(fmt::format("  Warning: Plugin path '{}' comes from the repository's .zelk/plugins.toml, skipping "
                       "(native plugins load only from ~/.zelk/plugins.toml).\n",
                       entry));
      continue;
    }
    // dlopen does not expand a tilde, so it is done here: with HOME=/home/u, "~/p.so" becomes
    // "/home/u/p.so". The messages keep the entry as the user wrote it.
    std::string path = entry;
    if (entry.starts_with("~/"))
      if (auto home = context.var("HOME"); home && json::is_valid_utf8(*home)) path = *home + "/" + entry.substr(2);
    std::error_code ec;
    if (entry.empty() || !stdfs::exists(path, ec)) {
      line(fmt::format("  Warning: Plugin path '{}' does not exist, skipping.\n", entry));
      continue;
    }
    // RTLD_LOCAL keeps a library's symbols from resolving references in libraries loaded later.
    // Each can therefore export its own create_plugin, which is looked up through its handle.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      line(fmt::format("  Warning: Failed to load plugin '{}': {}\n", entry, why ? why : "unknown error"));
      continue;
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, "create_plugin");
    if (!symbol) {
      const char* why = ::dlerror();
      ::dlclose(handle);
      line(fmt::format("  Warning: Failed to load plugin '{}': {}\n", entry, why ? why : "create_plugin not found"));
      continue;
    }
    auto create = reinterpret_cast<CreatePlugin>(symbol);
    // The registry owns the returned object and deletes it through the virtual destructor, so the
    // library must create it with a matching new.
    std::unique_ptr<ZelkPlugin> made(create());
    if (!made) {
      line(fmt::format("  Warning: Failed to load plugin '{}': create_plugin returned no plugin\n", entry));
      continue;  // the library stays open: it may have registered code of its own
    }
    // This line has to come before the move below, which leaves made empty.
    line(fmt::format("  Loaded dynamic plugin: {} v{}\n", made->name(), made->version()));
    registry.plugins_.push_back(std::move(made));
    // The library is never closed: the plugin's code lives in it.
  }
  return registry;
}

// Copies the C strings, so the result outlives the registry. A plugin must not return null from
// name() or version().
std::vector<std::pair<std::string, std::string>> PluginRegistry::list() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : plugins_) out.emplace_back(p->name(), p->version());
  return out;
}

void print_status_section(const repo::Context& context, std::ostream& out, std::ostream& err, bool colour) {
  const auto registry = PluginRegistry::load_from_config(load_plugin_config(context), context, err);
  // Nothing is written to out in this case, though loading may already have put warnings on err.
  if (registry.size() == 0) return;
  const std::string plug = colour ? "\x1b[1m\U0001F50C\x1b[0m" : "\U0001F50C";
  out << fmt::format("\n  {} {} plugin(s) loaded:\n", plug, registry.size());
  for (const auto& [name, version] : registry.list()) out << fmt::format("    \u21b3 {} v{}\n", name, version);
}

// Counting is a full load: native libraries are opened and their create_plugin is run, and the
// plugin objects are destroyed again on return. Warnings therefore appear on each call.
std::uint64_t plugin_count(const repo::Context& context, std::ostream& err) {
  return PluginRegistry::load_from_config(load_plugin_config(context), context, err).size();
}

}  // namespace zelk::plugin
