// "Exporter OFX": the bank lines of the active fiscal year, for the account shown or all, as a file.
import { useAction } from '../ui/ActionDialogs';
import { fetchOfxExport } from './api';

export function ExportOfxButton({ companyId, accountId }: { companyId: string; accountId: string }) {
  const [busy, run] = useAction();
  const exportNow = () =>
    void run(async () => {
      const { blob, name } = await fetchOfxExport(companyId, accountId);
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = name;
      document.body.append(a);
      a.click();
      a.remove();
      // The download has its own copy once started.
      window.setTimeout(() => URL.revokeObjectURL(url), 10_000);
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
