/*
 * Answers a question about the repository's history from its intent log and checkpoints, by
 * matching text locally. split_terms sorts the question into paths, symbols and words; a question
 * left with none of them asks for the newest entries instead. RowHits scores log rows and holds
 * only the best ones, checkpoint_hits scores the checkpoints, and assemble merges both under one
 * order and one limit. answer works on rows in memory, while answer_from_log streams the log in
 * parts and must give the same ranking. run prints the result as JSON or as wrapped text.
 */
#include "intent/ask_local/ask_local.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "intent/intent_query/intent_query.hpp"
#include "intent/intent_query/stream.hpp"
#include "intent/why/paint.hpp"
#include "intent/why/why.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include <chrono>

namespace zelk::ask_local {

namespace {

// Slash, dot and underscore are left out because they carry meaning in paths and symbols;
// split_terms tests for them later.
constexpr std::string_view kPunct = "!\"'(),:;<>?[]`";
// Compared with a lowercased extension, so entries must be lower case. A bare name such as
// "why.cpp" becomes a path through this list, while "v1.2" stays a word.
constexpr std::array<std::string_view, 27> kExts = {"rs", "ts", "tsx", "js", "jsx", "py", "go", "java", "kt",
                                                    "swift", "rb", "c", "h", "cc", "cpp", "hpp", "cs", "php",
                                                    "sh", "sql", "toml", "yaml", "yml", "json", "md", "css", "html"};
// Built on first use rather than at start: every process of the program would pay for it.
const std::set<std::string_view>& stop_words() {
  static const std::set<std::string_view> words = {
    "a",    "about", "an",    "and",  "any",  "are",  "zelk", "be",    "but",     "by",   "can",  "change",
    "changed", "changes", "code", "did", "do", "does", "file", "for", "from", "get", "had", "has",
    "have", "here", "how", "i", "in", "is", "it", "its", "me", "not", "of", "on",
    "or", "show", "so", "that", "the", "their", "then", "there", "these", "they", "this", "to",
    "was", "we", "were", "what", "when", "where", "which", "who", "why", "with", "you", "your"};
  return words;
}
// Words that only say that a tool ran. says_why skips them, so "edited" alone does not count as a
// reason.
const std::set<std::string_view>& tool_words() {
  static const std::set<std::string_view> words = {
    "ran", "edit", "bash", "tool", "call", "edits", "write", "wrote", "apply", "patch", "agent", "edited", "update",
    "create", "delete", "running", "editing", "writing", "applied", "patched", "created", "deleted", "updated",
    "multiedit", "notebookedit"};
  return words;
}

// Changes ASCII letters only and leaves other bytes alone, so multi-byte UTF-8 characters stay
// intact and the length does not change.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Works on the ends only, so "a::b" keeps its colons. Dots go in a second pass: "(why.cpp.)" first
// loses its brackets and then its last dot.
std::string strip_punctuation(std::string_view w) {
  auto trim_set = [&](std::string_view set) {
    while (!w.empty() && set.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
    while (!w.empty() && set.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
  };
  trim_set(kPunct);
  trim_set(".");
  return std::string(w);
}

// Pieces separated by white space (ASCII white space and the Unicode spaces
// that UTF-8 text carries most often).
std::vector<std::string> split_ws(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    // Read as unsigned because char may be signed, and then no comparison with 0xC2 or above would
    // hold.
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Byte length of the separator that starts here, or 0 for ordinary text. Sequences cut off by
    // the end of the text fail the bounds tests and are kept as text.
    std::size_t len = 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) len = 1;
    else if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) == 0xA0 ||
                                                   static_cast<unsigned char>(text[i + 1]) == 0x85))
      len = 2;
    else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             ((static_cast<unsigned char>(text[i + 2]) >= 0x80 && static_cast<unsigned char>(text[i + 2]) <= 0x8A) ||
              static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9 ||
              static_cast<unsigned char>(text[i + 2]) == 0xAF))
      len = 3;
    else if (c == 0xE3 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             static_cast<unsigned char>(text[i + 2]) == 0x80)
      len = 3;
    if (len) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // piece.
      cur.clear();
      i += len;
    } else {
      cur += text[i++];
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Accepts both kinds of slash. A path that ends in one gives an empty component.
std::string last_component(std::string_view p) {
  auto pos = p.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? p : p.substr(pos + 1));
}

