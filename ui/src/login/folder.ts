// The folder that holds the books when corvanel is used without an account: only the desktop shell can
// reach the file system, so outside it there is never a folder.
import { SHELL_COMMANDS, shellBridge, type ShellBridge } from '../shell';

const NEEDS_SHELL = 'Ouvrir un dossier demande le programme corvanel installé sur cet ordinateur.';

function pathOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function bridge(): ShellBridge {
  const shell = shellBridge();
  if (!shell) throw new Error(NEEDS_SHELL);
  return shell;
}

export async function currentFolder(): Promise<string | null> {
  const shell = shellBridge();
  if (!shell) return null;
  try {
    return pathOrNull(await shell.invoke(SHELL_COMMANDS.currentFolder));
  } catch {
    return null;
  }
}

export async function chooseFolder(): Promise<string | null> {
  const shell = shellBridge();
  if (!shell) return null;
  return pathOrNull(await shell.invoke(SHELL_COMMANDS.chooseFolder));
}

/**
 * Opens the books kept in `path`. The shell only lets the page use a folder its own dialog returned (or the one
 * it confirmed at start-up), so the grant comes first.
 */
export async function openFolder(path: string): Promise<void> {
  const shell = bridge();
  await shell.invoke(SHELL_COMMANDS.allowFolder, { path });
  await shell.invoke(SHELL_COMMANDS.openFolder, { chemin: path });
}

/** Hands over to the main window, which reloads with the books just opened. */
export async function finishLogin(): Promise<void> {
  await bridge().invoke(SHELL_COMMANDS.authDone);
}

/** The login window has no title bar: its header moves it. */
export function startWindowMove(): void {
  void shellBridge()
    ?.invoke(SHELL_COMMANDS.moveWindow)
    .catch(() => {});
}
