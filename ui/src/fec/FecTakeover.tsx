// The takeover mode of the FEC import: what last year's closing balances would give as this year's openings
// and as stubs (assets, loans, securities, partners). Read-only until the balance-sheet screen applies it.
import { useState } from 'react';
import { formatAmount, formatDate, formatNumber } from '../format';
import { useAction } from '../ui/ActionDialogs';
import { fecTakeover, type FecTakeover } from './api';

const OPENING_FIELDS: [key: string, label: string][] = [
  ['creancesClients', 'Créances clients'],
  ['autresCreancesActif', 'Autres créances'],
  ['chargesConstateesAvance', "Charges constatées d'avance"],
  ['vmpDisponibilites', 'Valeurs mobilières et disponibilités'],
  ['soldeBanqueOuverture', 'Banque'],
  ['caisse', 'Caisse'],
  ['reserves', 'Réserves'],
  ['reportANouveau', 'Report à nouveau'],
  ['acomptesDividendes', 'Acomptes sur dividendes'],
  ['provisionsRisques', 'Provisions pour risques'],
  ['fournisseurs', 'Fournisseurs'],
  ['autresDettesPassif', 'Autres dettes'],
  ['produitsConstatesAvance', "Produits constatés d'avance"],
];

const count = (n: number, one: string, many: string) => `${formatNumber(n)} ${n > 1 ? many : one}`;

export function FecTakeoverView({ companyId, file }: { companyId: string; file: File }) {
  const [busy, run] = useAction();
  const [proposal, setProposal] = useState<FecTakeover | null>(null);
  const show = () => void run(async () => setProposal(await fecTakeover(companyId, file)));

  return (
    <div className="fec-takeover">
      <p>
        La reprise de bilan se fait dans l'onglet <strong>Bilan</strong> → vous y serez redirigé pour sélectionner à nouveau le fichier et
        choisir les postes à reprendre.
      </p>
      <p className="hint">L'application de la reprise viendra avec l'écran du bilan ; d'ici là, voici ce que ce fichier reprendrait.</p>
      {!proposal && (
        <button type="button" className="btn btn--secondary" onClick={show} aria-busy={busy}>
          {busy ? 'Lecture…' : 'Voir la reprise de bilan'}
        </button>
      )}
      {proposal && <Proposal p={proposal} />}
    </div>
  );
}

function Proposal({ p }: { p: FecTakeover }) {
  const opening = p.bilanOuverture;
  const figures = OPENING_FIELDS.filter(([k]) => typeof opening[k] === 'number' && Math.abs(opening[k] as number) >= 0.005);
  const stubs: [string, string][] = [
    ['Biens', count(p.biens.length, 'bien', 'biens')],
    ['Agencements et mobilier', count(p.immobilisationsLiees.length, 'élément', 'éléments')],
    ['Prêts', count(p.prets.length, 'prêt', 'prêts')],
    ['Titres', count(p.titres.length, 'titre', 'titres')],
    ['Associés', count(p.associes.length, 'compte courant', 'comptes courants')],
  ];
  return (
    <section className="fec-takeover__proposal" aria-label="Reprise de bilan proposée">
      <p className="fec-takeover__head">
        {count(p.nbEcritures, 'écriture analysée', 'écritures analysées')} · période <span className="num">{formatDate(p.dateMin)}</span> →{' '}
        <span className="num">{formatDate(p.dateMax)}</span>
      </p>
      <div className="fec-takeover__columns">
        <div>
          <h3 className="fec-takeover__title">Bilan d'ouverture</h3>
          <dl className="fec-takeover__figures">
            <dt>Capital détecté</dt>
            <dd className="num">{formatAmount(p.capital)}</dd>
            {/* The classes 6 and 7 add up debit-positive: a profit comes as a negative sum. */}
            <dt>{p.resultat > 0 ? "Perte de l'exercice" : "Bénéfice de l'exercice"}</dt>
            <dd className="num">{formatAmount(Math.abs(p.resultat))}</dd>
            {figures.map(([k, label]) => (
              <Figure key={k} label={label} value={opening[k] as number} />
            ))}
          </dl>
        </div>
        <div>
          <h3 className="fec-takeover__title">À reprendre</h3>
          <dl className="fec-takeover__figures">
            {stubs.map(([label, text]) => (
              <Figure key={label} label={label} text={text} />
            ))}
          </dl>
          <h3 className="fec-takeover__title">Comptes non repris</h3>
          {p.nonMappes.length === 0 ? (
            <p className="hint">Aucun : chaque compte trouve sa place.</p>
          ) : (
            <ul className="fec-takeover__unmapped">
              {p.nonMappes.map((a) => (
                <li key={a.account}>
                  <span className="mono">{a.account}</span> {a.lib} <span className="num">{formatAmount(a.solde)}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    </section>
  );
}

function Figure({ label, value, text }: { label: string; value?: number; text?: string }) {
  return (
    <>
      <dt>{label}</dt>
      <dd className="num">{text ?? formatAmount(value ?? 0)}</dd>
    </>
  );
}
