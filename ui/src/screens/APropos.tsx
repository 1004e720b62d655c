import { useRef, useState } from 'react';
import { ApiError } from '../api';
import { useAppData } from '../app/AppData';
import { chooseFolder, openFolder } from '../login/folder';
import { placeText, usePersistenceStatus, type PersistenceStatus } from '../persistence/status';
import { isShell, shellErrorText } from '../shell';
import { useAction } from '../ui/ActionDialogs';
import { Loading } from '../ui/Loading';

const UI_VERSION = __CORVANEL_VERSION__;

const STATE_TEXT: Record<PersistenceStatus['state'], string> = {
  ok: 'À jour',
  saving: 'Enregistrement en cours…',
  error: 'Échec du dernier enregistrement (nouvel essai toutes les 8 secondes)',
  'disk-full': 'Disque plein : enregistrement suspendu',
  refused: "Dossier refusé : seul cet ordinateur garde vos livres",
};

const formatDateTime = (ms: number) =>
  new Date(ms).toLocaleString('fr-FR', { dateStyle: 'short', timeStyle: 'medium', timeZone: 'Europe/Paris' });

/** Inside the desktop program: the books move to another folder, and the page starts again on it. */
function ChangeFolderButton() {
  const [busy, run] = useAction();
  const change = () =>
    void run(async () => {
      try {
        const path = await chooseFolder();
        if (!path) return;
        await openFolder(path);
      } catch (err) {
        throw new ApiError(0, 'DOSSIER_INACCESSIBLE', shellErrorText(err), [], 'Changement de dossier impossible');
      }
      window.location.reload();
    });
  return (
    <button type="button" className="btn btn--secondary" onClick={change} aria-busy={busy}>
      Changer de dossier…
    </button>
  );
}

export default function APropos() {
  const { app, loading, stateVersion } = useAppData();
  const status = usePersistenceStatus(stateVersion);
  const field = useRef<HTMLInputElement>(null);
  const [copied, setCopied] = useState<'' | 'ok' | 'manual'>('');

  const copy = async () => {
    const path = app?.dataDir ?? '';
    try {
      await navigator.clipboard.writeText(path);
      setCopied('ok');
    } catch {
      // The clipboard can be refused (permissions, web view): leave the path selected for Ctrl+C.
      field.current?.focus();
      field.current?.select();
      setCopied('manual');
    }
  };

  return (
    <div className="stack">
      <section className="card" aria-labelledby="apropos-produit">
        <h2 id="apropos-produit" className="card__title">
          corvanel
        </h2>
        <p className="muted">Comptabilité des sociétés françaises, tenue sur votre ordinateur.</p>
        <dl className="facts">
          <dt>Version</dt>
          <dd className="num">v{UI_VERSION}</dd>
          {app && app.version !== UI_VERSION && (
            <>
              <dt>Serveur</dt>
              <dd>
                <span className="num">v{app.version}</span>{' '}
                <span className="badge badge--warning">Rechargez la page pour utiliser cette version</span>
              </dd>
            </>
          )}
          {app && (
            <>
              <dt>Identifiant</dt>
              <dd className="mono">{app.bundleId}</dd>
            </>
          )}
        </dl>
      </section>

      <section className="card" aria-labelledby="apropos-donnees">
        <h2 id="apropos-donnees" className="card__title">
          Données
        </h2>
        <p>Vos livres sont conservés sur cet ordinateur, dans ce dossier :</p>
        {app ? (
          <div className="copy-field">
            <label htmlFor="apropos-dossier" className="visually-hidden">
              Dossier de données
            </label>
            <input
              id="apropos-dossier"
              ref={field}
              className="input mono copy-field__input"
              readOnly
              value={app.dataDir}
              onFocus={(e) => e.currentTarget.select()}
              spellCheck={false}
            />
            <button type="button" className="btn btn--secondary" onClick={() => void copy()}>
              Copier
            </button>
          </div>
        ) : loading ? (
          <Loading />
        ) : (
          <p className="muted">Chemin indisponible : le serveur n'a pas répondu.</p>
        )}
        <p className="hint" role="status">
          {copied === 'ok' ? 'Chemin copié.' : copied === 'manual' ? 'Chemin sélectionné : copiez-le avec Ctrl+C (⌘C sur Mac).' : ''}
        </p>
        {status && (
          <dl className="facts">
            <dt>Enregistrement</dt>
            <dd>{placeText(status)}</dd>
            <dt>État</dt>
            <dd>{STATE_TEXT[status.state]}</dd>
            {status.lastSavedAt !== null && (
              <>
                <dt>Dernier enregistrement</dt>
                <dd>{formatDateTime(status.lastSavedAt)}</dd>
              </>
            )}
            {status.mode === 'coffre' && (
              <>
                <dt>Dernière sauvegarde locale</dt>
                <dd className="mono">{status.lastSnapshot ?? 'aucune pour l’instant'}</dd>
              </>
            )}
          </dl>
        )}
        {isShell() && (
          <div className="actions">
            <ChangeFolderButton />
          </div>
        )}
      </section>
    </div>
  );
}
