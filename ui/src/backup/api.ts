// JSON backups: the export file, the import of a file (read, then applied once confirmed), the reminder.
import { ApiError, get, post, postForm } from '../api';
import { fileNameOf } from '../bank/api';

export interface ExportChoice {
  /** A company id, or "all". */
  company: string;
  /** Only the selected fiscal year (single company only). */
  selectedYear: boolean;
  analysis: boolean;
  /** The reminder's quick backup: every company, named after the active one. */
  quick?: boolean;
}

export function exportPath(c: ExportChoice): string {
  const q = new URLSearchParams({ company: c.company });
  if (c.selectedYear) q.set('exercice', 'selection');
  if (c.analysis) q.set('contenu', 'analyse');
  if (c.quick) q.set('rapide', '1');
  return `/api/export.json?${q.toString()}`;
}

/** The export as a file; a refusal comes back as JSON without a download name. */
export async function fetchExport(c: ExportChoice): Promise<{ blob: Blob; name: string }> {
  let res: Response;
  try {
    res = await fetch(exportPath(c), { credentials: 'same-origin' });
  } catch {
    throw new ApiError(0, 'SERVEUR_INJOIGNABLE', 'Le serveur de corvanel ne répond pas.');
  }
  const disposition = res.headers.get('Content-Disposition');
  if (!res.ok || !disposition) {
    let body: Record<string, unknown> = {};
    try {
      body = (await res.json()) as Record<string, unknown>;
    } catch {
      /* the status says enough */
    }
    throw new ApiError(
      res.status,
      typeof body.code === 'string' ? body.code : 'ERREUR',
      typeof body.message === 'string' ? body.message : `Le serveur a refusé la demande (${res.status}).`,
      [],
      typeof body.title === 'string' ? body.title : 'Export impossible',
    );
  }
  return { blob: await res.blob(), name: fileNameOf(disposition, 'corvanel.json') };
}

/** Hands a file to the browser as a download. */
export function saveFile(blob: Blob, name: string) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  // The download has its own copy once started.
  window.setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export interface BackupCompany {
  id: string;
  /** The file's id when it could not be kept here. */
  originalId: string | null;
  denomination: string;
  regimeLabel: string;
  bankLines: number;
  bankAccounts: number;
  /** A company of this id is already here. */
  exists: boolean;
  valid: boolean;
}

export interface BackupPreview {
  /** "sessions": whole companies; "societe": one company's data for the active company. */
  kind: 'sessions' | 'societe';
  exportedAt: string | null;
  companies: BackupCompany[];
  activeSessionId: string;
  replaceTitle: string;
  replaceText: string;
}

export interface ReadBackup {
  pendingId: string;
  fileName: string;
  preview: BackupPreview;
}

export function readBackup(file: File) {
  const form = new FormData();
  form.append('fichier', file, file.name);
  return postForm<ReadBackup>('/api/import/json', form);
}

export type ImportMode = 'ajout' | 'remplacement' | 'societe-active';

export interface ImportResult {
  imported: string[];
  replaced: string[];
  removed: string[];
  activeSessionId: string;
  label: string;
}

export const applyBackup = (pendingId: string, mode: ImportMode, options: { replaceExisting?: boolean; confirmation?: string } = {}) =>
  post<ImportResult>('/api/import/json', { pendingId, mode, ...options });

export const REPLACE_WORD = 'REMPLACER';

export interface Reminder {
  show: boolean;
  hadBackup: boolean;
  lastBackupAt: string | null;
  lead: string;
  action: string;
  tail: string;
}

export const getReminder = () => get<{ reminder: Reminder }>('/api/backup-reminder');
