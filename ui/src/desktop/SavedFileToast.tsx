// "Fichier enregistré : {chemin}": the desktop program wrote an export where the user chose.
import { useEffect, useState } from 'react';
import { onFileSaved } from '../api';
import './desktop.css';

const TOAST_MS = 4000;

export function SavedFileToast() {
  const [saved, setSaved] = useState<{ id: number; path: string } | null>(null);

  useEffect(() => onFileSaved((path) => setSaved({ id: Date.now(), path })), []);

  useEffect(() => {
    if (!saved) return;
    const t = window.setTimeout(() => setSaved(null), TOAST_MS);
    return () => window.clearTimeout(t);
  }, [saved]);

  return (
    <div className="saved-toast-region" role="status" aria-live="polite">
      {saved && (
        <div key={saved.id} className="saved-toast" title={saved.path}>
          <svg viewBox="0 0 16 16" aria-hidden="true">
            <path d="M3.5 8.5l3 3 6-7" />
          </svg>
          <span className="saved-toast__text">Fichier enregistré : {saved.path}</span>
        </div>
      )}
    </div>
  );
}