// A row's own file is the stronger evidence and is tried first. Otherwise the last component is
// looked for anywhere in the text, ignoring ASCII case: "src/intent/why.cpp" is mentioned by
// "rewrote Why.cpp".
bool mentions_path(std::string_view text, const std::optional<std::string>& file, std::string_view path) {
  if (file && why::paths_match(*file, path)) return true;
  std::string comp = last_component(path);
  // Names of one or two bytes turn up inside too many other words to count as a mention.
  if (comp.size() < 3) return false;
  return lower(text).find(lower(comp)) != std::string::npos;
}

// Finds the symbol only as a whole identifier. For "run" in "rerun run_all run", the first place
// has a letter before it and the second an underscore after it, so only the last one counts.
bool mentions_symbol(std::string_view text_in, std::string_view symbol_in) {
  std::string text = lower(text_in), sym = lower(symbol_in);
  // An empty symbol could be found at the same position again and again, and the loop would not
  // advance.
  if (sym.empty()) return false;
  for (std::size_t pos = text.find(sym); pos != std::string::npos; pos = text.find(sym, pos + sym.size())) {
    bool before = pos == 0 || !is_ident(text[pos - 1]);
    std::size_t end = pos + sym.size();
    bool after = end >= text.size() || !is_ident(text[end]);
    if (before && after) return true;
  }
  return false;
}

// Tells whether an intent says more than which tool touched which file. For the file
// "src/why.cpp", "edited why.cpp" leaves nothing after the filters, while "edited why.cpp to fix
// wrapping" is accepted at "fix". One surviving word is enough.
bool says_why(const intent_log::IntentRow& row) {
  if (!row.is_stated_reason()) return false;
  std::string name = row.file ? lower(last_component(*row.file)) : "";
  std::string agent = lower(row.agent_id);
  for (const auto& piece : split_ws(row.intent)) {
    std::string w = lower(strip_punctuation(piece));
    if (w.size() < 3 || w == agent || stop_words().contains(w) || tool_words().contains(w)) continue;
    if (!name.empty() && (w == name || last_component(w) == name)) continue;
    if (row.file && why::paths_match(*row.file, w)) continue;
    return true;
  }
  return false;
}

// One over the number of distinct files touched: 1 file gives 1.0, 4 files give 0.25, none gives
// 0. Added to a whole count, it ranks a narrow checkpoint above a broad one without outweighing a
// further match.
float specificity(const checkpoint::CheckpointData& cp) {
  std::set<std::string> files;
  for (const auto& n : cp.ast_nodes)
    if (n.file_path && !n.file_path->empty()) files.insert(*n.file_path);
  return files.empty() ? 0.0f : 1.0f / static_cast<float>(files.size());
}

// Timestamps of 1000000000000 or more are taken as milliseconds: 1700000000000 becomes 1700000000.
// Without this, such checkpoints would sort as newer than every row stamped in seconds.
std::uint64_t checkpoint_when(std::uint64_t ts) { return ts >= 1000000000000ull ? ts / 1000 : ts; }

template <class T>
void add_unique(std::vector<T>& list, T v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(std::move(v));
}

// Counts words, not occurrences: each one adds at most 1 however often it appears. It is a
// substring test, so "cache" is also found in "caches". The words must already be lower case, as
// split_terms leaves them.
std::size_t count_words(const std::string& text_lower, const std::vector<std::string>& words) {
  std::size_t n = 0;
  for (const auto& w : words)
    if (text_lower.find(w) != std::string::npos) ++n;
  return n;
}

}  // namespace

std::string_view tier_label(Tier tier) {
  // With no default case, a compiler can warn when a Tier is added without a label.
  switch (tier) {
    case Tier::file: return "names the file";
    case Tier::symbol: return "names the symbol";
    case Tier::words: break;
  }
  return "mentions the words";
}

std::string_view store_label(Store store) { return store == Store::intent ? "intent" : "checkpoint"; }

