// The `zelk recap` body.

#include "worklog/recap/command.hpp"

#include <git2.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::recap {

namespace stdfs = std::filesystem;

namespace {

// A window's length in seconds and its name, which is also the flag spelling used in the error
// message.
struct WindowDef {
  Window window;
  std::string_view name;
  std::uint64_t seconds;
};
// The order must match the flag array in run, which picks entries by index; index 1, the week, is
// also the default there.
constexpr WindowDef kWindows[] = {
    {Window::day, "day", 86'400},
    {Window::week, "week", 604'800},
    {Window::month, "month", 2'592'000},
    {Window::ninety, "90", 7'776'000},
};

// Reads a file stem as a decimal number, with one leading plus allowed. An empty stem, another
// character or a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> stem_number(std::string_view stem) {
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so v * 10 + d cannot wrap.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Copies the value out before the libgit2 buffer is disposed of. A missing or unreadable setting
// gives an empty string.
std::string config_text(git_config* cfg, const char* name) {
  git_buf buf = GIT_BUF_INIT;
  if (git_config_get_string_buf(&buf, cfg, name) != 0) return {};
  std::string out(buf.ptr ? buf.ptr : "", buf.size);
  git_buf_dispose(&buf);
  return out;
}

std::optional<Person> git_user(const stdfs::path& root) {
  auto repo = git::open(root);
  if (!repo) return std::nullopt;
  git::Config cfg;
  if (git_repository_config(git::out_ptr(cfg), repo->get()) != 0) return std::nullopt;
  Person p{config_text(cfg.get(), "user.name"), config_text(cfg.get(), "user.email")};
  // Either field alone is enough to identify the user, as person_key falls back to the name when
  // the e-mail is blank.
  if (text::trim(p.name).empty() && text::trim(p.email).empty()) return std::nullopt;
  return p;
}

}  // namespace

// Splits the output at its NUL bytes, then takes the path from each record after two status
// letters and a space. The records "R  new.txt" and "old.txt" give just new.txt.
std::vector<std::string> open_paths_of(std::string_view porcelain_z) {
  const std::string text = json::utf8_lossy(porcelain_z);
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nul = text.find('\0', at);
    // A last record without a closing NUL still counts.
    if (nul == std::string::npos) nul = text.size();
    records.push_back(text.substr(at, nul - at));
    at = nul + 1;
  }
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& r = records[i];
    if (r.size() < 4) continue;
    paths.push_back(r.substr(3));
    // A rename or copy record is followed by its old path.
    if (r[0] == 'R' || r[0] == 'C') ++i;
  }
  return paths;
}

// Counts the review files whose name is a time within the window, both ends included. A folder
// that cannot be opened gives zero counts, and files that cannot be read or parsed are passed
// over.
Reviews reviews_in(const stdfs::path& dir, std::uint64_t since, std::uint64_t until) {
  Reviews out;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const auto& entry : it) {
    const std::string name = json::utf8_lossy(entry.path().filename().string());
    if (!name.ends_with(".json")) continue;
    auto t = stem_number(std::string_view(name).substr(0, name.size() - 5));
    if (!t || *t < since || *t > until) continue;
    auto bytes = fs::read_file(entry.path());
    if (!bytes) continue;
    auto doc = json::parse(*bytes);
    if (!doc) continue;
    // Counted once the file parses, so a document without a findings list is still a run.
    ++out.runs;
    if (!doc->is_object()) continue;
    auto findings = doc->find("findings");
    if (findings == doc->end() || !findings->is_array()) continue;
    out.findings += findings->size();
    for (const Json& f : *findings) {
      const Json* sev = nullptr;
      if (f.is_object())
        if (auto s = f.find("severity"); s != f.end()) sev = &*s;
      // A finding without a severity string counts as above advisory, so severities "Info", "high"
      // and none give 3 findings, 2 of them above advisory.
      if (!sev || !sev->is_string()) {
        ++out.above_advisory;
        continue;
      }
      const std::string lower = text::to_lower_ascii(sev->get<std::string>());
      if (lower != "advisory" && lower != "info") ++out.above_advisory;
    }
  }
  return out;
}

