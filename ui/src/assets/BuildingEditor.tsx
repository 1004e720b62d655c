import { useId, useState } from 'react';
import { isoFromFrenchDate } from '../companies/identity';
import { formatDate, formatNumber } from '../format';
import { useAction } from '../ui/ActionDialogs';
import { DAYS_360, MONTHLY, updateBuilding, type Building, type Component, type ScheduleAnswer, type Typology } from './api';
import {
  amountText,
  conformityNotice,
  fractionOf,
  percentText,
  prorataText,
  readMoney,
  readNumber,
  shareSum,
  shareSumComplete,
  weightedDuration,
} from './display';
import { DateField, ProrataChoice, SelectField, TextField } from './fields';

const REFUSED = 'Enregistrement du bien impossible';

interface Row {
  key: number;
  label: string;
  share: string;
  duree: string;
  /** The stored component, so that what the screen does not edit is kept. */
  stored: Partial<Component>;
}

let rowKeys = 0;

const rowOf = (c: Partial<Component>): Row => ({
  key: ++rowKeys,
  label: c.label ?? '',
  share: percentText(c.quotePart),
  duree: typeof c.duree === 'number' ? String(c.duree) : '',
  stored: c,
});

interface Props {
  companyId: string;
  bien: Building;
  typologies: readonly Typology[];
  schedule: ScheduleAnswer | null;
  onSaved: (bien: Building) => Promise<void> | void;
}

