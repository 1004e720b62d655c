// How an OD presents itself in the list and the editor: its state and where it comes from.
import type { Od } from './api';

const SOURCE_LABEL: Record<string, string> = {
  extourne: 'Extourne',
  'correction-exercice-clos': 'Correction',
  amort: 'Amortissements',
  'tva-liquidation': 'TVA',
  'stock-variation': 'Stocks',
  'acompte-is': 'Acompte IS',
  'cfe-provision': 'CFE',
  'interets-cca': 'Intérêts CCA',
  paie: 'Paie',
  achat: 'Achat',
};

export function sourceLabel(od: Od): string | null {
  const s = od.source ?? '';
  if (!s || s === 'manuelle' || s === 'manual') return null;
  if (SOURCE_LABEL[s]) return SOURCE_LABEL[s];
  if (s.startsWith('cloture')) return 'Clôture';
  if (s.startsWith('distribution')) return 'Distribution';
  return s;
}

export function OdBadges({ od }: { od: Od }) {
  const source = sourceLabel(od);
  return (
    <>
      {od.validated ? <span className="badge badge--success">Contrôlée</span> : <span className="badge badge--warning">Brouillon</span>}
      {source && (
        <span className="badge badge--source" title={od.module ? 'Écrite par un module' : 'Générée par corvanel'}>
          {source}
        </span>
      )}
    </>
  );
}
