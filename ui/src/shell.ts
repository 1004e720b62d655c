// The desktop shell injects this bridge before the page's scripts run.
export interface ShellBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
}

declare global {
  interface Window {
    __CORVANEL_SHELL__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__CORVANEL_SHELL__ ?? undefined;
}

export function isShell(): boolean {
  return shellBridge() !== undefined;
}

// Commands of the desktop shell used by the page; kept together so they match the shell's names.
export const SHELL_COMMANDS = {
  /** → the folder already chosen for the books, or null */
  currentFolder: 'dossier_actuel',
  /** Opens the system's folder picker → the chosen path, or null when cancelled */
  chooseFolder: 'choisir_dossier',
  /** {chemin} → opens the books kept in that folder */
  openFolder: 'ouvrir_dossier',
} as const;
