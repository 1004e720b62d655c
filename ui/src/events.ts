// One event stream per page for the whole interface: "state" arrives whenever the books change.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { get } from './api';

export type ConnectionStatus = 'connecting' | 'open' | 'down';

type StateListener = (version: number) => void;

const stateListeners = new Set<StateListener>();
const statusListeners = new Set<() => void>();
let source: EventSource | null = null;
let status: ConnectionStatus = 'connecting';
let retryTimer: number | undefined;
let retryDelay = 2000;

function setStatus(next: ConnectionStatus) {
  if (next === status) return;
  status = next;
  statusListeners.forEach((l) => l());
}

function open() {
  if (source || typeof EventSource === 'undefined') return;
  const es = new EventSource('/api/events');
  source = es;
  es.addEventListener('open', () => {
    retryDelay = 2000;
    setStatus('open');
  });
  es.addEventListener('state', (e) => {
    let version: unknown;
    try {
      version = (JSON.parse((e as MessageEvent<string>).data) as { version?: unknown }).version;
    } catch {
      return;
    }
    if (typeof version === 'number') stateListeners.forEach((l) => l(version));
  });
  es.addEventListener('error', () => {
    setStatus('down');
    if (es.readyState !== EventSource.CLOSED) return; // the browser retries by itself
    // Refused outright (server restarted with a new session, or an error page): ask the API why, which
    // shows the access card when that is the reason, then try again later.
    es.close();
    source = null;
    void get('/api/app').catch(() => {});
    window.clearTimeout(retryTimer);
    retryTimer = window.setTimeout(() => {
      if (stateListeners.size > 0) open();
    }, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 30_000);
  });
}

function closeIfUnused() {
  if (stateListeners.size > 0) return;
  window.clearTimeout(retryTimer);
  source?.close();
  source = null;
  status = 'connecting';
}

export function subscribeState(listener: StateListener): () => void {
  stateListeners.add(listener);
  open();
  return () => {
    stateListeners.delete(listener);
    closeIfUnused();
  };
}

function subscribeStatus(listener: () => void) {
  statusListeners.add(listener);
  return () => statusListeners.delete(listener);
}

export function useConnectionStatus(): ConnectionStatus {
  return useSyncExternalStore(subscribeStatus, () => status, () => status);
}

/** Calls `onChange` with each new state version announced by the server. */
export function useStateEvents(onChange: StateListener): void {
  const latest = useRef(onChange);
  latest.current = onChange;
  useEffect(() => subscribeState((v) => latest.current(v)), []);
}
