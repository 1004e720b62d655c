// Where a statement file comes in: a picker button, the bank screen taking a dropped file, and the large
// zone of a bank screen that has no account yet.
import type { ReactNode } from 'react';
import { ApiError } from '../api';
import { useDialogs } from '../ui/Dialog';
import { FilePickButton, useFileDrop } from '../ui/FileDrop';
import { STATEMENT_ACCEPT } from './api';

/** The button that opens the file chooser for a statement. */
export function PickStatementButton({ onFile, disabled, className, children }: { onFile: (f: File) => void; disabled?: boolean; className: string; children: ReactNode }) {
  return (
    <FilePickButton accept={STATEMENT_ACCEPT} inputLabel="Relevé bancaire à importer" onFile={onFile} disabled={disabled} className={className}>
      {children}
    </FilePickButton>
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
  const drop = useFileDrop((files) => {
    if (busy) return;
    if (files.length > 1) {
      void dialogs.showRefusal(new ApiError(0, 'UN_RELEVE', 'Déposez un seul relevé à la fois.', [], 'Import OFX'));
      return;
    }
    onFile(files[0]);
  });

  return (
    <section
      className={`statement-drop ${drop.over ? 'statement-drop--over' : ''} ${className}`}
      aria-label={label}
      {...drop.handlers}
    >
      {children}
      {drop.over && (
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
