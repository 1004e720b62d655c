// "Exporter OFX": the bank lines of the active fiscal year, for the account shown or all, as a file.
import { useAction } from '../ui/ActionDialogs';
import { saveOfxExport } from './api';

export function ExportOfxButton({ companyId, accountId }: { companyId: string; accountId: string }) {
  const [busy, run] = useAction();
  const exportNow = () =>
    void run(async () => {
      await saveOfxExport(companyId, accountId);
    });
  return (
    <button
      type="button"
      className="btn btn--secondary"
      onClick={exportNow}
      aria-busy={busy}
      title={accountId ? "Les transactions de ce compte sur l'exercice actif" : "Les transactions de tous les comptes sur l'exercice actif"}
    >
      Exporter OFX
    </button>
  );
}
