/*
 * Implements the atlas command and its optional rewording of summaries by a model. A run finds the
 * work-tree root, builds the atlas there, lets the model replace summaries if asked, writes the
 * JSON and Markdown files, and then prints the story or the JSON. The atlas is one local value
 * changed in place, so refinement has to come before the writes for the files and the printed
 * output to agree. Text leaves only through the two sinks, and the result is an exit status.
 */
#include <git2.h>

#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "code/atlas/atlas.hpp"
#include "zelk/paint.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::atlas {

const std::string_view kPolishSystem =
    "You are writing a plain-English code directory for people who don't read code. For each symbol in the JSON "
    "array, write ONE short sentence (max 18 words) saying what it does for the user in real-world terms — what it "
    "is FOR, not how it works inside. Lead with the meaning. Skip jargon (AST, async, generics, git); if a technical "
    "word is unavoidable, gloss it in plain words. Describe only what the data shows — do not guess at intent the "
    "code doesn't state. Do not restate the name. Return ONLY a JSON object mapping each symbol's \"key\" to its "
    "sentence, with no markdown fences or commentary.";

// Leaves the atlas untouched and returns 0 when there is nothing to send, no provider, a failed
// call or a reply that can't be read as an object of strings.
std::size_t ai_polish(Atlas& atlas, ContentProvider* provider) {
  std::vector<AtlasEntry> batch;
  // Features fill the request first and components take what room is left of 80: with 50 features
  // and 200 components, the first 30 components go along. Atoms are not sent.
  for (const auto* list : {&atlas.features, &atlas.components})
    for (std::size_t i = 0; i < list->size() && batch.size() < 80; ++i) batch.push_back((*list)[i]);
  if (batch.empty() || !provider) return 0;
  Json arr = Json::array();
  for (const AtlasEntry& e : batch) {
    Json o = Json::object();
    o["key"] = e.key;
    o["name"] = e.name;
    o["title"] = e.title;
    o["role"] = e.role;
    o["layer"] = e.layer;
    o["signature"] = e.signature ? Json(*e.signature) : Json(nullptr);
    o["calls"] = e.calls;
    o["calledBy"] = e.callers;
    o["structural"] = e.summary;
    arr.push_back(std::move(o));
  }
  auto reply = provider->generate_content(kPolishSystem, json::dump(arr), 1, 0.3);
  if (!reply) return 0;
  // Cuts from the first brace to the last, so fences or chatter around the object do no harm: in
  // `Here: {"a":"b"} ok` open is 6 and close is 14, giving the nine characters of the object.
  const std::size_t open = reply->find('{');
  if (open == std::string::npos) return 0;
  const std::size_t close = reply->rfind('}');
  if (close == std::string::npos || close < open) return 0;
  auto parsed = json::parse(std::string_view(*reply).substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return 0;
  // All sentences are gathered before any is applied, so one value that isn't a string rejects the
  // whole reply with no summary half replaced.
  std::unordered_map<std::string, std::string> sentences;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (!it.value().is_string()) return 0;
    sentences[it.key()] = it.value().get<std::string>();
  }
  std::size_t replaced = 0;
  // Matching is by key over all three lists, so entries beyond the batch, atoms included, take a
  // sentence if the reply holds their key. Unknown keys are ignored, and a blank sentence keeps
  // the old summary.
  for (auto* list : {&atlas.features, &atlas.components, &atlas.atoms})
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto it = sentences.find((*list)[i].key);
      if (it == sentences.end()) continue;
      const std::string_view s = text::trim(it->second);
      if (s.empty()) continue;
      list->set_summary(i, std::string(s), "ai");
      ++replaced;
    }
  // One replacement is enough to mark the whole atlas; each entry's own summarySource still tells
  // which summaries changed.
  if (replaced > 0) atlas.summarySource = "ai";
  return replaced;
}

