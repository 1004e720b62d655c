// Where the books are saved and how the last save went (GET /api/persistence).
import { useEffect, useState } from 'react';
import { get } from '../api';

export interface PersistenceStatus {
  mode: 'idb' | 'coffre' | 'cloud';
  folder: string | null;
  state: 'ok' | 'saving' | 'error' | 'disk-full' | 'refused';
  message: string;
  lastSnapshot: string | null;
  lastSavedAt: number | null;
  /** The stored books could not be read at start: shown once, until the user starts again. */
  opening?: { problem: 'corrupt' | 'migration'; copyKey: string | null } | null;
}

export const persistencePath = '/api/persistence';

/** The status, asked again every `everyMs` and whenever `version` changes (a change of the books). */
export function usePersistenceStatus(version: number, everyMs = 5000): PersistenceStatus | null {
  const [status, setStatus] = useState<PersistenceStatus | null>(null);
  useEffect(() => {
    let live = true;
    const ask = () =>
      get<PersistenceStatus>(persistencePath).then(
        (s) => live && setStatus(s),
        () => undefined, // the frame already says when the server is out of reach
      );
    void ask();
    const timer = window.setInterval(() => void ask(), everyMs);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [version, everyMs]);
  return status;
}

/** The banner for a save that failed, or null when all is well. */
export function saveProblem(s: PersistenceStatus | null): { title: string; text: string; retry: boolean } | null {
  if (!s) return null;
  switch (s.state) {
    case 'disk-full':
      return { title: 'Quota de stockage local dépassé', text: s.message, retry: true };
    case 'error':
      return {
        title:
          s.mode === 'coffre'
            ? 'Modifications non enregistrées dans le dossier local · nouvelle tentative automatique'
            : 'Vos dernières modifications ne sont pas enregistrées · nouvelle tentative automatique',
        text: s.message,
        retry: true,
      };
    case 'refused':
      return {
        title: "Le dossier de vos livres n'est plus écrit.",
        text: `${s.message} Vos livres restent enregistrés sur cet ordinateur.`.trim(),
        retry: false,
      };
    default:
      return null;
  }
}

/** "Sur cet ordinateur" or "Dans le dossier …". */
export function placeText(s: PersistenceStatus): string {
  if (s.mode === 'coffre' && s.folder) return `Sur cet ordinateur et dans le dossier ${s.folder}`;
  return 'Sur cet ordinateur';
}