Json Hit::to_json() const {
  Json o = Json::object();
  o["tier"] = tier_label(tier);
  o["score"] = static_cast<double>(score);
  o["when"] = when;
  o["who"] = who;
  o["what"] = what;
  o["store"] = store_label(store);
  if (file) o["file"] = *file;
  return o;
}

Json Answer::to_json() const {
  Json o = Json::object();
  o["question"] = question;
  // "nothing_recorded" means that both stores were empty, "no_match" that there was something to
  // search but nothing fitted.
  o["verdict"] = !hits.empty() ? "found" : (intents_searched == 0 && checkpoints_searched == 0 ? "nothing_recorded"
                                                                                                : "no_match");
  Json s = Json::object();
  s["intents"] = intents_searched;
  s["checkpoints"] = checkpoints_searched;
  o["searched"] = std::move(s);
  Json list = Json::array();
  for (const auto& h : hits) list.push_back(h.to_json());
  o["hits"] = std::move(list);
  return o;
}

std::string Answer::empty_line() const {
  if (!hits.empty()) return "";
  if (intents_searched == 0 && checkpoints_searched == 0)
    return "Nothing has been recorded in this repository yet — no intents, no checkpoints.";
  return fmt::format("Searched {} intent{} and {} checkpoint{}. None of them is about that.", intents_searched,
                     intents_searched == 1 ? "" : "s", checkpoints_searched, checkpoints_searched == 1 ? "" : "s");
}

// Sorts each piece into one list, testing path, then symbol, then word. "why did foo_bar change in
// src/a.rs:12?" gives the path "src/a.rs" and the symbol "foo_bar"; the rest are stop words.
// Pieces that fit nowhere are dropped, and duplicates are kept once so that they do not raise a
// score.
Query split_terms(std::string_view question) {
  Query q;
  for (const auto& raw : split_ws(question)) {
    std::string piece = strip_punctuation(raw);
    if (piece.empty()) continue;
    if (piece.find_first_of("/\\") != std::string::npos) {
      // Cuts a line number off the end, but only when digits alone follow the last colon;
      // "src/a.rs:main" stays whole.
      auto colon = piece.rfind(':');
      if (colon != std::string::npos && colon + 1 < piece.size() &&
          std::all_of(piece.begin() + static_cast<std::ptrdiff_t>(colon) + 1, piece.end(),
                      [](char c) { return c >= '0' && c <= '9'; }))
        add_unique(q.paths, piece.substr(0, colon));
      else
        add_unique(q.paths, piece);
      continue;
    }
    auto dot = piece.rfind('.');
    if (dot != std::string::npos && piece.find('.') != 0 && dot != 0) {
      std::string ext = piece.substr(dot + 1);
      if (ext.size() <= 15 && std::find(kExts.begin(), kExts.end(), lower(ext)) != kExts.end()) {
        add_unique(q.paths, piece);
        continue;
      }
    }
    std::string base = piece;
    while (base.size() >= 2 && base.ends_with("()")) base.resize(base.size() - 2);
    if (base.size() >= 3) {
      bool all_ident = std::all_of(base.begin(), base.end(), is_ident);
      bool alnum = std::all_of(base.begin(), base.end(), [](char c) { return is_ident(c) && c != '_'; });
      bool camel = false;
      // Looks for a lower-case letter directly before an upper-case one: "IntentRow" has one at
      // "tR", while "HTTPServer" has none and goes on as a word.
      for (std::size_t i = 0; i + 1 < base.size(); ++i)
        if (base[i] >= 'a' && base[i] <= 'z' && base[i + 1] >= 'A' && base[i + 1] <= 'Z') camel = true;
      // Symbols keep their case here; it is dropped when they are compared. An underscore counts
      // only if the whole piece is an identifier, so "foo_bar-baz" is treated as a word.
      if (base.find("::") != std::string::npos || (base.find('_') != std::string::npos && all_ident) ||
          (alnum && camel)) {
        add_unique(q.symbols, base);
        continue;
      }
    }
    std::string w = lower(piece);
    if (w.size() >= 3 && !stop_words().contains(w)) add_unique(q.words, w);
  }
  return q;
}

