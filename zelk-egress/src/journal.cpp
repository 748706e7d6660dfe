/*
 * Records refused connections as lines of JSON and turns those lines back into a report on a run.
 * Journal::refused appends one object per refusal; Refusal::read parses the text, skipping lines
 * it cannot use; tally folds the result into one Attempt per host and port. Report::read joins
 * those attempts to the allowlist, and its other methods only render what it holds. The writer and
 * the reader share the four keys and the two via words, so a change to one needs the same change
 * in the other.
 */
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk_egress/egress.hpp"

namespace zelk_egress {
namespace journal {

// Refusal::read accepts exactly these two words, case included, and drops a line with any other.
std::string_view to_json_value(Via via) { return via == Via::Connect ? "connect" : "http"; }

void Journal::refused(std::string_view host, std::uint16_t port, Via via) const {
  // Without a clock the refusal is still written, with time 0.
  const std::int64_t seconds = now ? now() : 0;
  try {
    zelk::Json j = zelk::Json::object();
    // A negative time becomes 0, because the reader takes only unsigned numbers and would drop the
    // whole line otherwise.
    j["at"] = static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0));
    j["host"] = std::string(host);
    j["port"] = port;
    j["via"] = std::string(to_json_value(via));
    // Indent -1 keeps the object on one line, and a newline inside a host is escaped, so one
    // refusal stays one line. The replace handler writes U+FFFD for bytes that are not UTF-8,
    // where the default handler would throw and the refusal would go unrecorded.
    const std::string line = j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    // One whole line per write under the log's lock, so concurrent refusals
    // do not interleave. A journal that cannot be written must never disturb
    // the refusal itself, so its failure is not passed on.
    zelk::fs::AppendOptions options;
    options.mode = 0666;
    options.follow_links = true;
    [[maybe_unused]] const auto appended = zelk::fs::append_line(path, line, options);
  } catch (...) {
    // Building the line can only fail on memory; the refusal still stands.
  }
}

// Bad lines are skipped one by one, so a torn or foreign line costs only itself. Order and
// repeated refusals are kept; tally does the merging.
std::vector<Refusal> Refusal::read(std::string_view text) {
  std::vector<Refusal> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // A last line without a newline is still read; moving to the end of the text then stops the
    // loop.
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
    // Repeated keys make a line unreadable, so parse with a callback that notices them.
    bool repeated = false;
    // One list of keys per open object, so the same key at different depths is no repeat:
    // {"a":{"port":1},"port":2} passes, {"port":1,"port":2} does not.
    std::vector<std::vector<std::string>> keys_stack;
    auto cb = [&](int depth, zelk::Json::parse_event_t event, zelk::Json& parsed) {
      if (event == zelk::Json::parse_event_t::object_start) keys_stack.emplace_back();
      if (event == zelk::Json::parse_event_t::object_end && !keys_stack.empty()) keys_stack.pop_back();
      if (event == zelk::Json::parse_event_t::key && !keys_stack.empty()) {
        const std::string k = parsed.get<std::string>();
        auto& seen = keys_stack.back();
        if (std::ranges::find(seen, k) != seen.end()) repeated = true;
        seen.push_back(k);
      }
      (void)depth;
      // True keeps every value; the callback only watches.
      return true;
    };
    // With exceptions off, a syntax error gives a discarded value, tested on the next line.
    const zelk::Json j = zelk::Json::parse(line.begin(), line.end(), cb, false);
    if (j.is_discarded() || repeated || !j.is_object()) continue;
    const auto at_it = j.find("at");
    const auto host_it = j.find("host");
    const auto port_it = j.find("port");
    const auto via_it = j.find("via");
    if (at_it == j.end() || host_it == j.end() || port_it == j.end() || via_it == j.end()) continue;
    // The unsigned test turns away -1 and 1.5 as well as text. Keys beyond these four are ignored.
    if (!at_it->is_number_unsigned() || !host_it->is_string() || !port_it->is_number_unsigned() || !via_it->is_string())
      continue;
    const auto port = port_it->get<std::uint64_t>();
    // Checked before the cast to 16 bits, which would turn 65536 into port 0. Port 0 itself is
    // kept, since a client can ask for it and be refused.
    if (port > 65535) continue;
    const auto via = via_it->get<std::string>();
    if (via != "connect" && via != "http") continue;
    out.push_back(Refusal{at_it->get<std::uint64_t>(), host_it->get<std::string>(), static_cast<std::uint16_t>(port),
                          via == "connect" ? Via::Connect : Via::Http});
  }
  return out;
}

