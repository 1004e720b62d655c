// Where a statement file comes in: a picker button, the bank screen taking a dropped file, and the large
// zone of a bank screen that has no account yet.
import { useEffect, useRef, useState, type DragEvent, type ReactNode } from 'react';
import { ApiError } from '../api';
import { useDialogs } from '../ui/Dialog';
import { STATEMENT_ACCEPT } from './api';

const carriesFiles = (e: DragEvent) => e.dataTransfer.types.includes('Files');

/** The hidden file input and the button that opens it. */
export function PickStatementButton({ onFile, disabled, className, children }: { onFile: (f: File) => void; disabled?: boolean; className: string; children: ReactNode }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <input
        ref={input}
        type="file"
        accept={STATEMENT_ACCEPT}
        hidden
        aria-label="Relevé bancaire à importer"
        onChange={(e) => {
          const file = e.target.files?.[0];
          // Emptied so that choosing the same file again is seen.
          e.target.value = '';
          if (file) onFile(file);
        }}
      />
      <button type="button" className={className} onClick={() => input.current?.click()} disabled={disabled} aria-busy={disabled}>
        {children}
      </button>
    </>
  );
}

interface DropProps {
  onFile: (f: File) => void;
  /** While a file is being imported, another one is refused. */
  busy: boolean;
  className?: string;
  label: string;
  children: ReactNode;
}

/** A region that takes one dropped statement file, with a hint while a file is dragged over it. */
export function StatementDrop({ onFile, busy, className = '', label, children }: DropProps) {
  const dialogs = useDialogs();
  const [over, setOver] = useState(false);

  // A file dropped beside the zone must not make the window leave corvanel to show it.
  useEffect(() => {
    const keep = (e: globalThis.DragEvent) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    };
    window.addEventListener('dragover', keep);
    window.addEventListener('drop', keep);
    return () => {
      window.removeEventListener('dragover', keep);
      window.removeEventListener('drop', keep);
    };
  }, []);

  const onDrop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    setOver(false);
    const files = [...e.dataTransfer.files];
    if (busy || files.length === 0) return;
    if (files.length > 1) {
      void dialogs.showRefusal(new ApiError(0, 'UN_RELEVE', 'Déposez un seul relevé à la fois.', [], 'Import OFX'));
      return;
    }
    onFile(files[0]);
  };

  return (
    <section
      className={`statement-drop ${over ? 'statement-drop--over' : ''} ${className}`}
      aria-label={label}
      onDragEnter={(e) => {
        if (carriesFiles(e)) setOver(true);
      }}
      onDragOver={(e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver(false);
      }}
      onDrop={onDrop}
    >
      {children}
      {over && (
        <div className="statement-drop__hint" aria-hidden="true">
          Déposez le relevé bancaire (OFX) : il sera importé dans vos comptes.
        </div>
      )}
    </section>
  );
}

/** The bank screen of a company without a bank account: one large place to drop the first statement. */
export function EmptyBankDrop({ onFile, busy }: { onFile: (f: File) => void; busy: boolean }) {
  return (
    <div className="statement-empty">
      <svg className="statement-empty__mark" viewBox="0 0 48 48" aria-hidden="true">
        <path d="M24 30V8M15 17l9-9 9 9M8 30v8a2 2 0 0 0 2 2h28a2 2 0 0 0 2-2v-8" />
      </svg>
      <h2 className="statement-empty__title">Déposez ici votre premier relevé bancaire</h2>
      <p className="statement-empty__text">
        Un fichier OFX exporté depuis l'espace en ligne de votre banque. Chaque opération devient une ligne à qualifier ; le compte bancaire est créé
        à l'import.
      </p>
      <PickStatementButton onFile={onFile} disabled={busy} className="btn btn--primary">
        {busy ? 'Lecture en cours…' : 'Choisir un fichier…'}
      </PickStatementButton>
      <p className="hint statement-empty__formats">Formats acceptés : .ofx, .txt, .csv, .fec</p>
    </div>
  );
}