namespace {

// The repository root around `dir`: the work tree of the git repository
// found from it, else `dir` itself.
std::filesystem::path store_root(const std::filesystem::path& dir) {
  std::filesystem::path root = dir;
  if (auto repo = git::open(dir, git::Search::upwards))
    if (auto wd = git::workdir(repo->get())) root = *wd;
  return root;
}

// A store that cannot be opened or read counts as empty, so the question is still answered from
// the intent log.
std::vector<checkpoint::CheckpointData> checkpoints_at(const std::filesystem::path& root) {
  if (auto store = checkpoint::CheckpointStore::open(root))
    if (auto all = store->get_all_checkpoints()) return std::move(*all);
  return {};
}

// True for the single word "recent", which split_terms would otherwise search for as a word, and
// for a question without usable terms: "what changed" consists of stop words only.
bool is_recent(std::string_view question, const Query& q) {
  std::string trimmed(question);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.erase(0, 1);
  return lower(trimmed) == "recent" || (q.paths.empty() && q.symbols.empty() && q.words.empty());
}

// The order of the answer: in recent mode the newest first; otherwise by
// tier, then score, then the newest. Sorts are stable: rows keep their order
// in the log, and come before the checkpoints.
bool before(const Hit& x, const Hit& y, bool recent) {
  if (recent) return x.when > y.when;
  if (x.tier != y.tier) return x.tier > y.tier;
  if (x.score > y.score) return true;
  if (x.score < y.score) return false;
  return x.when > y.when;
}

// The hits of the intent rows offered one at a time, of which only the best
// `limit` are held: the rows the final, stable sort would put first, since a
// row it puts after `limit` others can never be shown.
class RowHits {
 public:
  // Keeps a pointer to the query, which must therefore outlive this object. The needles are
  // lowercased once here, as may_hit compares them with each row.
  RowHits(const Query& q, bool recent, std::size_t limit) : q_(&q), recent_(recent), limit_(limit) {
    for (const auto& p : q.paths) needles_.push_back(lower(last_component(p)));
    for (const auto& s : q.symbols) needles_.push_back(lower(s));
    for (const auto& w : q.words) needles_.push_back(w);
  }

  // False when a row stamped at most `stamp` offered before every row held
  // cannot be kept: in recent mode, when as many rows as are shown are held,
  // all of them newer.
  bool might_keep(std::uint64_t stamp) const {
    if (!recent_ || kept_.size() < limit_) return true;
    // With a limit of 0 nothing is held, and front() below would read an empty vector.
    if (limit_ == 0) return false;
    // The top of the heap is the oldest row held. With a limit of 2 and stamps 50 and 40 held, a
    // row of 30 is skipped, but one of 40 must still be offered, because an equal stamp is decided
    // by position.
    return stamp >= kept_.front().hit.when;
  }

  void offer(const intent_log::IntentRow& r, std::uint64_t position) {
    std::optional<Hit> h = score(r);
    if (!h || limit_ == 0) return;
    keep(Kept{std::move(*h), position});
  }

  // Offers the hits `other` holds, which answered the same question with
  // the same limit: those held then are the best of all offered to either.
  void absorb(RowHits&& other) {
    for (Kept& k : other.kept_) keep(std::move(k));
    other.kept_.clear();
  }

  // False when a row of these keys (read with its intent) is no hit: every
  // test of a row looks for one of the needles in its intent or its file,
  // ignoring ASCII case (a file the path matches holds the path's last
  // component).
  bool may_hit(const intent_log::RowKeys& keys) const {
    if (recent_) return true;
    for (const auto& n : needles_)
      if (intent_query::contains_folded(keys.intent, n) || (keys.has_file && intent_query::contains_folded(keys.file, n)))
        return true;
    return false;
  }

  // Whether a row of these keys (read with its intent) is a hit: a row that
  // is none needs no more reading.
  bool is_hit(const intent_log::RowKeys& keys) {
    if (recent_) return true;
    if (!keys.has_file) {
      file_.reset();
    } else {
      if (!file_) file_.emplace();
      // Assigning into the kept string reuses its memory from row to row. This makes is_hit change
      // the object, so one RowHits must not serve two threads at once.
      file_->assign(keys.file);
    }
    return rank(keys.intent, file_).has_value();
  }

