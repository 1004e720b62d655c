// The company screen's "Sauvegarde" card: export the books to a JSON file, or import one.
import { useState } from 'react';
import { useAppData } from '../app/AppData';
import { screenHref } from '../app/route';
import { ExportDialog } from './ExportDialog';
import { ImportDialog } from './ImportDialog';
import './backup.css';

export function BackupCard() {
  const { workspace, company, fiscalYears, fiscalYearId, reload } = useAppData();
  const [open, setOpen] = useState<'export' | 'import' | null>(null);
  const year = fiscalYears.find((y) => y.id === fiscalYearId) ?? null;
  return (
    <section className="card" aria-labelledby="societe-sauvegarde">
      <h2 id="societe-sauvegarde" className="card__title">
        Sauvegarde
      </h2>
      <p className="hint">Un fichier JSON garde toute la comptabilité ; il se réimporte ici ou sur un autre ordinateur.</p>
      <div className="backup-card__actions">
        <button type="button" className="btn btn--secondary" onClick={() => setOpen('export')} disabled={!company}>
          Exporter en JSON…
        </button>
        <button type="button" className="btn btn--secondary" onClick={() => setOpen('import')}>
          Importer un fichier JSON…
        </button>
      </div>
      {open === 'export' && company && (
        <ExportDialog
          companyId={company.id}
          denomination={company.denomination}
          yearLabel={year?.label ?? null}
          companyCount={workspace?.companies.length ?? 1}
          onClose={() => setOpen(null)}
          onExported={reload}
        />
      )}
      {open === 'import' && (
        <ImportDialog
          onClose={() => setOpen(null)}
          onImported={async () => {
            // Navigate first: the screen shown may belong to a company the import took away.
            window.location.hash = screenHref('accueil');
            await reload();
          }}
        />
      )}
    </section>
  );
}
