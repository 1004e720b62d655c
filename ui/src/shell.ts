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
  /** Hands over from the login window to the main window. */
  authDone: 'auth_done',
  /** {path} → lets the shell write that one file (a path its own save dialog returned). */
  allowExportFile: 'allow_export_file',
  /** {path} → lets the shell use that folder and everything below it (a path its own folder dialog returned). */
  allowFolder: 'allow_justif_dir',
  /** → the folder already chosen for the books, or null */
  currentFolder: 'dossier_actuel',
  /** Opens the system's folder picker → the chosen path, or null when cancelled */
  chooseFolder: 'choisir_dossier',
  /** {chemin} → opens the books kept in that folder */
  openFolder: 'ouvrir_dossier',
  /** {nom} → the system's save dialog with that suggested name → the chosen path, or null when cancelled */
  chooseFile: 'choisir_fichier',
  /** {chemin, url} → the shell fetches `url` from its own server and writes it to `chemin` */
  writeFile: 'ecrire_fichier',
  /** Starts moving the login window, which has no title bar of its own. */
  moveWindow: 'deplacer_fenetre',
} as const;

/** The text of a bridge failure: the shell rejects with a French message. */
export function shellErrorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  return String(err);
}