  // The hits kept, in the answer's order.
  std::vector<Hit> take() {
    // Positions settle ties, so a plain sort gives a fixed order without being stable. The heap is
    // used up here, and the object is empty afterwards.
    std::sort(kept_.begin(), kept_.end(), [this](const Kept& a, const Kept& b) { return ahead(a, b); });
    std::vector<Hit> out;
    out.reserve(kept_.size());
    for (auto& k : kept_) out.push_back(std::move(k.hit));
    kept_.clear();
    return out;
  }

 private:
  // A hit with its place in the log, which decides between hits that are otherwise equal.
  struct Kept {
    Hit hit;
    std::uint64_t position;
  };

  void keep(Kept k) {
    if (limit_ == 0) return;
    // The heap functions put the greatest element on top. As "less" here means "comes earlier in
    // the answer", the top is the hit that comes last.
    auto order = [this](const Kept& a, const Kept& b) { return ahead(a, b); };
    if (kept_.size() < limit_) {
      kept_.push_back(std::move(k));
      std::push_heap(kept_.begin(), kept_.end(), order);
      return;
    }
    // When full, a newcomer must beat the worst hit held. With a limit of 2 and scores 3 and 1
    // held in one tier, a score of 2 pushes out the 1, while a score of 0.25 is dropped here.
    if (!ahead(k, kept_.front())) return;
    std::pop_heap(kept_.begin(), kept_.end(), order);
    kept_.back() = std::move(k);
    std::push_heap(kept_.begin(), kept_.end(), order);
  }

  // The answer's order, an earlier row first among equals.
  bool ahead(const Kept& a, const Kept& b) const {
    if (before(a.hit, b.hit, recent_)) return true;
    if (before(b.hit, a.hit, recent_)) return false;
    return a.position < b.position;
  }

  std::optional<Hit> score(const intent_log::IntentRow& r) const {
    Hit h{r.agent_id, r.intent, r.file, r.timestamp, 0, Store::intent, Tier::words};
    // Recent mode tests no terms: every row qualifies, and its timestamp alone gives the order.
    if (recent_) return h;
    const std::optional<Ranked> ranked = rank(r.intent, r.file);
    if (!ranked) return std::nullopt;
    h.tier = ranked->tier;
    h.score = ranked->score;
    // The deduction is less than one match, so it mostly settles near ties within a tier. One word
    // with a reason scores 1.0 and beats one without at 0.25, but two words without a reason reach
    // 1.25.
    if (!says_why(r)) h.score -= 0.75f;
    return h;
  }

  struct Ranked {
    Tier tier;
    float score;
  };
  // The tier and score of a row of this intent and file, before the
  // deduction for a row that states no reason; nothing when it is no hit.
  std::optional<Ranked> rank(std::string_view intent, const std::optional<std::string>& file) const {
    std::size_t n = 0;
    if (!q_->paths.empty()) {
      for (const auto& p : q_->paths) n += mentions_path(intent, file, p);
      if (n > 0) {
        bool bonus = false;
        if (file)
          for (const auto& p : q_->paths) bonus = bonus || why::paths_match(*file, p);
        // A row logged against the file itself gets 1 on top: one path matched that way scores 2,
        // one mentioned only in the intent scores 1. The bonus is given once, however many paths
        // match.
        return Ranked{Tier::file, static_cast<float>(n) + (bonus ? 1.0f : 0.0f)};
      }
    }
    n = 0;
    for (const auto& s : q_->symbols) n += mentions_symbol(intent, s);
    if (n > 0) return Ranked{Tier::symbol, static_cast<float>(n)};
    n = count_words(lower(intent), q_->words);
    if (n > 0) return Ranked{Tier::words, static_cast<float>(n)};
    return std::nullopt;
  }

