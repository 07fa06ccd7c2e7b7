// The one door to the back end. The shell injects `window.ravlo`; tests put a mock in its place
// with `setBridge`.
export type Unlisten = () => void;

export interface EventMessage<T> {
  event?: string;
  payload: T;
}

export interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  invokeJsonBytes(cmd: string, jsonTextBytes: Uint8Array): Promise<unknown>;
  /** The JSON text is `chunks` joined; the call is made once `after` settles, its body sent at once. */
  invokeJsonChunks(cmd: string, chunks: Uint8Array[], after?: Promise<unknown>): Promise<unknown>;
  invokeBytes(cmd: string, raw: Uint8Array): Promise<unknown>;
  listen(event: string, handler: (message: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    ravlo?: Bridge;
  }
}

let override: Bridge | null = null;

export function setBridge(bridge: Bridge | null): void {
  override = bridge;
}

export function bridge(): Bridge {
  if (override) return override;
  const injected = typeof window !== "undefined" ? window.ravlo : undefined;
  if (!injected) throw new Error("The application bridge is not available: open Ravlo from its window.");
  return injected;
}

export function hasBridge(): boolean {
  return override !== null || (typeof window !== "undefined" && window.ravlo !== undefined);
}

/** The text of a rejected call: the bridge rejects with the back end's error string. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

export function invokeJsonBytes<T = unknown>(cmd: string, body: Uint8Array): Promise<T> {
  return bridge().invokeJsonBytes(cmd, body) as Promise<T>;
}

export function invokeJsonChunks<T = unknown>(cmd: string, chunks: Uint8Array[], after?: Promise<unknown>): Promise<T> {
  return bridge().invokeJsonChunks(cmd, chunks, after) as Promise<T>;
}

export function invokeBytes<T = unknown>(cmd: string, raw: Uint8Array): Promise<T> {
  return bridge().invokeBytes(cmd, raw) as Promise<T>;
}

/** Listens for an event; the handler gets the payload whether the shell wraps it or not. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return bridge().listen(event, (message) => {
    const m = message as EventMessage<T> | T;
    if (m && typeof m === "object" && "payload" in (m as object)) handler((m as EventMessage<T>).payload);
    else handler(m as T);
  });
}
