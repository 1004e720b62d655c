// The folder that holds the books when corvanel is used without an account: only the desktop shell can
// reach the file system, so outside it there is never a folder.
import { SHELL_COMMANDS, shellBridge } from '../shell';

export async function currentFolder(): Promise<string | null> {
  const shell = shellBridge();
  if (!shell) return null;
  try {
    const path = await shell.invoke(SHELL_COMMANDS.currentFolder);
    return typeof path === 'string' && path !== '' ? path : null;
  } catch {
    return null;
  }
}

export async function chooseFolder(): Promise<string | null> {
  const shell = shellBridge();
  if (!shell) return null;
  const path = await shell.invoke(SHELL_COMMANDS.chooseFolder);
  return typeof path === 'string' && path !== '' ? path : null;
}

export async function openFolder(path: string): Promise<void> {
  const shell = shellBridge();
  if (!shell) throw new Error('Ouvrir un dossier demande le programme corvanel installé sur cet ordinateur.');
  await shell.invoke(SHELL_COMMANDS.openFolder, { chemin: path });
}
