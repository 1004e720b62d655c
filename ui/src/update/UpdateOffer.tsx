// "Version {version} dispo" in the frame, and its panel: what the new version brings, "Plus tard", and
// "Installer" (desktop program) or "Recharger" (browser).
import { useEffect, useRef, useState } from 'react';
import { ApiError } from '../api';
import { Dialog } from '../ui/Dialog';
import {
  checkOnceAtStart,
  INSTALL_FAILED,
  progressView,
  putOff,
  readInstallProgress,
  reloadForVersion,
  startInstall,
  type Offer,
} from './check';
import './update.css';

const POLL_MS = 600;
// Polls that may go unanswered in a row (the program may be swapping its files) before giving up.
const MAX_SILENT_POLLS = 20;

type Install = { kind: 'idle' } | { kind: 'running'; text: string; note: string } | { kind: 'failed'; message: string };

export function UpdateOffer() {
  const [offer, setOffer] = useState<Offer | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    let live = true;
    void checkOnceAtStart().then((o) => live && setOffer(o));
    return () => {
      live = false;
    };
  }, []);

  if (!offer) return null;
  return (
    <>
      <button
        type="button"
        className={offer.major ? 'badge badge--warning update-badge' : 'badge badge--accent update-badge'}
        onClick={() => setOpen(true)}
        aria-haspopup="dialog"
      >
        Version {offer.version} dispo
      </button>
      {open && (
        <UpdatePanel
          offer={offer}
          onClose={() => setOpen(false)}
          onPutOff={() => {
            setOpen(false);
            setOffer(null);
            void putOff(offer).catch(() => {});
          }}
        />
      )}
    </>
  );
}

function UpdatePanel({ offer, onClose, onPutOff }: { offer: Offer; onClose: () => void; onPutOff: () => void }) {
  const [install, setInstall] = useState<Install>({ kind: 'idle' });
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const running = install.kind === 'running';

  const runInstall = async () => {
    setInstall({ kind: 'running', text: 'Installation…', note: '' });
    const fail = (message: string) => live.current && setInstall({ kind: 'failed', message: message || INSTALL_FAILED });
    try {
      await startInstall();
    } catch (err) {
      return fail(err instanceof ApiError ? err.message : '');
    }
    let silent = 0;
    while (live.current) {
      await new Promise((r) => window.setTimeout(r, POLL_MS));
      let view: ReturnType<typeof progressView>;
      try {
        view = progressView(await readInstallProgress());
        silent = 0;
      } catch {
        if (++silent >= MAX_SILENT_POLLS) return fail('');
        continue;
      }
      if (view.failed !== null) return fail(view.failed);
      if (live.current) setInstall({ kind: 'running', text: view.text, note: view.note });
      // Once installed the program starts again by itself.
      if (view.finished) return;
    }
  };

  const primary = offer.inShell ? (
    <button
      type="button"
      className="btn btn--primary"
      disabled={!offer.installable || offer.blocked || running}
      aria-busy={running}
      onClick={() => void runInstall()}
    >
      {install.kind === 'running' ? install.text : install.kind === 'failed' ? 'Réessayer' : 'Installer'}
    </button>
  ) : (
    <button type="button" className="btn btn--primary" onClick={() => reloadForVersion(offer.version)}>
      Recharger
    </button>
  );

  return (
    <Dialog
      title={`corvanel ${offer.version}`}
      onClose={running ? () => {} : onClose}
      actions={
        <>
          <button type="button" className="btn btn--secondary" onClick={onPutOff} disabled={running}>
            Plus tard
          </button>
          {primary}
        </>
      }
    >
      <p className="update-panel__current num">installée : v{offer.current}</p>
      {offer.major && (
        <p className="update-panel__major" role="note">
          Version majeure : le format de l'état comptable change. Exporte une sauvegarde avant.
        </p>
      )}
      {offer.blocked && (
        <p className="update-panel__blocked" role="note">
          Ta version est antérieure au dernier palier de migration : réinstalle corvanel depuis le site plutôt que de mettre à
          jour.
        </p>
      )}
      {offer.notes !== '' && <div className="update-panel__notes">{offer.notes}</div>}
      {install.kind === 'running' && install.note !== '' && (
        <p className="update-panel__done" role="status">
          {install.note}
        </p>
      )}
      {install.kind === 'failed' && (
        <p className="update-panel__error" role="alert">
          {install.message}
        </p>
      )}
    </Dialog>
  );
}