  const Query* q_;
  bool recent_;
  std::size_t limit_;
  std::vector<std::string> needles_;
  std::vector<Kept> kept_;  // a heap whose top is the first to drop
  std::optional<std::string> file_;  // reused by is_hit
};

// Scores checkpoints by the same three kinds of match as RowHits, but also looks at the files and
// identifiers of their nodes. No limit applies here; assemble cuts the merged list.
std::vector<Hit> checkpoint_hits(const Query& q, bool recent, const std::vector<checkpoint::CheckpointData>& checkpoints) {
  std::vector<Hit> hits;
  for (const auto& c : checkpoints) {
    Hit h{c.agent_id, c.intent, std::nullopt, checkpoint_when(c.timestamp), 0, Store::checkpoint, Tier::words};
    if (recent) {
      hits.push_back(std::move(h));
      continue;
    }
    const float spec = specificity(c);
    std::size_t n = 0;
    bool matched = false;
    if (!q.paths.empty()) {
      for (const auto& p : q.paths) {
        // Prefers a node that touches the file over a mention in the intent, because only a node
        // supplies a file to show. A path adds 1 by either route, not 2.
        auto node = std::find_if(c.ast_nodes.begin(), c.ast_nodes.end(), [&](const auto& nd) {
          return nd.file_path && !nd.file_path->empty() && why::paths_match(*nd.file_path, p);
        });
        if (node != c.ast_nodes.end()) {
          ++n;
          // The first path that matched a node gives the file shown; later ones only raise the
          // count.
          if (!h.file) h.file = *node->file_path;
        } else if (mentions_path(c.intent, std::nullopt, p)) {
          ++n;
        }
      }
      if (n > 0) {
        // Two matching paths in a checkpoint over 4 files score 2.25. A match by intent text alone
        // gets no fraction, since no file was found.
        h.score = static_cast<float>(n) + (h.file ? spec : 0.0f);
        h.tier = Tier::file;
        matched = true;
      }
    }
    if (!matched) {
      n = 0;
      for (const auto& s : q.symbols) {
        auto node = std::find_if(c.ast_nodes.begin(), c.ast_nodes.end(), [&](const auto& nd) {
          // The whole identifier must be equal, ignoring ASCII case; a partial name counts only
          // through the intent text below.
          return nd.identifier && lower(*nd.identifier) == lower(s);
        });
        if (node != c.ast_nodes.end()) {
          ++n;
          if (!h.file && node->file_path && !node->file_path->empty()) h.file = *node->file_path;
        } else if (mentions_symbol(c.intent, s)) {
          ++n;
        }
      }
      if (n > 0) {
        h.score = static_cast<float>(n) + (h.file ? spec : 0.0f);
        h.tier = Tier::symbol;
        matched = true;
      }
    }
    if (!matched) {
      h.file.reset();
      n = count_words(lower(c.intent), q.words);
      if (n > 0) {
        h.score = static_cast<float>(n);
        h.tier = Tier::words;
        matched = true;
      }
    }
    if (matched) hits.push_back(std::move(h));
  }
  return hits;
}

// The answer from the best row hits (in order), the rows searched and the checkpoints.
Answer assemble(std::string_view question, const Query& q, bool recent, std::vector<Hit> row_hits,
                std::uint64_t rows_searched, const std::vector<checkpoint::CheckpointData>& checkpoints,
                std::size_t limit) {
  // Row hits arrive already cut to the limit. That loses nothing, because the merged answer shows
  // no more than the limit either.
  Answer a;
  a.question = std::string(question);
  a.intents_searched = rows_searched;
  a.checkpoints_searched = checkpoints.size();
  // Rows go in before checkpoints, and the stable sort keeps them in front when both are equal.
  std::vector<Hit> hits = std::move(row_hits);
  for (auto& h : checkpoint_hits(q, recent, checkpoints)) hits.push_back(std::move(h));
  std::stable_sort(hits.begin(), hits.end(), [recent](const Hit& x, const Hit& y) { return before(x, y, recent); });
  if (hits.size() > limit) hits.resize(limit);
  a.hits = std::move(hits);
  return a;
}

}  // namespace

std::pair<std::vector<intent_log::IntentRow>, std::vector<checkpoint::CheckpointData>> read_stores(
    const std::filesystem::path& dir) {
  // The root is looked up once, so both stores belong to the same repository even when dir is a
  // subdirectory.
  const std::filesystem::path root = store_root(dir);
  return {intent_query::read_all_rows(intent_log::log_path(root)), checkpoints_at(root)};
}

