// The dashboard's user interface, compiled in the browser by the inlined
// Babel. Repository text (intents, plan lines, node names) is only ever
// rendered as React text, never as markup. Only GET requests are made.

const { useState, useEffect } = React;

// A Lucide icon by name: the name as given first, then in kebab-case.
function toKebab(name) {
  return name.replace(/([a-z0-9])([A-Z])/g, "$1-$2").toLowerCase();
}

function Icon({ name, size, className }) {
  const set = window.LUCIDE_ICONS || {};
  const node = set[name] || set[toKebab(name)];
  if (!node) return null;
  return (
    <svg xmlns="http://www.w3.org/2000/svg" width={size || 24} height={size || 24} viewBox="0 0 24 24" fill="none"
      stroke="currentColor" strokeWidth="2.5" strokeLinecap="square" strokeLinejoin="miter"
      className={className} data-icon={name}>
      {node.map(([tag, attrs], i) => React.createElement(tag, Object.assign({ key: i }, attrs)))}
    </svg>
  );
}

const VIEWS = [
  ["plan", "ListChecks", "Active Plan"],
  ["feed", "Activity", "Semantic Feed"],
  ["metrics", "BarChart2", "Dev Metrics"],
  ["gatekeeper", "ShieldCheck", "Gatekeeper"],
  ["graph", "Network", "Merkle Graph"],
  ["settings", "Settings", "Config"],
];

const label = "uppercase tracking-[0.2em] text-[11px] text-neutral-500";
const card = "border-2 border-neutral-800 hover:border-neutral-600 transition-colors p-5";
const stripBold = (s) => s.split("**").join("");

function startsWithHidden(intent) {
  const s = String(intent || "");
  return s.startsWith("Automatically tracked") || s.startsWith("No semantic logic changes");
}

// One plan line, by the first rule that fits.
function PlanLine({ line }) {
  const t = line.trim();
  if (t.startsWith("#")) {
    let level = 0;
    while (line[level] === "#") level++;
    const text = stripBold(line.slice(level).replace(/^\s+/, ""));
    return level <= 2 ? (
      <h1 className="text-2xl font-extrabold tracking-wide mt-6 mb-2">{text}</h1>
    ) : (
      <h3 className="text-sm font-bold tracking-widest text-neutral-300 mt-4 mb-1">{text}</h3>
    );
  }
  if (t.startsWith("- [x]") || t.startsWith("- [X]")) {
    return (
      <div data-kind="done" className="flex items-center gap-3 py-1 text-green-500 line-through">
        <Icon name="CheckSquare" size={16} className="shrink-0" />
        <span>{stripBold(t.slice(5)).trim()}</span>
      </div>
    );
  }
  if (t.startsWith("- [ ]")) {
    return (
      <div data-kind="open" className="flex items-center gap-3 py-1 text-neutral-200">
        <Icon name="Square" size={16} className="shrink-0" />
        <span>{stripBold(t.slice(5)).trim()}</span>
      </div>
    );
  }
  if (t.startsWith("- ")) {
    return (
      <div data-kind="bullet" className="flex items-center gap-3 py-1 pl-1 text-neutral-300">
        <span className="w-2 h-2 bg-neutral-500 shrink-0" />
        <span>{stripBold(t.slice(2)).trim()}</span>
      </div>
    );
  }
  if (t === "") return null;
  return <p className="text-neutral-400 py-1">{stripBold(line)}</p>;
}

function PlanView({ plan }) {
  if (!plan) {
    return (
      <div className="border-2 border-dashed border-neutral-700 p-16 flex flex-col items-center gap-4 text-center">
        <Icon name="Compass" size={48} className="text-neutral-600" />
        <h2 className="text-xl font-bold uppercase tracking-widest">No Active Milestone Found</h2>
        <p className="text-neutral-500 text-sm">Run `zelk plan "My Feature"` in the terminal to generate an orchestration plan.</p>
      </div>
    );
  }
  return (
    <div id="plan" className={card}>
      <div className="border-b-2 border-neutral-800 pb-4 mb-4">
        <h2 className="text-xl font-extrabold uppercase tracking-widest">Active Orchestration Plan</h2>
        <div className={label}>VUV Engine Coordinates</div>
      </div>
      {plan.split("\n").map((line, i) => <PlanLine key={i} line={line} />)}
    </div>
  );
}

