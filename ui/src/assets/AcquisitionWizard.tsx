import { useEffect, useState } from 'react';
import { isoFromFrenchDate } from '../companies/identity';
import { formatAmount, formatDate } from '../format';
import { getAllBankLines, type BankLine } from '../journal/api';
import { DialogButtons, useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import {
  acquisitionContext,
  previewAcquisition,
  recordAcquisition,
  type AcquisitionPlan,
  type AcquisitionRequest,
  type Building,
  type FinancingSource,
  type PartnerOd,
  type SourceType,
  type Typology,
} from './api';
import { fractionOf, percentText, readNumber } from './display';
import { DateField, SelectField, TextField } from './fields';

const NEW = '__nouveau__';
const STEPS = ['Le bien', 'Le financement', 'Contrôle et écritures'] as const;

export const SOURCE_TYPES: readonly (readonly [SourceType, string])[] = [
  ['cca', 'Apport en compte courant (CCA)'],
  ['cca-existante', "Apport déjà passé en OD (crédit 4551)"],
  ['virement', 'Virement de la banque au notaire'],
  ['emprunt', 'Emprunt débloqué au notaire'],
  ['remboursement', 'Trop-perçu remboursé par le notaire'],
];

/** The accounts proposed in a breakdown. */
const ACCOUNTS = ['238', '2115', '2131', '6226', '6354', '6228', '6275', '635100', '614000', '2755', '165', '706'];

interface DraftLine {
  compte: string;
  montant: string;
  signe: '+' | '-';
}
interface DraftSource {
  type: SourceType;
  odId: string;
  associeName: string;
  bankLineKey: string;
  montant: string;
  date: string;
  label: string;
  ventilation: DraftLine[];
}

const blankSource = (type: SourceType): DraftSource => ({ type, odId: '', associeName: '', bankLineKey: '', montant: '', date: '', label: '', ventilation: [] });

function toRequest(s: DraftSource, solder = false): FinancingSource {
  const iso = isoFromFrenchDate(s.date);
  return {
    type: s.type,
    ...(s.associeName.trim() ? { associeName: s.associeName.trim() } : {}),
    ...(s.odId ? { odId: s.odId } : {}),
    ...(s.bankLineKey ? { bankLineKey: s.bankLineKey } : {}),
    ...(s.montant.trim() && !s.bankLineKey && !s.odId ? { montant: s.montant } : {}),
    ...(iso ? { date: iso } : {}),
    ...(s.label.trim() ? { label: s.label.trim() } : {}),
    ...(solder ? { solder: true } : {}),
    ventilation: s.ventilation.filter((l) => l.compte.trim() !== '' || l.montant.trim() !== '').map((l) => ({ compte: l.compte.trim(), montant: l.montant, signe: l.signe })),
  };
}

const typed = (v: number | string | undefined) => (typeof v === 'number' ? String(v).replace('.', ',') : (v ?? ''));

/** A source as the server rebuilt it from the earlier entries, as the form edits it. */
function draftOf(s: FinancingSource): DraftSource {
  return {
    type: s.type,
    odId: s.odId ?? '',
    associeName: s.associeName ?? '',
    bankLineKey: s.bankLineKey ?? '',
    montant: typed(s.montant),
    date: s.date ? formatDate(s.date) : '',
    label: s.label ?? '',
    ventilation: s.ventilation.map((l) => ({ compte: l.compte, montant: typed(l.montant), signe: l.signe })),
  };
}

interface Props {
  companyId: string;
  typologies: readonly Typology[];
  buildings: readonly Building[];
  /** The building open on the screen: the wizard books (or books again) its acquisition. */
  initialId?: string | null;
  onClose: () => void;
  onDone: (plan: AcquisitionPlan) => Promise<void> | void;
}

/**
 * The acquisition wizard: the building, then each source of financing with its breakdown, then the checks
 * and the entries the server would write. Nothing is written before the last step's button.
 */
export function AcquisitionWizard({ companyId, typologies, buildings, initialId, onClose, onDone }: Props) {
  const existing = buildings.find((b) => b.id === initialId) ?? null;
  const [step, setStep] = useState(0);
  const [bienId, setBienId] = useState(existing?.id ?? NEW);
  const chosen = buildings.find((b) => b.id === bienId) ?? null;
  const [label, setLabel] = useState(existing?.label ?? '');
  const [typologie, setTypologie] = useState(existing?.typologie ?? 'appartement');
  const [land, setLand] = useState(percentText(existing?.quotePartTerrain ?? typologies.find((t) => t.id === 'appartement')?.land ?? 0.15));
  const [prix, setPrix] = useState(existing?.prix ? String(existing.prix).replace('.', ',') : '');
  const [dateActe, setDateActe] = useState(existing?.acquisitionDate ? formatDate(existing.acquisitionDate) : '');
  const [sources, setSources] = useState<DraftSource[]>([]);
  const [lines, setLines] = useState<BankLine[]>([]);
  const [partnerOds, setPartnerOds] = useState<PartnerOd[]>([]);
  const [plan, setPlan] = useState<AcquisitionPlan | null>(null);
  const [busy, run] = useAction();

  // A building booked by the wizard before reopens on its sources (another building starts with none); the ODs
  // crediting 4551 are offered.
  useEffect(() => {
    let live = true;
    void acquisitionContext(companyId, bienId === NEW ? null : bienId).then((c) => {
      if (!live) return;
      setPartnerOds(c.ccaOds);
      setSources(c.earlier ? c.earlier.sources.map(draftOf) : []);
    });
    return () => {
      live = false;
    };
  }, [companyId, bienId]);

  useEffect(() => {
    let live = true;
    void getAllBankLines(companyId, { account: '', state: '', q: '', year: 'all' }).then((l) => live && setLines(l));
    return () => {
      live = false;
    };
  }, [companyId]);

  const chooseBuilding = (id: string) => {
    setBienId(id);
    const b = buildings.find((x) => x.id === id);
    if (!b) return;
    setLabel(b.label ?? '');
    setTypologie(b.typologie ?? 'appartement');
    setLand(percentText(b.quotePartTerrain));
    if (b.acquisitionDate) setDateActe(formatDate(b.acquisitionDate));
  };
  const chooseType = (id: string) => {
    setTypologie(id);
    const t = typologies.find((x) => x.id === id);
    if (t && bienId === NEW) setLand(percentText(t.land));
  };
  const landValue = readNumber(land);

  const request = (solderAt = -1): AcquisitionRequest => {
    const iso = isoFromFrenchDate(dateActe);
    return {
      ...(bienId !== NEW ? { bienId } : {}),
      label: label.trim(),
      typologie,
      ...(prix.trim() ? { prix } : {}),
      ...(iso ? { dateActe: iso } : {}),
      ...(landValue !== null ? { quotePartTerrain: fractionOf(landValue) } : {}),
      sources: sources.map((s, i) => toRequest(s, i === solderAt)),
    };
  };

  const change = (i: number, patch: Partial<DraftSource>) => setSources((all) => all.map((s, k) => (k === i ? { ...s, ...patch } : s)));
  const changeLine = (i: number, j: number, patch: Partial<DraftLine>) =>
    change(i, { ventilation: sources[i].ventilation.map((l, k) => (k === j ? { ...l, ...patch } : l)) });

  // "Solder par prix bien": the server adds the rest of the source onto land and building.
  const solder = (i: number) =>
    void run(async () => {
      const p = await previewAcquisition(companyId, request(i));
      const v = p.sources[i]?.ventilation;
      if (v) change(i, { ventilation: v.map((l) => ({ compte: l.compte, montant: String(l.montant).replace('.', ','), signe: l.signe })) });
    });

  const check = () =>
    void run(async () => {
      setPlan(await previewAcquisition(companyId, request()));
      setStep(2);
    });

  const write = () =>
    void run(async () => {
      const done = await recordAcquisition(companyId, request());
      await onDone(done);
      onClose();
    });

  const debits = lines.filter((l) => l.amount < 0);
  const credits = lines.filter((l) => l.amount > 0);
  const lineOption = (l: BankLine) => [l.key, `${formatDate(l.date)} · ${l.name} · ${formatAmount(l.amount)}`] as const;

  const actions =
    step === 0 ? (
      <DialogButtons onCancel={onClose} label="Suivant" busy={false} onClick={() => setStep(1)} />
    ) : step === 1 ? (
      <>
        <button type="button" className="btn btn--secondary" onClick={() => setStep(0)}>
          Précédent
        </button>
        <DialogButtons onCancel={onClose} label="Contrôler" busyLabel="Contrôle…" busy={busy} onClick={check} />
      </>
    ) : (
      <>
        <button type="button" className="btn btn--secondary" onClick={() => setStep(1)}>
          Précédent
        </button>
        <DialogButtons onCancel={onClose} label="Comptabiliser l'acquisition" busyLabel="Comptabilisation…" busy={busy} disabled={!plan?.controlesPasses} onClick={write} />
      </>
    );

  return (
    <Dialog title={`Acquisition d'un bien — ${STEPS[step]}`} size="wide" describe={false} onClose={onClose} actions={actions}>
      <ol className="wizard-steps" aria-label="Étapes">
        {STEPS.map((s, i) => (
          <li key={s} aria-current={i === step ? 'step' : undefined} className={i === step ? 'wizard-steps__current' : undefined}>
            {i + 1}. {s}
          </li>
        ))}
      </ol>

      {step === 0 && (
        <div className="form-grid assets-form">
          <SelectField
            label="Bien"
            value={bienId}
            onChange={chooseBuilding}
            className="form-grid__wide"
            options={[[NEW, 'Nouveau bien'] as const, ...buildings.map((b) => [b.id, b.label || b.id] as const)]}
          />
          <TextField label="Nom du bien" value={label} onChange={setLabel} autoFocus />
          <SelectField label="Type" value={typologie} onChange={chooseType} options={typologies.map((t) => [t.id, t.label] as const)} disabled={chosen !== null} />
          <TextField label="Prix du bien (net vendeur)" value={prix} onChange={setPrix} inputMode="decimal" suffix="€" />
          <DateField label="Date de l'acte" value={dateActe} onChange={setDateActe} />
          <TextField label="Quote-part terrain" value={land} onChange={setLand} inputMode="decimal" suffix="%" invalid={landValue === null || landValue < 0 || landValue > 100} />
          {chosen && <p className="hint form-grid__wide">Les écritures d'une acquisition déjà comptabilisée par l'assistant sont remplacées par les nouvelles.</p>}
        </div>
      )}

      {step === 1 && (
        <div className="wizard-sources">
          {sources.length === 0 && <p className="muted">Aucune source de financement : ajoutez-en au moins une.</p>}
          {sources.map((s, i) => (
            <fieldset key={i} className="wizard-source" aria-label={`Source ${i + 1}`}>
              <legend>
                Source {i + 1} · {SOURCE_TYPES.find(([t]) => t === s.type)?.[1]}
              </legend>
              <div className="form-grid assets-form">
                {s.type === 'cca' && <TextField label="Associé" value={s.associeName} onChange={(v) => change(i, { associeName: v })} />}
                {(s.type === 'virement' || s.type === 'remboursement') && (
                  <SelectField
                    label="Ligne du relevé"
                    value={s.bankLineKey}
                    onChange={(v) => change(i, { bankLineKey: v })}
                    options={[['', s.type === 'virement' ? 'Saisie manuelle' : '— Choisir —'] as const, ...(s.type === 'virement' ? debits : credits).map(lineOption)]}
                  />
                )}
                {s.type === 'cca-existante' && (
                  <SelectField
                    label="OD d'apport"
                    value={s.odId}
                    onChange={(v) => change(i, { odId: v })}
                    className="form-grid__wide"
                    options={[['', '— Choisir —'] as const, ...partnerOds.map((o) => [o.id, `${formatDate(o.date)} · ${o.label} · ${formatAmount(o.montant)}`] as const)]}
                  />
                )}
                {s.type === 'emprunt' && <TextField label="Emprunt" value={s.label} onChange={(v) => change(i, { label: v })} />}
                {!s.bankLineKey && s.type !== 'remboursement' && s.type !== 'cca-existante' && (
                  <>
                    <TextField label="Montant" value={s.montant} onChange={(v) => change(i, { montant: v })} inputMode="decimal" suffix="€" />
                    <DateField label="Date" value={s.date} onChange={(v) => change(i, { date: v })} />
                  </>
                )}
              </div>
              <table className="table wizard-breakdown">
                <caption className="muted">Ventilation (par défaut : tout en acompte 238)</caption>
                <thead>
                  <tr>
                    <th scope="col">Compte</th>
                    <th scope="col">Sens</th>
                    <th scope="col" className="num">
                      Montant
                    </th>
                    <th scope="col" />
                  </tr>
                </thead>
                <tbody>
                  {s.ventilation.map((l, j) => (
                    <tr key={j}>
                      <td>
                        <input className="input input--small" list="wizard-accounts" aria-label={`Compte, ligne ${j + 1} de la source ${i + 1}`} value={l.compte} onChange={(e) => changeLine(i, j, { compte: e.target.value })} />
                      </td>
                      <td>
                        <select className="select input--small" aria-label={`Sens, ligne ${j + 1} de la source ${i + 1}`} value={l.signe} onChange={(e) => changeLine(i, j, { signe: e.target.value as '+' | '-' })}>
                          <option value="+">+ à payer</option>
                          <option value="-">− à déduire</option>
                        </select>
                      </td>
                      <td className="num">
                        <input className="input input--small num" inputMode="decimal" aria-label={`Montant, ligne ${j + 1} de la source ${i + 1}`} value={l.montant} onChange={(e) => changeLine(i, j, { montant: e.target.value })} />
                      </td>
                      <td>
                        <button type="button" className="btn btn--link btn--small" onClick={() => change(i, { ventilation: s.ventilation.filter((_, k) => k !== j) })}>
                          Retirer
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <div className="books-toolbar">
                <button type="button" className="btn btn--secondary btn--small" onClick={() => change(i, { ventilation: [...s.ventilation, { compte: '', montant: '', signe: '+' }] })}>
                  Ajouter une ligne
                </button>
                <button type="button" className="btn btn--secondary btn--small" onClick={() => solder(i)}>
                  Solder par prix bien
                </button>
                <span className="books-toolbar__end" />
                <button type="button" className="btn btn--danger-outline btn--small" onClick={() => setSources((all) => all.filter((_, k) => k !== i))}>
                  Retirer la source
                </button>
              </div>
            </fieldset>
          ))}
          <datalist id="wizard-accounts">
            {ACCOUNTS.map((a) => (
              <option key={a} value={a} />
            ))}
          </datalist>
          <div className="books-toolbar">
            {SOURCE_TYPES.map(([t, l]) => (
              <button key={t} type="button" className="btn btn--secondary btn--small" onClick={() => setSources((all) => [...all, blankSource(t)])}>
                + {l}
              </button>
            ))}
          </div>
        </div>
      )}

      {step === 2 && plan && <PlanView plan={plan} />}
    </Dialog>
  );
}

function PlanView({ plan }: { plan: AcquisitionPlan }) {
  return (
    <div className="wizard-plan">
      {plan.blocking ? (
        <div className="notice notice--danger" role="alert">
          <p>
            <strong>{plan.blocking.titre}</strong> — {plan.blocking.message}
          </p>
        </div>
      ) : (
        <p className="notice notice--success" role="status">
          Contrôles passés : {plan.ods.length + plan.bankEntries.length} écriture{plan.ods.length + plan.bankEntries.length > 1 ? 's' : ''} à passer, toutes contrôlées.
        </p>
      )}
      <dl className="wizard-totals">
        <dt>Total des sources</dt>
        <dd className="num">{formatAmount(plan.totalSources)}</dd>
        <dt>Total ventilé</dt>
        <dd className="num">{formatAmount(plan.totalVentile)}</dd>
        <dt>Prix capitalisé</dt>
        <dd className="num">{formatAmount(plan.prixCapitalise)}</dd>
        {plan.solde238Anterieur !== 0 && (
          <>
            <dt>Acomptes 238 déjà versés</dt>
            <dd className="num">{formatAmount(plan.solde238Anterieur)}</dd>
          </>
        )}
      </dl>
      {[...plan.ods, ...plan.bankEntries].map((e, i) => (
        <table key={i} className="table wizard-entry">
          <caption>
            {e.date ? `${formatDate(e.date)} · ` : ''}
            {e.label}
          </caption>
          <tbody>
            {e.lines.map((l, j) => (
              <tr key={j}>
                <td>{l.account}</td>
                <td className="num">{l.debit ? formatAmount(l.debit) : ''}</td>
                <td className="num">{l.credit ? formatAmount(l.credit) : ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ))}
    </div>
  );
}
