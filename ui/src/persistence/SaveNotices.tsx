// What the frame says about saving: the banner of a failed save (with "Réessayer", and a question before
// leaving the page while it shows), the dialog of a full disk, and the opening-problem dialog.
import { useEffect, useState } from 'react';
import { post } from '../api';
import { useAppData } from '../app/AppData';
import { saveBackupExport } from '../backup/api';
import { useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { OpeningProblemDialog } from './OpeningProblem';
import { saveProblem, usePersistenceStatus } from './status';

export function SaveNotices({ fallbackError }: { fallbackError: string }) {
  const { stateVersion } = useAppData();
  const status = usePersistenceStatus(stateVersion);
  const problem = saveProblem(status);
  const [openingSeen, setOpeningSeen] = useState(false);
  // The full-disk dialog shows once per occurrence: closed, it comes back only after a save went through.
  const [quotaClosed, setQuotaClosed] = useState(false);
  const [busy, run] = useAction();
  const diskFull = status?.state === 'disk-full';
  useEffect(() => {
    if (status && status.state === 'ok') setQuotaClosed(false);
  }, [status]);

  const unsaved = problem !== null && problem.retry;
  useEffect(() => {
    if (!unsaved) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [unsaved]);

  const retry = () => void run(() => post('/api/persistence/retry'));
  const exportNow = () =>
    void run(async () => {
      await saveBackupExport({ company: 'all', selectedYear: false, analysis: false, quick: true });
    });

  return (
    <>
      {status?.opening && !openingSeen && <OpeningProblemDialog opening={status.opening} onDone={() => setOpeningSeen(true)} />}
      {diskFull && !quotaClosed && (
        <Dialog
          title="Quota de stockage local dépassé"
          onClose={() => setQuotaClosed(true)}
          tone="danger"
          actions={
            <>
              <button type="button" className="btn btn--secondary" onClick={() => setQuotaClosed(true)}>
                Fermer
              </button>
              <button type="button" className="btn btn--primary" onClick={exportNow} aria-busy={busy}>
                Exporter maintenant
              </button>
            </>
          }
        >
          <p>
            Le navigateur a refusé l'enregistrement local : vos modifications ne sont PLUS persistées et seront perdues au
            prochain rechargement.
          </p>
          <p>
            Exportez immédiatement une sauvegarde JSON pour ne rien perdre, puis allégez l'application (suppression
            d'exercices anciens ou de pièces jointes lourdes).
          </p>
        </Dialog>
      )}
      {problem ? (
        <div className="notice notice--error" role="alert">
          <p>
            <strong>{problem.title}</strong> {problem.text}
          </p>
          {problem.retry && (
            <button type="button" className="btn btn--secondary btn--small" onClick={retry} aria-busy={busy}>
              Réessayer
            </button>
          )}
        </div>
      ) : (
        fallbackError !== '' && (
          <div className="notice notice--error" role="alert">
            <p>
              <strong>Vos dernières modifications ne sont pas enregistrées.</strong> {fallbackError}
            </p>
          </div>
        )
      )}
    </>
  );
}