Answer answer(std::string_view question, const std::vector<intent_log::IntentRow>& rows,
              const std::vector<checkpoint::CheckpointData>& checkpoints, std::size_t limit) {
  const Query q = split_terms(question);
  const bool recent = is_recent(question, q);
  RowHits hits(q, recent, limit);
  // The index serves as the position, so of two equal rows the earlier one stays ahead.
  for (std::size_t i = 0; i < rows.size(); ++i) hits.offer(rows[i], i);
  return assemble(question, q, recent, hits.take(), rows.size(), checkpoints, limit);
}

// Gives each part its own hits, counter and key buffer; the parts share only the query and
// settings, which are read and not changed. The counters are added up and the hits merged after
// the whole log has been read.
Answer answer_from_log(std::string_view question, const std::filesystem::path& log_file,
                       const std::vector<checkpoint::CheckpointData>& checkpoints, std::size_t limit) {
  const Query q = split_terms(question);
  const bool recent = is_recent(question, q);
  // What each part of the log gives.
  struct Part {
    RowHits hits;
    std::uint64_t searched = 0;
    intent_log::RowKeys keys;
  };
  std::vector<Part> parts;
  // Every row is counted, which reads it as far as its timestamp (and, for a
  // question, its intent and file, which tell whether it is a hit); only a
  // row that is a hit the answer can still show is read whole.
  auto take = [&](Part& part, std::string_view line, std::uint64_t position) {
    if (!recent) {
      // Every row is read as far as counting it needs, with its intent and
      // file, which tell whether it is a hit.
      if (!intent_log::read_row_keys(line, part.keys)) return;
      // Counted before the hit tests, so the total covers rows that do not match. Lines that
      // cannot be read as rows have already returned.
      ++part.searched;
      // may_hit is a loose search that discards most misses, and is_hit then applies the exact
      // rule. The full parse below is left to rows that pass both.
      if (!part.hits.may_hit(part.keys) || !part.hits.is_hit(part.keys)) return;
      if (auto row = intent_log::parse_intent_line(line)) part.hits.offer(*row, position);
      return;
    }
    const std::optional<std::uint64_t> stamp = intent_log::row_timestamp(line);
    // A line without a timestamp is not counted as a row.
    if (!stamp) return;
    ++part.searched;
    if (!part.hits.might_keep(*stamp)) return;
    if (auto row = intent_log::parse_intent_line(line)) part.hits.offer(*row, position);
  };
  // Each part from its end: in recent mode the newest rows come first, and
  // the lines before them are only counted.
  intent_query::for_each_line_in_parts(
      log_file,
      [&](std::size_t n) {
        // Sets up one entry per part before lines arrive, because the line callback indexes parts
        // by number.
        parts.clear();
        for (std::size_t i = 0; i < n; ++i) {
          parts.push_back(Part{RowHits(q, recent, limit), 0, {}});
          // Asks for the intent along with the other keys; may_hit and is_hit read it.
          parts.back().keys.with_intent = true;
        }
      },
      [&](std::size_t k, std::string_view line, std::uint64_t position) { take(parts[k], line, position); });
  RowHits hits(q, recent, limit);
  std::uint64_t searched = 0;
  for (Part& part : parts) {
    // With a limit of 5 and four parts, up to 20 hits come in and the best 5 remain. No part can
    // have dropped one of those 5, since it kept its own best 5.
    hits.absorb(std::move(part.hits));
    searched += part.searched;
  }
  return assemble(question, q, recent, hits.take(), searched, checkpoints, limit);
}

Answer ask(const std::filesystem::path& dir, std::string_view question, std::size_t limit) {
  const std::filesystem::path root = store_root(dir);
  return answer_from_log(question, intent_log::log_path(root), checkpoints_at(root), limit);
}

std::vector<checkpoint::CheckpointData> checkpoints_around(const std::filesystem::path& dir) {
  return checkpoints_at(store_root(dir));
}

}  // namespace zelk::ask_local

