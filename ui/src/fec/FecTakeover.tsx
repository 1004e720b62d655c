// The takeover mode of the FEC import: what last year's closing balances give as this year's openings and
// as stubs (assets, loans, securities, partners), then applied part by part as one undoable change.
import { useState } from 'react';
import { useAppData } from '../app/AppData';
import { formatAmount, formatDate, formatNumber } from '../format';
import { ConfirmDialog, useAction } from '../ui/ActionDialogs';
import { applyFecTakeover, fecTakeover, type FecTakeover, type FecTakeoverPart, type FecTakeoverParts } from './api';
import { FecUnreadLines } from './FecUnread';
import './FecTakeover.css';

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

const ALL_PARTS: FecTakeoverParts = {
  ouverture: true,
  exercice: true,
  biens: true,
  immobilisations: true,
  prets: true,
  titres: true,
  associes: true,
};

const count = (n: number, one: string, many: string) => `${formatNumber(n)} ${n > 1 ? many : one}`;

function partLabels(p: FecTakeover): [FecTakeoverPart, string][] {
  const y = p.exerciceCible;
  return [
    ['ouverture', `Bilan d'ouverture et soldes détaillés (${count(p.nbComptesOuverture, 'compte', 'comptes')})`],
    ['exercice', `${y.cree ? 'Exercice suivant créé et rendu actif' : `Exercice suivant rendu actif : ${y.label}`} (${formatDate(y.start)} → ${formatDate(y.end)})`],
    ['biens', `Biens (${formatNumber(p.biens.length)})`],
    ['immobilisations', `Agencements et mobilier (${formatNumber(p.immobilisationsLiees.length)})`],
    ['prets', `Prêts (${formatNumber(p.prets.length)})`],
    ['titres', `Titres (${formatNumber(p.titres.length)})`],
    ['associes', `Comptes courants d'associés (${formatNumber(p.associes.length)})`],
  ];
}

export function FecTakeoverView({ companyId, file, onApplied }: { companyId: string; file: File; onApplied?: () => void }) {
  const { reload } = useAppData();
  const [busy, run] = useAction();
  const [proposal, setProposal] = useState<FecTakeover | null>(null);
  const [parts, setParts] = useState<FecTakeoverParts>(ALL_PARTS);
  const [confirming, setConfirming] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const show = () => void run(async () => setProposal(await fecTakeover(companyId, file)));
  const chosen = Object.values(parts).some(Boolean);

  const apply = async () => {
    if (!proposal) return;
    const applied = await applyFecTakeover(companyId, proposal.pendingId, parts);
    setResult(applied.message);
    onApplied?.();
    await reload();
  };

  return (
    <div className="fec-takeover">
      <p>
        La reprise de bilan se fait dans l'onglet <strong>Bilan</strong> → vous y serez redirigé pour sélectionner à nouveau le fichier et
        choisir les postes à reprendre.
      </p>
      {!proposal && (
        <>
          <p className="hint">Voici d'abord ce que ce fichier reprendrait ; rien n'est écrit avant « Appliquer la reprise ».</p>
          <button type="button" className="btn btn--secondary" onClick={show} aria-busy={busy}>
            {busy ? 'Lecture…' : 'Voir la reprise de bilan'}
          </button>
        </>
      )}
      {proposal && <Proposal p={proposal} />}
      {proposal && result === null && (
        <>
          <fieldset className="fec-takeover__parts">
            <legend className="field__label">Postes à reprendre</legend>
            {partLabels(proposal).map(([key, label]) => (
              <label key={key} className="fec-takeover__part">
                <input type="checkbox" checked={parts[key]} onChange={(e) => setParts((cur) => ({ ...cur, [key]: e.target.checked }))} />
                <span>{label}</span>
              </label>
            ))}
          </fieldset>
          <button type="button" className="btn btn--primary" onClick={() => setConfirming(true)} disabled={!chosen}>
            Appliquer la reprise
          </button>
        </>
      )}
      {result !== null && (
        <div className="notice notice--info fec-takeover__result" role="status">
          <p>{result}</p>
        </div>
      )}
      {confirming && proposal && (
        <ConfirmDialog
          title="Appliquer la reprise ?"
          tone="neutral"
          confirmLabel="Appliquer la reprise"
          busyLabel="Application…"
          keepOpenOnRefusal={false}
          onConfirm={apply}
          onClose={() => setConfirming(false)}
        >
          <p>
            Les postes cochés de « {file.name} » sont écrits dans la société : le bilan d'ouverture est remplacé, les biens, prêts, titres et
            comptes d'associés déjà présents ne sont pas ajoutés une seconde fois.
          </p>
          <p className="hint">La reprise s'annule en une fois : bouton « Annuler » de la barre du haut (Ctrl+Z).</p>
        </ConfirmDialog>
      )}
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
      <FecUnreadLines unread={p.nonLues} />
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
