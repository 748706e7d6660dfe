// A console over the bridge: invoke any command by name with JSON arguments
// and see its reply or its error, and every event the program sends. Text
// from outside (replies, errors, event payloads) is only ever shown as text.

import type { Bridge } from "./bridge";

export interface ConsoleOptions {
  // Each line shown also goes here (the program's log in the desktop build).
  log?: (line: string) => void;
}

function show(value: unknown): string {
  if (typeof value === "string") return JSON.stringify(value);
  try {
    return JSON.stringify(value) ?? "undefined";
  } catch {
    return String(value);
  }
}

export class CommandConsole {
  readonly form: HTMLFormElement;
  readonly name: HTMLInputElement;
  readonly args: HTMLTextAreaElement;
  readonly replies: HTMLOListElement;
  readonly events: HTMLOListElement;
  private readonly stop: () => void;

  constructor(
    root: HTMLElement,
    private readonly bridge: Bridge,
    private readonly options: ConsoleOptions = {},
  ) {
    const doc = root.ownerDocument;
    const section = doc.createElement("section");
    section.className = "console";
    this.form = doc.createElement("form");
    this.name = doc.createElement("input");
    this.name.id = "command";
    this.name.placeholder = "command name";
    this.name.autofocus = true;
    this.args = doc.createElement("textarea");
    this.args.id = "args";
    this.args.value = "{}";
    this.args.rows = 4;
    const run = doc.createElement("button");
    run.type = "submit";
    run.textContent = "Invoke";
    this.form.append(this.name, this.args, run);
    this.replies = doc.createElement("ol");
    this.replies.id = "replies";
    const eventsTitle = doc.createElement("h3");
    eventsTitle.textContent = "Events";
    this.events = doc.createElement("ol");
    this.events.id = "events";
    section.append(this.form, this.replies, eventsTitle, this.events);
    root.append(section);
    this.form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.invoke(this.name.value.trim(), this.args.value);
    });
    this.stop = bridge.listen("*", (event, payload) => this.line(this.events, `event ${event}: ${show(payload)}`));
  }

  // Invokes `name` with the arguments given as JSON text; resolves when the
  // answer is shown.
  async invoke(name: string, argsText: string): Promise<void> {
    let args: unknown;
    try {
      args = argsText.trim() === "" ? {} : JSON.parse(argsText);
    } catch (e) {
      this.line(this.replies, `error ${name}: arguments are not JSON: ${(e as Error).message}`, true);
      return;
    }
    try {
      const value = await this.bridge.invoke(name, args);
      this.line(this.replies, `reply ${name}: ${show(value)}`);
    } catch (e) {
      this.line(this.replies, `error ${name}: ${show(e)}`, true);
    }
  }

  dispose(): void {
    this.stop();
  }

  private line(list: HTMLOListElement, text: string, error = false): void {
    const item = list.ownerDocument.createElement("li");
    item.textContent = text;
    if (error) item.className = "error";
    list.append(item);
    this.options.log?.(text);
  }
}
