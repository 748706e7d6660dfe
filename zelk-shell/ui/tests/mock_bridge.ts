import type { Bridge, Listener } from "../src/bridge";

// A bridge that records calls and answers from a table; events are sent by hand.
export class MockBridge implements Bridge {
  calls: Array<{ name: string; args: unknown }> = [];
  private listeners = new Map<string, Set<Listener>>();
  constructor(private readonly answer: (name: string, args: unknown) => Promise<unknown>) {}

  invoke(name: string, args?: unknown): Promise<unknown> {
    this.calls.push({ name, args });
    return this.answer(name, args);
  }
  listen(event: string, fn: Listener): () => void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(fn);
    return () => this.listeners.get(event)!.delete(fn);
  }
  emit(event: string, payload: unknown): void {
    for (const key of [event, "*"]) for (const fn of this.listeners.get(key) ?? []) fn(event, payload);
  }
}