// Host and port together make the key, so one host refused on two ports gives two attempts. Hosts
// are compared byte for byte, with no change of case.
std::vector<Attempt> tally(const std::vector<Refusal>& refusals) {
  std::vector<Attempt> out;
  for (const auto& r : refusals) {
    auto it = std::ranges::find_if(out, [&](const Attempt& a) { return a.port == r.port && a.host == r.host; });
    if (it != out.end()) {
      ++it->tries;
      // Minimum and maximum, so the lines need not be in time order: times 30, 10, 20 give first
      // 10, last 30 and 3 tries.
      it->first = std::min(it->first, r.at);
      it->last = std::max(it->last, r.at);
    } else {
      out.push_back(Attempt{r.host, r.port, 1, r.at, r.at});
    }
  }
  // Most tries first, then hosts in byte order. Being stable, the sort leaves two ports of one
  // host with equal tries in the order they were first refused.
  std::ranges::stable_sort(out, [](const Attempt& a, const Attempt& b) {
    if (a.tries != b.tries) return a.tries > b.tries;
    return a.host < b.host;
  });
  return out;
}

std::string Attempt::plainly() const {
  return fmt::format("wanted {}:{}{}", host, port, tries == 1 ? std::string(" once") : fmt::format(" {} times", tries));
}

zelk::Json Attempt::to_json() const {
  zelk::Json j = zelk::Json::object();
  j["host"] = host;
  j["port"] = port;
  j["tries"] = tries;
  j["first"] = first;
  j["last"] = last;
  return j;
}

}  // namespace journal

namespace report {

// Lines that could not be parsed leave no trace here, so the report counts just the readable
// refusals.
Report Report::read(std::string_view run, const policy::Egress& egress, std::string_view journal_text) {
  return Report{std::string(run), egress.allowed, journal::tally(journal::Refusal::read(journal_text))};
}

std::string Report::headline() const {
  // Any refusal decides the headline; the size of the allowlist matters only when there was none.
  if (refused.empty()) {
    if (allowed.empty()) return "The agent phase reached nothing, and was allowed nothing.";
    return fmt::format("The agent phase stayed inside its allowlist ({} machine{}).", allowed.size(),
                       allowed.size() == 1 ? "" : "s");
  }
  if (refused.size() == 1) return fmt::format("The allowlist stopped this run reaching {}.", refused[0].host);
  return fmt::format("The allowlist stopped this run reaching {} machines.", refused.size());
}

std::vector<std::string> Report::permissions() const {
  std::vector<std::string> out;
  for (const auto& a : allowed) out.push_back(a.endpoint.display() + " — " + std::string(policy::sentence(a.reason)));
  return out;
}

std::vector<std::string> Report::refusals() const {
  std::vector<std::string> out;
  for (const auto& a : refused) out.push_back(a.plainly());
  return out;
}

zelk::Json Report::to_json() const {
  zelk::Json j = zelk::Json::object();
  j["run"] = run;
  zelk::Json a = zelk::Json::array();
  for (const auto& x : allowed) a.push_back(x.to_json());
  j["allowed"] = a;
  zelk::Json r = zelk::Json::array();
  for (const auto& x : refused) r.push_back(x.to_json());
  j["refused"] = r;
  return j;
}

zelk::Result<std::string> compact_reply(const Report& report) {
  try {
    return report.to_json().dump();
  } catch (const std::exception& e) {
    // dump throws on text that is not UTF-8, which the run name can carry in from the caller; that
    // becomes a failed Result.
    return zelk::fail(e.what());
  }
}

}  // namespace report
}  // namespace zelk_egress
