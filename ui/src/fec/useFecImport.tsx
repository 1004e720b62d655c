// The FEC import as the bank screen runs it: one file at a time, its dialog, and the notice once imported.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { FilePickButton } from '../ui/FileDrop';
import { FEC_ACCEPT, type FecImported } from './api';
import { FecImport } from './FecImport';
import { FecUnreadLines } from './FecUnread';

export interface FecImportFlow {
  start(file: File): void;
  busy: boolean;
  /** The reading indicator or the dialog, while a file is being imported. */
  flow: ReactNode;
  /** The undo label of the last import and the lines of the file it could not read, with a button to hide it. */
  notice: ReactNode;
}

export function useFecImport(companyId: string, onImported: (r: FecImported) => void): FecImportFlow {
  const [importing, setImporting] = useState<{ file: File; n: number } | null>(null);
  const [done, setDone] = useState<FecImported | null>(null);
  const count = useRef(0);
  const imported = useRef(onImported);
  imported.current = onImported;

  const start = useCallback((file: File) => {
    setDone(null);
    setImporting((cur) => cur ?? { file, n: ++count.current });
  }, []);
  const finished = useCallback((r: FecImported | null) => {
    setImporting(null);
    if (!r) return;
    setDone(r);
    imported.current(r);
  }, []);

  return {
    start,
    busy: importing !== null,
    flow: importing && <FecImport key={importing.n} companyId={companyId} file={importing.file} onFinished={finished} />,
    notice: done && (
      <div className="notice notice--info bank__imported" role="status">
        <div>
          <p>{done.undoLabel}</p>
          <FecUnreadLines unread={done.nonLues} />
        </div>
        <button type="button" className="btn btn--icon btn--icon-small" onClick={() => setDone(null)} title="Masquer">
          <svg viewBox="0 0 20 20" aria-hidden="true">
            <path d="M5 5l10 10M15 5L5 15" />
          </svg>
          <span className="visually-hidden">Masquer le message</span>
        </button>
      </div>
    ),
  };
}

export function PickFecButton({ onFile, disabled, className }: { onFile: (f: File) => void; disabled?: boolean; className: string }) {
  return (
    <FilePickButton accept={FEC_ACCEPT} inputLabel="FEC à importer" onFile={onFile} disabled={disabled} className={className}>
      Importer un FEC…
    </FilePickButton>
  );
}