/** The building's fields and its components; the figures under them are the server's for what is saved. */
export function BuildingEditor({ companyId, bien, typologies, schedule, onSaved }: Props) {
  const name = useId();
  const [label, setLabel] = useState(bien.label ?? '');
  const [typologie, setTypologie] = useState(bien.typologie ?? '');
  const [adresse, setAdresse] = useState(bien.adresse ?? '');
  const [prix, setPrix] = useState(amountText(bien.prix));
  const [frais, setFrais] = useState(amountText(bien.frais));
  const [date, setDate] = useState(bien.acquisitionDate ? formatDate(bien.acquisitionDate) : '');
  const [land, setLand] = useState(percentText(bien.quotePartTerrain ?? 0));
  const [compte, setCompte] = useState(bien.compte ?? '');
  const [prorata, setProrata] = useState(bien.prorataTemporis === DAYS_360 ? DAYS_360 : MONTHLY);
  const [crl, setCrl] = useState(bien.crlAssujetti === true);
  const [rows, setRows] = useState<Row[]>(() => (bien.composants ?? []).map(rowOf));
  const [dirty, setDirty] = useState(false);
  const [busy, run] = useAction();

  // Every change marks the form as not saved.
  const edit =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      set(v);
      setDirty(true);
    };
  const editRow = (key: number, patch: Partial<Row>) => {
    setRows((rs) => rs.map((r) => (r.key === key ? { ...r, ...patch } : r)));
    setDirty(true);
  };

  const chooseType = (id: string) => {
    setTypologie(id);
    const t = typologies.find((x) => x.id === id);
    if (t) setLand(percentText(t.land));
    setDirty(true);
  };
  const chosen = typologies.find((t) => t.id === typologie);

  const shares = rows.map((r) => readNumber(r.share));
  const durations = rows.map((r) => readNumber(r.duree));
  const sum = shareSum(shares.map((s) => ({ quotePart: s === null ? NaN : s / 100 })));
  const landValue = readNumber(land);
  const iso = isoFromFrenchDate(date);
  const rowsReadable = shares.every((s) => s !== null && s >= 0) && durations.every((d) => d !== null && d >= 0);
  const valid = label.trim() !== '' && iso !== null && landValue !== null && landValue >= 0 && landValue <= 100 && rowsReadable;

  const save = async () => {
    if (!valid) return;
    await run(async () => {
      const [p, f] = await readMoney(
        [
          ["Prix d'acquisition", prix],
          ["Frais d'acquisition", frais],
        ],
        REFUSED,
      );
      // A new component goes without id: the books give it one.
      const composants = rows.map((r, i) => ({
        ...r.stored,
        label: r.label.trim(),
        quotePart: fractionOf(shares[i]!),
        duree: durations[i]!,
      }));
      const answer = await updateBuilding(companyId, bien.id, {
        label: label.trim(),
        typologie,
        adresse: adresse.trim(),
        prix: p,
        frais: f,
        acquisitionDate: iso ?? '',
        quotePartTerrain: fractionOf(landValue!),
        prorataTemporis: prorata,
        composants,
        // Blank keeps the default account.
        ...(compte.trim() ? { compte: compte.trim() } : {}),
        crlAssujetti: crl,
      });
      setDirty(false);
      await onSaved(answer.bien);
    });
  };

  const notice = conformityNotice(schedule?.conformite);
  const duration = weightedDuration(schedule?.conformite);
  const prorataShown = prorataText(schedule?.summary);
  const complete = shareSumComplete(sum);

  return (
    <section className="card card--flush assets-card" aria-label="Fiche du bien">
      <header className="card__header">
        <h2 className="card__title">Fiche du bien</h2>
        {dirty && <span className="badge badge--warning">Non enregistré</span>}
      </header>
      <form
        className="assets-card__body"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <div className="assets-fields">
          <TextField label="Nom du bien" value={label} onChange={edit(setLabel)} className="assets-fields__wide" />
          <SelectField
            label="Type"
            value={typologie}
            onChange={chooseType}
            options={[...(chosen || typologie === '' ? [] : [[typologie, typologie] as const]), ...typologies.map((t) => [t.id, t.label] as const)]}
          />
          <TextField label="Adresse" value={adresse} onChange={edit(setAdresse)} />
          <TextField label="Prix d'acquisition (net vendeur)" value={prix} onChange={edit(setPrix)} inputMode="decimal" suffix="€" />
          <TextField label="Frais d'acquisition capitalisés" value={frais} onChange={edit(setFrais)} inputMode="decimal" suffix="€" />
          <DateField label="Date de l'acte" value={date} onChange={edit(setDate)} />
          <TextField
            label="Quote-part terrain"
            value={land}
            onChange={edit(setLand)}
            inputMode="decimal"
            suffix="%"
            invalid={landValue === null || landValue < 0 || landValue > 100}
          />
          <TextField label="Compte d'immobilisation" value={compte} onChange={edit(setCompte)} inputMode="numeric" placeholder="2131" />
          <ProrataChoice name={`${name}-prorata`} value={prorata} onChange={edit(setProrata)} />
          <label className="assets-check">
            <input type="checkbox" checked={crl} onChange={(e) => edit(setCrl)(e.target.checked)} />
            <span>Loyers soumis à la CRL</span>
          </label>
        </div>

        <div className="assets-components">
          <div className="assets-components__head">
            <h3 className="assets-subtitle">Composants</h3>
            {duration !== null && (
              <span className="assets-figure">
                Durée moyenne pondérée : <strong className="num">{formatNumber(duration)} ans</strong>
              </span>
            )}
            {prorataShown && (
              <span className="assets-figure">
                Prorata 1ère année : <strong className="num">{prorataShown}</strong>
              </span>
            )}
          </div>
          <table className="table table--dense assets-components__table">
            <thead>
              <tr>
                <th scope="col">Composant</th>
                <th scope="col" className="num">
                  Quote-part (%)
                </th>
                <th scope="col" className="num">
                  Durée (ans)
                </th>
                <th scope="col" className="table__narrow">
                  <span className="visually-hidden">Retirer</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r, i) => (
                <tr key={r.key}>
                  <td>
                    <input className="input input--small assets-components__label" aria-label={`Libellé du composant ${i + 1}`} value={r.label} onChange={(e) => editRow(r.key, { label: e.target.value })} />
                  </td>
                  <td className="num">
                    <input
                      className="input input--small num assets-components__num"
                      aria-label={`Quote-part du composant ${i + 1}`}
                      inputMode="decimal"
                      value={r.share}
                      aria-invalid={shares[i] === null || undefined}
                      onChange={(e) => editRow(r.key, { share: e.target.value })}
                    />
                  </td>
                  <td className="num">
                    <input
                      className="input input--small num assets-components__num"
                      aria-label={`Durée du composant ${i + 1}`}
                      inputMode="numeric"
                      value={r.duree}
                      aria-invalid={durations[i] === null || undefined}
                      onChange={(e) => editRow(r.key, { duree: e.target.value })}
                    />
                  </td>
                  <td className="table__narrow">
                    <button
                      type="button"
                      className="btn btn--secondary btn--small"
                      aria-label={`Retirer le composant ${r.label || i + 1}`}
                      onClick={() => {
                        setRows((rs) => rs.filter((x) => x.key !== r.key));
                        setDirty(true);
                      }}
                    >
                      Retirer
                    </button>
                  </td>
                </tr>
              ))}
              {rows.length === 0 && (
                <tr>
                  <td colSpan={4} className="muted">
                    Aucun composant.
                  </td>
                </tr>
              )}
            </tbody>
            <tfoot>
              <tr>
                <td>Total</td>
                <td className={complete ? 'num assets-sum assets-sum--ok' : 'num assets-sum assets-sum--bad'} data-testid="share-sum">
                  {formatNumber(sum * 100, 2)} %{complete ? '' : ' ≠ 100%'}
                </td>
                <td colSpan={2} />
              </tr>
            </tfoot>
          </table>
          <div className="assets-components__actions">
            <button
              type="button"
              className="btn btn--secondary btn--small"
              onClick={() => {
                setRows((rs) => [...rs, rowOf({})]);
                setDirty(true);
              }}
            >
              Ajouter un composant
            </button>
            {chosen && chosen.components.length > 0 && (
              <button
                type="button"
                className="btn btn--secondary btn--small"
                onClick={() => {
                  setRows(chosen.components.map((c) => rowOf(c)));
                  setDirty(true);
                }}
              >
                Reprendre la décomposition du type
              </button>
            )}
          </div>
          {notice && (
            <div className={notice.tone === 'ok' ? 'assets-conformity assets-conformity--ok' : 'assets-conformity assets-conformity--warn'} role="status">
              <p>
                {notice.tone === 'ok' ? '✓ ' : '⚠ '}
                {notice.title}
              </p>
              {notice.lines.length > 0 && (
                <ul>
                  {notice.lines.map((l) => (
                    <li key={l}>{l}</li>
                  ))}
                </ul>
              )}
              {dirty && <p className="hint">Selon la décomposition enregistrée.</p>}
            </div>
          )}
        </div>

        <div className="form-footer assets-card__footer">
          <button type="submit" className="btn btn--primary" disabled={!valid || !dirty} aria-busy={busy}>
            {busy ? 'Enregistrement…' : 'Enregistrer'}
          </button>
        </div>
      </form>
    </section>
  );
}
