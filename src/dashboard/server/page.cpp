// The dashboard's one page: plain HTML, CSS and script, nothing loaded from
// elsewhere. Repository text is only ever put into the page as text nodes.

#include "dashboard/server/server.hpp"

namespace zelk::server {

// Builds the dashboard page from one raw string literal, kept in a function-local static so it is
// made once, on the first call. In the browser the script works on a single `state` object:
// `fetchData` fills it from /api/checkpoints, /api/plan and /api/metrics, one after the other, and
// `draw` rebuilds the navigation and the view from it. `draw` calls `render[state.view]()`, so an
// id added to `views` needs a function of the same name in `render`. Text has to go in through
// `el`, which makes a text node of each child that is not already a Node.
const std::string& page() {
  static const std::string html = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zelk | Team Dashboard</title>
<style>
*{box-sizing:border-box;border-radius:0}
html,body{margin:0;height:100%}
body{background:#000;color:#fff;font-family:"JetBrains Mono",ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;overflow:hidden;display:flex}
::-webkit-scrollbar{width:6px;height:6px}::-webkit-scrollbar-thumb{background:#333}::-webkit-scrollbar-track{background:#000}
.label{text-transform:uppercase;letter-spacing:.2em;font-size:11px;color:#888}
aside{width:18rem;border-right:2px solid #222;display:flex;flex-direction:column;padding:1.5rem;gap:1.5rem}
.brand{display:flex;align-items:center;gap:.75rem}
.logo{width:2.5rem;height:2.5rem;background:#fff;color:#000;display:flex;align-items:center;justify-content:center;font-weight:800}
.brand b{font-size:1.5rem;font-weight:800;font-style:italic;letter-spacing:.05em}
nav{display:flex;flex-direction:column;gap:.25rem}
button{font:inherit;color:inherit;background:transparent;border:2px solid #222;padding:.6rem .8rem;text-align:left;cursor:pointer;text-transform:uppercase;letter-spacing:.1em;font-size:12px}
button:hover{border-color:#666}
button.on{background:#fff;color:#000;border-color:#fff}
.card{border:2px solid #222;padding:1rem}
.card:hover{border-color:#444}
.grow{flex:1}
main{flex:1;display:flex;flex-direction:column;min-width:0}
header{display:flex;gap:1.5rem;align-items:center;border-bottom:2px solid #222;padding:.8rem 1.5rem;font-size:12px;letter-spacing:.1em}
.pulse{width:.6rem;height:.6rem;background:#22c55e;display:inline-block;margin-right:.5rem;animation:p 1.5s infinite}
@keyframes p{50%{opacity:.3}}
.red{color:#ef4444}.green{color:#22c55e}
#view{flex:1;overflow:auto;padding:2rem}
.wrap{max-width:64rem;margin:0 auto;display:flex;flex-direction:column;gap:1rem}
.empty{border:2px dashed #333;padding:3rem;text-align:center;color:#aaa}
h1,h2,h3{margin:.6rem 0}
h1.big{font-size:1.6rem}h3.small{font-size:1rem;color:#ddd}
.item{display:flex;gap:.6rem;align-items:baseline;padding:.2rem 0}
.done{color:#22c55e;text-decoration:line-through}
.row{display:flex;justify-content:space-between;gap:1rem;padding:.4rem 0;border-bottom:1px solid #222}
.badge{border:2px solid #22c55e;color:#22c55e;padding:.1rem .5rem;font-size:11px;text-transform:uppercase}
.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:1rem}
.big-number{font-size:2.5rem;font-weight:800}
</style>
</head>
<body>
<aside>
  <div>
    <div class="brand"><div class="logo">&#9889;</div><b>ZELK</b></div>
    <div class="label" style="margin-top:.4rem">Semantic Controller</div>
  </div>
  <nav id="nav"></nav>
  <div class="grow"></div>
  <div class="card"><div class="label">System Version</div><div>ZELK_OS v0.2.4</div></div>
  <button id="sync">SYNC_SYSTEM</button>
</aside>
<main>
  <header>
    <span><span class="pulse"></span>DAEMON_ONLINE</span>
    <span>STRICT_MODE: <span class="red">BLOCKING</span></span>
    <span class="grow"></span>
    <span>Local_Node: 127.0.0.1:8090</span>
  </header>
  <div id="view"></div>
</main>
<script>
"use strict";
const views = [
  ["plan", "\u2630", "Active Plan"], ["feed", "\u223F", "Semantic Feed"], ["metrics", "\u2587", "Dev Metrics"],
  ["gatekeeper", "\u26E8", "Gatekeeper"], ["graph", "\u2B21", "Merkle Graph"], ["settings", "\u2699", "Config"]];
const state = { checkpoints: [], plan: null, metrics: null, view: "plan", loading: false };

function el(tag, attrs, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v; else if (k === "onclick") e.onclick = v; else e.setAttribute(k, v);
  }
  for (const k of kids) if (k !== null && k !== undefined) e.append(k instanceof Node ? k : document.createTextNode(String(k)));
  return e;
}
const strip = s => s.split("**").join("");

function planLines(text) {
  const out = [];
  for (const line of text.split(/\r?\n/)) {
    const t = line.trim();
    if (t.startsWith("#")) {
      let level = 0;
      while (line[level] === "#") level++;
      const words = strip(line.slice(level).replace(/^[ \t]+/, ""));
      out.push(level <= 2 ? el("h1", { class: "big" }, words) : el("h3", { class: "small" }, words));
    } else if (t.startsWith("- [x]") || t.startsWith("- [X]")) {
      out.push(el("div", { class: "item done", "data-kind": "done" }, "\u2611 ", strip(t.slice(5)).trim()));
    } else if (t.startsWith("- [ ]")) {
      out.push(el("div", { class: "item", "data-kind": "open" }, "\u2610 ", strip(t.slice(5)).trim()));
    } else if (t.startsWith("- ")) {
      out.push(el("div", { class: "item", "data-kind": "bullet" }, "\u2022 ", strip(t.slice(2)).trim()));
    } else if (t !== "") {
      out.push(el("p", {}, strip(line)));
    }
  }
  return out;
}

function agentIcon(id) {
  const a = id.toLowerCase();
  if (a.includes("cursor")) return "\u25A3";
  if (a.includes("daemon")) return "\u223F";
  if (a.includes("aider")) return "\u2699";
  if (a.includes("mcp")) return "\u25A6";
  return "\u263A";
}

const render = {
  plan() {
    if (!state.plan) return [el("div", { class: "empty" }, el("div", {}, "\u2316"), el("h2", {}, "No Active Milestone Found"),
      el("div", {}, "Run `zelk plan \"My Feature\"` in the terminal to generate an orchestration plan."))];
    return [el("div", { class: "card", id: "plan" }, el("div", { class: "label" }, "Active Orchestration Plan"),
      el("div", { class: "label" }, "VUV Engine Coordinates"), ...planLines(state.plan))];
  },
  feed() {
    if (state.checkpoints.length === 0 && !state.loading)
      return [el("div", { class: "empty" }, el("div", {}, "\u2709"), "No semantic checkpoints found")];
    return state.checkpoints.map(c => {
      const agent = (c.agent_id || "Unknown");
      const nodes = Array.isArray(c.ast_nodes) ? c.ast_nodes.length : 0;
      return el("div", { class: "card checkpoint" },
        el("div", { class: "row" }, el("b", {}, agentIcon(agent) + " " + agent.toUpperCase()),
          el("span", {}, new Date(Number(c.timestamp)).toLocaleString())),
        el("div", { class: "label" }, "SEQ_ID: " + String(c.id || "").slice(0, 12)),
        el("p", { class: "intent" }, "\"" + (c.intent || "") + "\""),
        nodes > 0 ? el("div", { class: "row" },
          el("div", {}, el("div", { class: "label" }, "Architectural Impact"),
            "Mathematically verified " + nodes + " logic nodes across the codebase."),
          el("div", {}, el("div", { class: "label" }, "Gatekeeper Status"), el("span", { class: "badge" }, "Verified"))) : null);
    });
  },
  metrics() {
    const m = state.metrics;
    if (!m) return [];
    const top = Array.isArray(m.top_churned_nodes) ? m.top_churned_nodes : [];
    if (m.error && top.length === 0) return [el("div", { class: "empty", id: "metrics" }, String(m.error))];
    const first = top[0] || ["N/A", 0];
    return [el("div", { id: "metrics", class: "wrap" },
      el("h2", {}, "Dev Metrics & Insights"), el("div", { class: "label" }, "Logic Node Churn Analysis"),
      el("div", { class: "grid" },
        el("div", { class: "card" }, el("div", { class: "label" }, "Total Checkpoints Tracked"),
          el("div", { class: "big-number", id: "total-checkpoints" }, String(m.total_checkpoints ?? 0))),
        el("div", { class: "card" }, el("div", { class: "label" }, "Most Churned Logic Node"), el("div", {}, String(first[0])),
          el("div", { class: "label" }, String(first[1]) + " modifications detected"))),
      el("div", { class: "card" }, el("div", { class: "label" }, "Top 10 AI-Modified Functions/Classes"),
        ...top.map((p, i) => el("div", { class: "row churn" }, el("span", {}, (i + 1) + ". " + p[0]), el("span", {}, p[1] + " edits")))))];
  },
  gatekeeper() {
    const card = (a, b, c) => el("div", { class: "card" }, el("div", { class: "label" }, a), el("h3", {}, b), el("div", {}, c));
    return [el("div", { class: "card" }, el("h2", {}, "Gatekeeper Security ", el("span", { class: "badge" }, "STRICT_ON")),
        el("p", {}, "Zelk's Gatekeeper enforces semantic integrity. It blocks commits where code modifications do not align with natural language intent or contain unverified secrets.")),
      el("div", { class: "grid" }, card("Logic Verification", "MATHEMATICAL", "Intent Alignment Active"),
        card("Secret Sentinel", "BLOCKING", "High-Entropy Detection"), card("Bypass Prevention", "IMMUTABLE", "Git Hook Enforcement")),
      el("div", { class: "card" }, el("div", { class: "label" }, "Protected Components"),
        ...["VUVEngine", "SemanticParser", "ZelkRouter", "CheckpointStore", "ConfigDerudur"].map(n => el("div", { class: "item" }, "\u{1F512} " + n))),
      el("div", { class: "card" }, el("div", { class: "label" }, "Gatekeeper Controls"),
        el("div", { class: "label" }, "Emergency Override"), el("button", {}, "DISABLE_GATEKEEPER (DANGEROUS)"),
        el("div", { class: "label" }, "Audit Log"), el("button", {}, "EXPORT_AUDIT_DATA"))];
  },
  graph() {
    return [el("div", { class: "empty" }, el("div", {}, "\u2B21"), el("h2", {}, "Semantic Merkle Graph"),
      el("p", {}, "The Merkle Graph tracks every logic dependency. High-fidelity visualization requires local Graphviz processing."),
      el("button", {}, "GENERATE_DOT_GRAPH"), el("p", {}, "Run 'zelk map' in terminal for raw output"))];
  },
  settings() {
    const row = (a, b) => el("div", { class: "row" }, el("div", {}, el("b", {}, a), el("div", { class: "label" }, b)), el("span", { class: "badge" }, "ON"));
    return [el("h2", {}, "Configuration"), el("div", { class: "card" }, el("div", { class: "label" }, "Zelk Behavior"),
        row("Strict Mode", "Block commits on intent mismatch"), row("Neural Indexing", "Generate Gemini embeddings for nodes")),
      el("div", { class: "card" }, el("div", { class: "label" }, "Environment Variables"),
        el("div", { class: "row" }, el("span", {}, "Zelk_Root"), el("span", {}, "/Users/dev/Documents/New Git")),
        el("div", { class: "row" }, el("span", {}, "Daemon_Port"), el("span", {}, "8090")))];
  },
};

function draw() {
  const nav = document.getElementById("nav");
  nav.replaceChildren(...views.map(([id, icon, label]) => el("button", {
    class: state.view === id ? "on" : "", id: "nav-" + id, onclick: () => { state.view = id; draw(); } }, icon + "  " + label)));
  document.getElementById("view").replaceChildren(el("div", { class: "wrap" }, ...render[state.view]()));
}

async function fetchData() {
  state.loading = true;
  draw();
  try {
    const c = await fetch("/api/checkpoints");
    if (c.ok) {
      const list = await c.json();
      state.checkpoints = list
        .filter(x => !String(x.intent || "").startsWith("Automatically tracked") && !String(x.intent || "").startsWith("No semantic logic changes"))
        .sort((a, b) => Number(b.timestamp) - Number(a.timestamp));
    }
    const p = await fetch("/api/plan");
    if (p.ok) { const plan = await p.json(); if (plan.status === "ok") state.plan = plan.active_plan.content; }
    const m = await fetch("/api/metrics");
    if (m.ok) state.metrics = await m.json();
  } catch (e) {
    console.error("Zelk Daemon offline", e);
  }
  state.loading = false;
  draw();
}

document.getElementById("sync").onclick = fetchData;
draw();
fetchData();
</script>
</body>
</html>
)PAGE";
  return html;
}

}  // namespace zelk::server
