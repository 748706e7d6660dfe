// The page's way into the program: named commands with JSON arguments, one
// answer each, and events pushed by the program.

export type Listener = (event: string, payload: unknown) => void;

export interface Bridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  // "*" listens to every event. Returns the function that stops listening.
  listen(event: string, fn: Listener): () => void;
}

declare global {
  interface Window {
    __ZELK_BRIDGE__?: Bridge;
  }
}

export function windowBridge(): Bridge | undefined {
  return window.__ZELK_BRIDGE__;
}