namespace zelk::ask_local {

namespace {

// Greedy wrap at spaces to lines of at most `width` characters; a word longer
// than a line is broken.
std::vector<std::string> wrap_columns(std::string_view text, std::size_t width) {
  // Lengths are counted in characters, not bytes, so accented text fills a line as far as plain
  // text does. Runs of spaces collapse to one.
  std::vector<std::string> lines;
  std::string cur;
  std::size_t cur_len = 0;
  auto flush = [&] {
    if (!cur.empty()) lines.push_back(std::move(cur));
    cur.clear();
    cur_len = 0;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    std::string_view word = text.substr(start, i - start);
    // Only trailing spaces were left.
    if (word.empty()) break;
    std::vector<std::size_t> cuts;  // byte offsets of every character of the word
    for (std::size_t k = 0; k < word.size(); k = text::utf8_next(word, k)) cuts.push_back(k);
    std::size_t len = cuts.size();
    // The extra 1 is the space: with a width of 10, a line of 4 takes a word of 5 but not one of
    // 6.
    if (cur_len > 0 && cur_len + 1 + len <= width) {
      cur += ' ';
      cur += word;
      cur_len += 1 + len;
      continue;
    }
    flush();
    std::size_t taken = 0;
    // With a width of 3, "abcdefgh" gives the lines "abc" and "def", and "gh" starts the next one.
    // The strict comparison keeps the cut index in range and leaves at least one character over.
    while (len - taken > width) {
      lines.emplace_back(word.substr(cuts[taken], cuts[taken + width] - cuts[taken]));
      taken += width;
    }
    cur = std::string(word.substr(cuts[taken]));
    cur_len = len - taken;
  }
  flush();
  // Blank text still gives one empty line, so the caller prints a line for every hit.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace

// Rounds down and changes unit late, so small numbers of the larger unit are avoided: 5399 seconds
// is "89m ago", 5400 is "1h ago", 172799 is "47h ago" and 172800 is "2d ago". A time in the future
// counts as "just now", which also keeps the unsigned subtraction from wrapping.
std::string age(std::uint64_t when, std::uint64_t now) {
  if (when == 0) return "unknown";
  std::uint64_t s = when > now ? 0 : now - when;
  if (s < 90) return "just now";
  if (s < 5400) return fmt::format("{}m ago", s / 60);
  if (s < 172800) return fmt::format("{}h ago", s / 3600);
  return fmt::format("{}d ago", s / 86400);
}

bool run(const repo::Context& context, std::string_view question, bool json, std::size_t limit, std::ostream& out,
         bool colour) {
  // Returns true when there are no hits, in both output forms; callers must not read true as
  // success.
  Answer a = ask(context.cwd, question, limit);
  if (json) {
    out << json::dump(a.to_json()) << "\n";
    return a.hits.empty();
  }
  const why::Paint p{colour};
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  // A clock before 1970 gives a negative count, which would become a huge number as unsigned, so
  // it is taken as 0.
  const std::uint64_t now = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  out << "\n";
  if (!a.hits.empty()) {
    out << "  " << p.dim("Asked:") << " " << p.italic(text::trim(question)) << "\n";
    out << "  " << p.dim("Searched:") << " " << a.intents_searched << " intents, " << a.checkpoints_searched
        << " checkpoints\n\n";
    for (const Hit& h : a.hits) {
      out << "  " << p.bold_green("[" + std::string(tier_label(h.tier)) + "]") << "  " << p.cyan(h.file ? *h.file : "—")
          << "\n";
      for (const auto& line : wrap_columns(h.what, 76)) out << "      " << line << "\n";
      out << "      " << p.dim(fmt::format("{} · {} · {}", store_label(h.store), h.who, age(h.when, now))) << "\n\n";
    }
  } else {
    out << "  " << a.empty_line() << "\n";
    out << "  "
        << p.dim(a.intents_searched > 0 || a.checkpoints_searched > 0
                     ? "Try the file's path, or a symbol name — those are matched exactly."
                     : "Zelk records a reason when you commit, or when an agent calls log-intent.")
        << "\n\n";
  }
  return a.hits.empty();
}

}  // namespace zelk::ask_local