dispatch::Outcome run(const Options& o, const repo::Context& context, const why::history::Histories& histories,
                      Terminal terminal, dispatch::Counters* counters) {
  // 1. The window.
  const bool set[] = {o.day, o.week, o.month, o.ninety};
  std::vector<const WindowDef*> chosen;
  for (std::size_t i = 0; i < 4; ++i)
    if (set[i]) chosen.push_back(&kWindows[i]);
  // The message gives the number of flags set but names only the first two, in table order.
  if (chosen.size() >= 2)
    return dispatch::failure(fmt::format("pick one window, not {} — `--{}` and `--{}` cannot both be the window",
                                         chosen.size(), chosen[0]->name, chosen[1]->name),
                             o.json);
  const WindowDef& window = chosen.empty() ? kWindows[1] : *chosen.front();

  // 2. The view.
  const std::string view_text = text::to_lower_ascii(text::trim(o.view));
  // Set on every path that goes on, since an unknown view text returns an error.
  View view;
  if (view_text == "you" || view_text == "me" || view_text == "self") view = View::you;
  else if (view_text == "team" || view_text == "all") view = View::team;
  else if (view_text == "both") view = View::both;
  else return dispatch::failure(fmt::format("`--view {}` — it is `you`, `team` or `both`", view_text), o.json);

  // 3. The repositories; 4. the clock.
  auto roots = dispatch::roots_from(o.repos, context);
  if (!roots) return dispatch::failure(roots.error().message, o.json);
  const std::uint64_t until = time::epoch_seconds(context.now());
  // Stops at 0, because the unsigned subtraction would wrap if the clock read less than the
  // window's length.
  const std::uint64_t since = until > window.seconds ? until - window.seconds : 0;

  // 5. and 6. The reports, the open paths and the review runs.
  AssembleInput in;
  in.window = window.window;
  in.view = view;
  in.since = since;
  in.until = until;
  in.agent = o.agent;
  // Each root adds its report, its uncommitted paths and its review counts; the counts are summed
  // over all roots.
  for (const auto& root : *roots) {
    in.reports.push_back(dispatch::for_repo(root, o.branch, since, until, histories, counters));
    // Refers into the reports vector, so it holds only until the next push_back.
    const std::string& name = in.reports.back().name;
    proc::Command status;
    status.program = "git";
    status.args = {"-C", root.string(), "status", "--porcelain", "-z"};
    auto st = proc::run(status);
    // The report's name is the key because assemble looks the paths up by it. A failed git status
    // gives an empty list, and the recap goes on without that repository's open files.
    in.open[name] = st && st->success() ? open_paths_of(st->out) : std::vector<std::string>{};
    const Reviews r = reviews_in(repo::Layout(root).dir() / "reviews", since, until);
    in.reviews.runs += r.runs;
    in.reviews.findings += r.findings;
    in.reviews.above_advisory += r.above_advisory;
  }
  // 7. The user.
  if (!roots->empty()) in.me = git_user(roots->front());

  // 8. The assembly; 9. the text.
  const Recap recap = assemble(in);
  // JSON wins over the other forms, and a file or markdown request over the plain body. It stays
  // empty only for a terminal with none of these options set, which gets the styled body with
  // relative times below.
  std::optional<std::string> text;
  if (o.json) text = json::dump_pretty(render::to_json(recap));
  else if (o.out || o.markdown) text = render::markdown(recap);
  else if (o.static_ || !terminal.is_terminal) text = render::body(recap, false, false);

  // 10. Delivery.
  dispatch::Outcome out;
  if (o.out) {
    // A relative target is taken from the context's working directory, not from the process's own.
    // The text is present here, since asking for a file always chose JSON or markdown above.
    stdfs::path target = *o.out;
    if (target.is_relative()) target = context.cwd / target;
    if (auto w = dispatch::write_out(target, *text); !w)
      return dispatch::failure(fmt::format("could not write {}: {}", *o.out, w.error().message), o.json);
    out.out = "✓ wrote " + *o.out + "\n";
    return out;
  }
  out.out = text ? *text + "\n" : render::body(recap, terminal.colour, true);
  return out;
}

}  // namespace zelk::recap
