import { describe, expect, it } from 'vitest';
import { placeText, saveProblem, type PersistenceStatus } from './status';

const base: PersistenceStatus = { mode: 'idb', folder: null, state: 'ok', message: '', lastSnapshot: null, lastSavedAt: null };

describe('save status', () => {
  it.each([
    ['ok', null],
    ['saving', null],
    ['error', 'Vos dernières modifications ne sont pas enregistrées · nouvelle tentative automatique'],
    ['disk-full', 'Quota de stockage local dépassé'],
    ['refused', "Le dossier de vos livres n'est plus écrit."],
  ] as const)('%s gives its banner', (state, title) => {
    expect(saveProblem({ ...base, state })?.title ?? null).toBe(title);
  });

  it('names the folder when the vault is the one that failed', () => {
    expect(saveProblem({ ...base, mode: 'coffre', state: 'error' })?.title).toBe(
      'Modifications non enregistrées dans le dossier local · nouvelle tentative automatique',
    );
  });

  it('names the vault folder', () => {
    expect(placeText(base)).toBe('Sur cet ordinateur');
    expect(placeText({ ...base, mode: 'coffre', folder: '/home/a/Livres' })).toBe('Sur cet ordinateur et dans le dossier /home/a/Livres');
  });
});

describe('opening problem', () => {
  it('says what happened and where the copy is', async () => {
    const { openingProblemText } = await import('./OpeningProblem');
    expect(openingProblemText({ problem: 'corrupt', copyKey: 'corvanel:state:corrupt-1' })).toBe(
      "Le fichier de sauvegarde local était corrompu (JSON invalide). Rien n'a été effacé et aucun nouveau dossier n'a été créé à sa place — une copie de l'état d'origine est conservée (clé : corvanel:state:corrupt-1).",
    );
    expect(openingProblemText({ problem: 'migration', copyKey: null })).toBe(
      "La migration des données locales a échoué. Rien n'a été effacé et aucun nouveau dossier n'a été créé à sa place.",
    );
  });
});
