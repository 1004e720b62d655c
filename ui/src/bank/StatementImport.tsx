// One statement file from reading to placement: the server reads it and holds it, the dialogs ask where it
// goes (and what to do about FEC lines or validated entries), then the lines are in the chosen account.
import { useEffect, useRef, useState } from 'react';
import { ApiError } from '../api';
import { FEC_DETECTED } from '../fec/api';
import { useAction } from '../ui/ActionDialogs';
import { useDialogs } from '../ui/Dialog';
import { confirmImport, dropPending, readStatement, type Confirmation, type OverlapQuestion, type Placement, type ReadStatement } from './api';
import { ClosedYearDialog, DuplicateDialog, FirstAccountDialog, OverlapDialog, RemovalDialog, TargetDialog } from './ImportDialogs';

type Step =
  | { kind: 'reading' }
  | { kind: 'duplicate' }
  | { kind: 'first' }
  | { kind: 'target' }
  | { kind: 'overlap'; question: OverlapQuestion; asked: Confirmation }
  | { kind: 'removal'; message: string; asked: Confirmation }
  | { kind: 'closed'; placement: Placement };

interface Props {
  companyId: string;
  file: File;
  /** The placement, or null when the file was refused or the user gave up. */
  onFinished: (placement: Placement | null) => void;
  /** A FEC given as a statement: it goes to the FEC import instead. */
  onFec?: (file: File) => void;
}

export function StatementImport({ companyId, file, onFinished, onFec }: Props) {
  const dialogs = useDialogs();
  const [busy, run] = useAction();
  const [step, setStep] = useState<Step>({ kind: 'reading' });
  const [read, setRead] = useState<ReadStatement | null>(null);
  const finished = useRef(onFinished);
  finished.current = onFinished;
  const fec = useRef(onFec);
  fec.current = onFec;

  useEffect(() => {
    const ctl = new AbortController();
    readStatement(companyId, file, { signal: ctl.signal })
      .then((answer) => {
        setRead(answer);
        setStep({ kind: answer.duplicate ? 'duplicate' : answer.firstAccount ? 'first' : 'target' });
      })
      .catch((err: unknown) => {
        if (ctl.signal.aborted) return;
        // The reading indicator goes before the refusal is shown.
        finished.current(null);
        if (err instanceof ApiError && err.code === FEC_DETECTED && fec.current) fec.current(file);
        else void dialogs.showRefusal(err);
      });
    return () => ctl.abort();
  }, [companyId, file, dialogs]);

  const cancel = () => {
    if (read) void dropPending(companyId, read.pendingId);
    onFinished(null);
  };

  const send = (asked: Confirmation) =>
    void run(async () => {
      const answer = await confirmImport(companyId, asked);
      if (answer.outcome === 'overlap') setStep({ kind: 'overlap', question: answer.overlap, asked });
      else if (answer.outcome === 'confirm-removal') setStep({ kind: 'removal', message: answer.removal.message, asked });
      else if (answer.result.closedYearLines.length > 0) setStep({ kind: 'closed', placement: answer.result });
      else onFinished(answer.result);
    });

  if (step.kind === 'reading' || !read) {
    return (
      <div className="import-progress" role="status" aria-live="polite">
        <progress className="import-progress__bar" aria-label="Lecture du relevé" />
        <span>
          Lecture de « <strong>{file.name}</strong> »…
        </span>
      </div>
    );
  }
  const base = { pendingId: read.pendingId, strategy: 'add' as const, limit: false };
  switch (step.kind) {
    case 'duplicate':
      return <DuplicateDialog read={read} onCancel={cancel} onContinue={() => setStep({ kind: read.firstAccount ? 'first' : 'target' })} />;
    case 'first':
      return (
        <FirstAccountDialog read={read} busy={busy} onCancel={cancel} onCreate={(label) => send({ ...base, accountId: '', label, firstAccount: true })} />
      );
    case 'target':
      return <TargetDialog companyId={companyId} read={read} busy={busy} onCancel={cancel} onImport={(choice) => send({ ...base, ...choice })} />;
    case 'overlap':
      return (
        <OverlapDialog
          message={step.question.message}
          busy={busy}
          onCancel={cancel}
          onChoose={(overlap) => send({ ...step.asked, overlap })}
        />
      );
    case 'removal':
      return <RemovalDialog message={step.message} busy={busy} onCancel={cancel} onConfirm={() => send({ ...step.asked, removalConfirmed: true })} />;
    case 'closed':
      return <ClosedYearDialog placement={step.placement} onClose={() => onFinished(step.placement)} />;
  }
}
