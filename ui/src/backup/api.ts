// JSON backups: the export file, the import of a file (read, then applied once confirmed), the reminder.
import { get, post, postForm, saveExport } from '../api';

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

/** Saves the export as a file → its name or path, or null when the user cancelled. */
export const saveBackupExport = (c: ExportChoice) => saveExport(exportPath(c), 'Export impossible', 'corvanel.json');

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
