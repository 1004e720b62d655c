// Lines imported in no fiscal year appear on no screen: the notice says where they are and creates their year.
import { useState } from 'react';
import { useAppData } from '../app/AppData';
import { createYear } from '../books/api';
import { formatDate } from '../format';
import { useAction } from '../ui/ActionDialogs';
import type { OutsideYears } from './api';

export function OutsideYearsNotice({ companyId, hors, onCreated }: { companyId: string; hors: OutsideYears; onCreated: () => void }) {
  const { reload } = useAppData();
  const [busy, run] = useAction();
  const [created, setCreated] = useState<string | null>(null);
  const year = hors.exercice;
  if (created) return <p>« {created} » créé et choisi : ses opérations s'affichent ci-dessous.</p>;
  const create = async () => {
    if (!year) return;
    const ok = await run(async () => {
      await createYear(companyId, year.fiscalYearStart, year.fiscalYearEnd);
      await reload();
    });
    if (ok) {
      setCreated(year.label);
      onCreated();
    }
  };
  return (
    <>
      <p>{hors.message}</p>
      {year ? (
        <p>
          <button type="button" className="btn btn--secondary btn--small" aria-busy={busy} onClick={() => void create()}>
            Créer l'exercice du {formatDate(year.fiscalYearStart)} au {formatDate(year.fiscalYearEnd)}
          </button>
        </p>
      ) : (
        <p>Créez leur exercice sur l'écran Exercices : ses dates chevauchent celles d'un exercice existant, à ajuster.</p>
      )}
    </>
  );
}