function agentIcon(id) {
  const a = id.toLowerCase();
  if (a.includes("cursor")) return "Box";
  if (a.includes("daemon")) return "Activity";
  if (a.includes("aider")) return "Bot";
  if (a.includes("mcp")) return "Cpu";
  return "User";
}

function FeedView({ checkpoints, loading }) {
  if (checkpoints.length === 0 && !loading) {
    return (
      <div className="border-2 border-dashed border-neutral-700 p-16 flex flex-col items-center gap-4">
        <Icon name="Inbox" size={48} className="text-neutral-600" />
        <div className="uppercase tracking-widest text-neutral-400">No semantic checkpoints found</div>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-4">
      {checkpoints.map((c, i) => {
        const agent = c.agent_id || "Unknown";
        const nodes = Array.isArray(c.ast_nodes) ? c.ast_nodes.length : 0;
        return (
          <div key={String(c.id) + i} className={card + " checkpoint"}>
            <div className="flex justify-between items-center gap-4">
              <div className="flex items-center gap-3 font-bold">
                <Icon name={agentIcon(agent)} size={18} />
                <span className="agent">{agent.toUpperCase()}</span>
              </div>
              <span className="text-neutral-500 text-xs">{new Date(Number(c.timestamp)).toLocaleString()}</span>
            </div>
            <div className={label + " mt-2"}>{"SEQ_ID: " + String(c.id || "").slice(0, 12)}</div>
            <p className="intent text-lg mt-3">{"\"" + (c.intent || "") + "\""}</p>
            {nodes > 0 ? (
              <div className="mt-4 border-2 border-neutral-800 p-4 flex justify-between items-center gap-4">
                <div>
                  <div className={label}>Architectural Impact</div>
                  <div className="impact text-sm mt-1">{"Mathematically verified " + nodes + " logic nodes across the codebase."}</div>
                </div>
                <div className="text-right">
                  <div className={label}>Gatekeeper Status</div>
                  <span className="inline-block mt-1 border-2 border-green-500 text-green-500 px-2 text-xs uppercase">Verified</span>
                </div>
              </div>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

function MetricsView({ metrics }) {
  if (!metrics) return null;
  const top = Array.isArray(metrics.top_churned_nodes) ? metrics.top_churned_nodes.filter(Array.isArray) : [];
  const first = top[0];
  return (
    <div id="metrics" className="flex flex-col gap-6">
      <div>
        <h2 className="text-2xl font-extrabold uppercase tracking-widest">Dev Metrics &amp; Insights</h2>
        <div className={label}>Logic Node Churn Analysis</div>
      </div>
      <div className="grid grid-cols-2 gap-4">
        <div className={card}>
          <div className={label}>Total Checkpoints Tracked</div>
          <div id="total-checkpoints" className="text-5xl font-extrabold mt-2">{String(metrics.total_checkpoints == null ? 0 : metrics.total_checkpoints)}</div>
        </div>
        <div className={card}>
          <div className={label}>Most Churned Logic Node</div>
          <div id="most-churned" className="text-xl font-bold mt-2 break-all">{first ? String(first[0]) : "N/A"}</div>
          <div className="text-neutral-500 text-xs mt-1">{(first ? first[1] : 0) + " modifications detected"}</div>
        </div>
      </div>
      <div className={card}>
        <div className={label + " mb-3"}>Top 10 AI-Modified Functions/Classes</div>
        {top.map((pair, i) => (
          <div key={i} className="churn flex justify-between gap-4 py-2 border-b border-neutral-900">
            <span>{(i + 1) + ". " + pair[0]}</span>
            <span className="text-neutral-500">{pair[1] + " edits"}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

function GatekeeperView() {
  const cards = [
    ["Logic Verification", "MATHEMATICAL", "Intent Alignment Active"],
    ["Secret Sentinel", "BLOCKING", "High-Entropy Detection"],
    ["Bypass Prevention", "IMMUTABLE", "Git Hook Enforcement"],
  ];
  return (
    <div className="flex flex-col gap-6">
      <div className={card + " flex justify-between gap-6"}>
        <div>
          <h2 className="text-xl font-extrabold uppercase tracking-widest">Gatekeeper Security</h2>
          <p className="text-neutral-400 text-sm mt-2">Zelk's Gatekeeper enforces semantic integrity. It blocks commits where code modifications do not align with natural language intent or contain unverified secrets.</p>
        </div>
        <span className="self-start border-2 border-green-500 text-green-500 px-2 text-xs">STRICT_ON</span>
      </div>
      <div className="grid grid-cols-3 gap-4">
        {cards.map(([a, b, c]) => (
          <div key={a} className={card}>
            <div className={label}>{a}</div>
            <div className="text-lg font-extrabold mt-2">{b}</div>
            <div className="text-neutral-500 text-xs mt-1">{c}</div>
          </div>
        ))}
      </div>
      <div className={card}>
        <div className={label + " mb-3"}>Protected Components</div>
        {["VUVEngine", "SemanticParser", "ZelkRouter", "CheckpointStore", "ConfigDerudur"].map((n) => (
          <div key={n} className="flex items-center gap-3 py-1">
            <Icon name="Lock" size={14} className="text-neutral-500" />
            <span>{n}</span>
          </div>
        ))}
      </div>
      <div className={card}>
        <div className={label + " mb-3"}>Gatekeeper Controls</div>
        <div className="grid grid-cols-2 gap-4">
          <div>
            <div className={label}>Emergency Override</div>
            <button className="mt-2 border-2 border-red-600 text-red-500 px-3 py-2 text-xs">DISABLE_GATEKEEPER (DANGEROUS)</button>
          </div>
          <div>
            <div className={label}>Audit Log</div>
            <button className="mt-2 border-2 border-neutral-700 px-3 py-2 text-xs">EXPORT_AUDIT_DATA</button>
          </div>
        </div>
      </div>
    </div>
  );
}

function GraphView() {
  return (
    <div className="border-2 border-neutral-800 p-16 flex flex-col items-center gap-4 text-center">
      <Icon name="Network" size={48} className="text-neutral-500" />
      <h2 className="text-xl font-extrabold uppercase tracking-widest">Semantic Merkle Graph</h2>
      <p className="text-neutral-400 text-sm">The Merkle Graph tracks every logic dependency. High-fidelity visualization requires local Graphviz processing.</p>
      <button className="border-2 border-white bg-white text-black px-4 py-2 font-bold text-xs">GENERATE_DOT_GRAPH</button>
      <p className="text-neutral-600 text-xs">Run 'zelk map' in terminal for raw output</p>
    </div>
  );
}

function Switch() {
  return (
    <span className="w-10 h-5 bg-white flex items-center justify-end p-0.5">
      <span className="w-4 h-4 bg-black" />
    </span>
  );
}

function SettingsView() {
  const rows = [
    ["Strict Mode", "Block commits on intent mismatch"],
    ["Neural Indexing", "Generate Gemini embeddings for nodes"],
  ];
  return (
    <div className="flex flex-col gap-6">
      <h2 className="text-2xl font-extrabold uppercase tracking-widest">Configuration</h2>
      <div className={card}>
        <div className={label + " mb-3"}>Zelk Behavior</div>
        {rows.map(([a, b]) => (
          <div key={a} className="flex justify-between items-center py-3 border-b border-neutral-900">
            <div>
              <div className="font-bold">{a}</div>
              <div className="text-neutral-500 text-xs">{b}</div>
            </div>
            <Switch />
          </div>
        ))}
      </div>
      <div className={card}>
        <div className={label + " mb-3"}>Environment Variables</div>
        <div className="grid grid-cols-2 gap-4">
          <div className="border-2 border-neutral-800 p-3">
            <div className={label}>Zelk_Root</div>
            <div className="text-sm mt-1">/Users/dev/Documents/New Git</div>
          </div>
          <div className="border-2 border-neutral-800 p-3">
            <div className={label}>Daemon_Port</div>
            <div className="text-sm mt-1">8090</div>
          </div>
        </div>
      </div>
    </div>
  );
}

function App() {
  const [checkpoints, setCheckpoints] = useState([]);
  const [plan, setPlan] = useState(null);
  const [metrics, setMetrics] = useState(null);
  const [view, setView] = useState("plan");
  const [loading, setLoading] = useState(false);

  // The three reads run one after the other; a failure ends the sequence
  // and what was kept so far stays.
  function fetchData() {
    setLoading(true);
    return fetch("/api/checkpoints")
      .then((r) => {
        if (!r.ok) return null;
        return r.json().then((list) => {
          const kept = list.filter((c) => !startsWithHidden(c.intent));
          kept.sort((a, b) => Number(b.timestamp) - Number(a.timestamp));
          setCheckpoints(kept);
        });
      })
      .then(() => fetch("/api/plan"))
      .then((r) => {
        if (!r.ok) return null;
        return r.json().then((p) => {
          if (p.status === "ok") setPlan(p.active_plan.content);
        });
      })
      .then(() => fetch("/api/metrics"))
      .then((r) => {
        if (!r.ok) return null;
        return r.json().then((m) => setMetrics(m));
      })
      .catch((e) => console.error("Zelk Daemon offline", e))
      .then(() => setLoading(false));
  }

  useEffect(() => {
    fetchData();
  }, []);

  let body = null;
  if (view === "plan") body = <PlanView plan={plan} />;
  else if (view === "feed") body = <FeedView checkpoints={checkpoints} loading={loading} />;
  else if (view === "metrics") body = <MetricsView metrics={metrics} />;
  else if (view === "gatekeeper") body = <GatekeeperView />;
  else if (view === "graph") body = <GraphView />;
  else if (view === "settings") body = <SettingsView />;

  return (
    <div className="flex h-full bg-black text-white">
      <aside className="w-72 shrink-0 border-r-2 border-neutral-800 flex flex-col p-6 gap-8">
        <div>
          <div className="flex items-center gap-3">
            <div className="w-10 h-10 bg-white text-black flex items-center justify-center">
              <Icon name="Zap" size={22} />
            </div>
            <span className="text-2xl font-extrabold italic tracking-wider">ZELK</span>
          </div>
          <div className={label + " mt-2"}>Semantic Controller</div>
        </div>
        <nav className="flex flex-col gap-1">
          {VIEWS.map(([id, icon, text]) => (
            <button key={id} id={"nav-" + id} onClick={() => setView(id)}
              className={"flex items-center gap-3 px-4 py-3 border-2 text-xs uppercase tracking-widest text-left " +
                (view === id ? "bg-white text-black border-white" : "border-transparent hover:border-neutral-700")}>
              <Icon name={icon} size={16} />
              <span>{text}</span>
            </button>
          ))}
        </nav>
        <div className="mt-auto flex flex-col gap-3">
          <div className="border-2 border-neutral-800 p-3">
            <div className={label}>System Version</div>
            <div className="text-sm font-bold mt-1">ZELK_OS v0.2.4</div>
          </div>
          <button id="sync" onClick={fetchData}
            className="border-2 border-neutral-700 hover:border-white px-4 py-3 text-xs font-bold tracking-widest">
            SYNC_SYSTEM
          </button>
        </div>
      </aside>
      <main className="flex-1 flex flex-col min-w-0">
        <header className="flex items-center gap-6 border-b-2 border-neutral-800 px-8 py-4 text-xs tracking-widest">
          <span className="flex items-center gap-2">
            <span className="w-2.5 h-2.5 bg-green-500 animate-pulse" />
            DAEMON_ONLINE
          </span>
          <span>
            STRICT_MODE: <span className="text-red-500">BLOCKING</span>
          </span>
          <span className="ml-auto text-neutral-500">Local_Node: 127.0.0.1:8090</span>
        </header>
        <div className="flex-1 overflow-auto p-8">
          <div id="view" className="max-w-5xl mx-auto">{body}</div>
        </div>
      </main>
    </div>
  );
}

ReactDOM.createRoot(document.getElementById("root")).render(<App />);