namespace {


// The work tree of the repository around `cwd`, else `cwd` itself.
stdfs::path root_of(const stdfs::path& cwd) {
  git::init();
  git::Repository repo;
  // With flags 0 libgit2 also searches the parent directories, so the command works from a
  // subdirectory. A bare repository has no work directory and falls through to cwd.
  if (git_repository_open_ext(git::out_ptr(repo), cwd.c_str(), 0, nullptr) == 0)
    if (const char* workdir = git_repository_workdir(repo.get())) {
      stdfs::path p(workdir);
      // libgit2 ends the path with a slash, which leaves an empty filename: "/a/b/" becomes
      // "/a/b".
      if (!p.has_filename()) p = p.parent_path();
      return p;
    }
  return cwd;
}

}  // namespace

int run(const stdfs::path& cwd, const RunOptions& o, const AtlasEnv& env, ContentProvider* provider, const Sinks& sinks) {
  const term::Paint out_style{o.colour_out};
  const term::Paint err_style{o.colour_err};
  const std::string a_out = out_style.wrap("1;36", "atlas");
  const stdfs::path root = root_of(cwd);
  if (!o.json) sinks.out(fmt::format("{} scanning the codebase…\n", a_out));
  Atlas atlas = build_atlas(root, env);
  // Returns before anything is written, so atlas files from an earlier run stay as they are.
  if (atlas.counts.total == 0) {
    sinks.out(fmt::format("{} no symbols found yet.\n  Make a checkpoint (edit + commit, or `zelk status`) or ensure "
                          "source files exist, then re-run `zelk atlas`.\n",
                          out_style.wrap("1;33", "atlas:")));
    return 0;
  }
  if (o.ai) {
    if (!o.json) sinks.out(fmt::format("{} polishing summaries with AI…\n", a_out));
    const std::size_t n = ai_polish(atlas, provider);
    if (!o.json) {
      if (n > 0)
        sinks.out(fmt::format("  {} {} summaries refined\n", out_style.wrap("32", "✓"), n));
      else
        sinks.out(fmt::format("  {} no AI provider configured — keeping structural summaries (set one via `zelk "
                              "config`)\n",
                              out_style.wrap("2", "·")));
    }
  }
  const std::string b_err = err_style.wrap("1;31", "atlas:");
  const repo::Layout layout(root);
  if (auto made = fs::create_directories(layout.dir()); !made) {
    sinks.err(fmt::format("{} could not create .zelk/: {}\n", b_err, made.error().message));
    return 1;
  }
  const stdfs::path json_path = layout.atlas_json();
  const stdfs::path md_path = layout.atlas_md();
  // Both are made again from the tree by the next run, and atlas.json of a
  // large tree takes tens of MiB, which a flush to disk would hold the
  // command on for a tenth of a second: a crash may lose the latest copy,
  // and the rename still never leaves a torn one.
  fs::WriteOptions made_again;
  made_again.durable = false;
  if (auto w = fs::write_pieces(
          json_path, [&](const fs::PieceWriter& put) { return write_atlas_json(atlas, true, put); }, made_again);
      !w) {
    sinks.err(fmt::format("{} could not write atlas.json: {}\n", b_err, w.error().message));
    return 1;
  }
  // A failure here returns 1 with the new atlas.json already in place.
  if (auto w = fs::write_bytes(md_path, render_markdown(atlas, o.full), made_again); !w) {
    sinks.err(fmt::format("{} could not write atlas.md: {}\n", b_err, w.error().message));
    return 1;
  }
  if (!o.json) {
    sinks.out(render_story(atlas, o.colour_out));
    sinks.out(fmt::format("\n{}  {}\n{}  {}\n", out_style.wrap("2", "registry →"),
                          out_style.wrap("2", worktree_scan::rel_path(root, json_path)), out_style.wrap("2", "directory →"),
                          out_style.wrap("2", worktree_scan::rel_path(root, md_path))));
  } else {
    // The file gets the indented form and the output the compact one; returning true for each
    // piece keeps the writer going to the end.
    write_atlas_json(atlas, false, [&](std::string_view piece) {
      sinks.out(piece);
      return true;
    });
    sinks.out("\n");
  }
  return 0;
}

}  // namespace zelk::atlas
