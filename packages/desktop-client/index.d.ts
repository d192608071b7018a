// Types of @quillmeadow/desktop-client (index.js).

/** A JSON value as the shell sends and receives it. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** A position in the window, in device pixels. */
export interface Position {
  x: number;
  y: number;
}

/** The commands the app's pages call, with their arguments and results. */
export interface Commands {
  /** Starts a one-shot loopback listener; resolves with its port. */
  start_oauth_loopback_server: { args: undefined; result: number };
  set_pip_above_fullscreen: { args: { enabled: boolean }; result: null };
  'shell:open': { args: { path: string }; result: null };
  /** The start-up link, as a one-element list, or null. */
  'deep-link:get_current': { args: undefined; result: [string] | null };
  'event:listen': { args: { event: string; handler: number }; result: Json };
  'event:unlisten': { args: { event: string; eventId: number }; result: null };
  'app:name': { args: undefined; result: string };
  'app:version': { args: undefined; result: string };
  'app:identifier': { args: undefined; result: string };
}

/** The events the shell sends, with their payloads. */
export interface Events {
  /** The browser's request to the loopback listener: "http://127.0.0.1:<port><path?query>". */
  'oauth-loopback-callback': string;
  'drag-enter': { paths: string[]; position: Position };
  'drag-over': { position: Position };
  'drag-drop': { paths: string[]; position: Position };
  'drag-leave': null;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;

/** What a listener's handler receives. */
export interface ShellEvent<P = Json> {
  event: string;
  /** The listener's id. */
  id: number;
  payload: P;
}

export type UnlistenFn = () => Promise<void>;

/** Raw arguments: a JSON object, or bytes for a raw byte payload. */
export type InvokeArgs = { [key: string]: Json | undefined } | Uint8Array | ArrayBuffer;

/** An error the shell answered (`message` is its text), or a call that cannot reach it. */
export class DesktopError extends Error {
  name: 'DesktopError';
  /** The command that failed, when a command did. */
  command?: string;
  constructor(message: string, options?: { command?: string });
}

/** True when the page runs in the desktop shell's main window; false during server-side rendering. */
export function isDesktop(): boolean;

/** Calls a shell command; resolves with its result, rejects with a DesktopError carrying the shell's text. */
export function invoke<N extends CommandName>(
  name: N,
  ...args: Commands[N]['args'] extends undefined ? [] : [Commands[N]['args']]
): Promise<Commands[N]['result']>;
/** Any other service command of the shell's table (`<service>:<command>`). */
export function invoke<T = Json>(name: `${string}:${string}`, args?: InvokeArgs): Promise<T>;

/** Listens for a shell event in this frame; resolves with the function that stops listening. */
export function listen<E extends EventName>(event: E, handler: (event: ShellEvent<Events[E]>) => void): Promise<UnlistenFn>;
/** An event the app emits itself. */
export function listen<P = Json>(event: string, handler: (event: ShellEvent<P>) => void): Promise<UnlistenFn>;

/** The `quillmeadow://` link the app was started with, or null. */
export function startupLink(): Promise<string | null>;

/**
 * Opens an http(s), mailto or tel link in the desktop's default handler.
 * Resolves once the handler has started; rejects with the launch's error text
 * (e.g. "Operation not supported") or the shell's refusal.
 */
export function openExternal(url: string): Promise<void>;

/** Keeps picture-in-picture windows above full-screen windows, or not. */
export function setPipAboveFullscreen(enabled: boolean): Promise<void>;

export interface SignInOptions {
  /**
   * Builds the provider's authorization URL for this sign-in's redirect URI
   * (`http://127.0.0.1:<port><callbackPath>`). Put your `state` and PKCE
   * challenge in it (see randomState, createPkcePair).
   */
  authorizationUrl: (redirectUri: string) => string | Promise<string>;
  /** How long to wait for the whole sign-in; 300000 (the listener's own wait) when left out. */
  timeoutMs?: number;
  /** Aborts the wait; the promise rejects with the signal's reason. */
  signal?: AbortSignal;
  /** The redirect URI's path; "/callback" when left out. */
  callbackPath?: string;
}

/**
 * Signs in through the user's browser with a loopback redirect. Listens for
 * the callback first, starts the shell's loopback listener, opens
 * `authorizationUrl(redirectUri)` in the browser and resolves with the URL the
 * browser was sent back to on this sign-in's own listener port (callbacks of
 * other listeners are ignored). Rejects on timeout, abort, or when the browser
 * cannot be opened; always stops listening.
 *
 * The result is not checked for you: compare its `state` with the one you
 * sent before you use its `code`, and send the PKCE verifier with the code.
 */
export function signInWithBrowser(options: SignInOptions): Promise<string>;

/** A random `state` value for one sign-in (32 random bytes, base64url). */
export function randomState(): string;

/** A PKCE verifier (32 random bytes, base64url) and its S256 challenge. */
export function createPkcePair(): Promise<{ verifier: string; challenge: string; method: 'S256' }>;
