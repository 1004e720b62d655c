// "Un problème est survenu à l'ouverture": the stored books could not be read; nothing was erased and the
// copy kept of them can be downloaded before starting again.
import { post, saveExport } from '../api';
import { screenHref } from '../app/route';
import { useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import type { PersistenceStatus } from './status';

export function openingProblemText(opening: NonNullable<PersistenceStatus['opening']>): string {
  const first =
    opening.problem === 'migration'
      ? 'La migration des données locales a échoué.'
      : 'Le fichier de sauvegarde local était corrompu (JSON invalide).';
  const copy = opening.copyKey ? ` — une copie de l'état d'origine est conservée (clé : ${opening.copyKey})` : '';
  return `${first} Rien n'a été effacé et aucun nouveau dossier n'a été créé à sa place${copy}.`;
}

export function OpeningProblemDialog({
  opening,
  onDone,
}: {
  opening: NonNullable<PersistenceStatus['opening']>;
  onDone: () => void;
}) {
  const [busy, run] = useAction();
  const download = () =>
    void run(async () => {
      await saveExport('/api/persistence/opening/copy', 'Téléchargement impossible', 'corvanel-copie-conservee.json');
    });
  const startAgain = () =>
    void run(async () => {
      await post('/api/persistence/opening/dismiss');
      onDone();
      window.location.hash = screenHref('accueil');
    });
  return (
    <Dialog
      title="Un problème est survenu à l'ouverture"
      onClose={startAgain}
      actions={
        <>
          {opening.copyKey && (
            <button type="button" className="btn btn--secondary" onClick={download} aria-busy={busy}>
              Télécharger la copie conservée
            </button>
          )}
          <button type="button" className="btn btn--primary" onClick={startAgain} aria-busy={busy}>
            Repartir à zéro
          </button>
        </>
      }
    >
      <p>{openingProblemText(opening)}</p>
    </Dialog>
  );
}
