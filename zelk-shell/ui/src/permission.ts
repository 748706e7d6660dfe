// The card that asks the user about one tool call of an agent: the tool, its
// input, and the three answers. Prompts come as "permission:prompt" events
// and leave by "permission_respond" or "permission:closed".

import type { Bridge } from "./bridge";

export interface PendingPrompt {
  prompt_id: string;
  channel: string;
  tool_name: string;
  input: unknown;
  ts: number;
}

export type Decision = "allow" | "allow_always" | "deny";

function isPrompt(value: unknown): value is PendingPrompt {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.prompt_id === "string" && typeof v.tool_name === "string";
}

export class PermissionCards {
  readonly list: HTMLElement;
  private readonly cards = new Map<string, HTMLElement>();
  private readonly stops: Array<() => void> = [];

  constructor(
    root: HTMLElement,
    private readonly bridge: Bridge,
  ) {
    const doc = root.ownerDocument;
    this.list = doc.createElement("section");
    this.list.id = "permissions";
    root.append(this.list);
    this.stops.push(bridge.listen("permission:prompt", (_e, payload) => this.add(payload)));
    this.stops.push(
      bridge.listen("permission:closed", (_e, payload) => {
        const id = (payload as { prompt_id?: unknown } | null)?.prompt_id;
        if (typeof id === "string") this.remove(id);
      }),
    );
  }

  add(payload: unknown): void {
    if (!isPrompt(payload) || this.cards.has(payload.prompt_id)) return;
    const doc = this.list.ownerDocument;
    const card = doc.createElement("article");
    card.className = "card";
    card.dataset.promptId = payload.prompt_id;
    const title = doc.createElement("h4");
    title.textContent = `Allow ${payload.tool_name}?`;
    const input = doc.createElement("pre");
    input.textContent = JSON.stringify(payload.input, null, 2) ?? "";
    const status = doc.createElement("p");
    status.className = "status";
    card.append(title, input);
    for (const [decision, label] of [
      ["allow", "Allow"],
      ["allow_always", "Always allow"],
      ["deny", "Deny"],
    ] as const) {
      const b = doc.createElement("button");
      b.type = "button";
      b.textContent = label;
      b.dataset.decision = decision;
      b.addEventListener("click", () => void this.respond(payload.prompt_id, decision, card, status));
      card.append(b);
    }
    card.append(status);
    this.cards.set(payload.prompt_id, card);
    this.list.append(card);
  }

  remove(id: string): void {
    this.cards.get(id)?.remove();
    this.cards.delete(id);
  }

  dispose(): void {
    for (const stop of this.stops) stop();
  }

  private async respond(id: string, decision: Decision, card: HTMLElement, status: HTMLElement): Promise<void> {
    for (const b of Array.from(card.querySelectorAll("button"))) b.disabled = true;
    try {
      await this.bridge.invoke("permission_respond", { promptId: id, decision });
      this.remove(id);
    } catch (e) {
      status.textContent = typeof e === "string" ? e : JSON.stringify(e);
      status.className = "status error";
      for (const b of Array.from(card.querySelectorAll("button"))) b.disabled = false;
    }
  }
}
