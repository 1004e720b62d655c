// A journal line turned into works or furniture of a building: the line goes to works in progress (235) and
// the item enters service from it. Opened from the bank screen's question or from the works list.
import { useEffect, useMemo, useState } from 'react';
import { isoFromFrenchDate } from '../companies/identity';
import { formatDate, formatMoney } from '../format';
import { DialogButtons, useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { capitaliseLine, getBuildings, getCapitalisableLines, type Building, type CapitalisableLine, type CapitaliseAnswer, type ItemKind } from './api';
import { numberText, readNumber } from './display';
import { DateField, SelectField, TextField } from './fields';

const DEFAULT_YEARS = 10;

/** The line to capitalise, as the dialog shows it. */
export interface LineToCapitalise {
  key: string;
  lineIndex: number;
  label: string;
  montant: number;
  /** YYYY-MM-DD or YYYYMMDD */
  date: string;
}

interface Props {
  companyId: string;
  yearId: string | null;
  line: LineToCapitalise;
  /** Preset by the question the line carried. */
  kind?: ItemKind;
  /** Preset when opened from a building's works. */
  bienId?: string;
  onClose: () => void;
  onDone?: (answer: CapitaliseAnswer) => Promise<void> | void;
}

interface Lot {
  id: string;
  ref?: string;
  label?: string;
}
const lotsOf = (b: Building | undefined): Lot[] => (Array.isArray(b?.lots) ? (b!.lots as Lot[]).filter((l) => l && typeof l.id === 'string') : []);

export function CapitaliseDialog({ companyId, yearId, line, kind: presetKind, bienId: presetBien, onClose, onDone }: Props) {
  const [buildings, setBuildings] = useState<Building[] | null>(null);
  const [kind, setKind] = useState<ItemKind>(presetKind ?? 'travaux');
  const [bienId, setBienId] = useState(presetBien ?? '');
  const [label, setLabel] = useState(line.label);
  const [date, setDate] = useState(formatDate(line.date));
  const [duree, setDuree] = useState(numberText(DEFAULT_YEARS));
  const [dureeTouched, setDureeTouched] = useState(false);
  const [lotId, setLotId] = useState('');
  const [replaces, setReplaces] = useState('');
  const [busy, run] = useAction();

  useEffect(() => {
    const ctrl = new AbortController();
    getBuildings(companyId, yearId).then(
      (a) => {
        if (ctrl.signal.aborted) return;
        setBuildings(a.buildings.map((r) => r.bien));
        if (!presetBien && a.buildings.length === 1) setBienId(a.buildings[0].bien.id);
      },
      () => !ctrl.signal.aborted && setBuildings([]),
    );
    return () => ctrl.abort();
  }, [companyId, yearId, presetBien]);

  const bien = useMemo(() => buildings?.find((b) => b.id === bienId), [buildings, bienId]);
  const components = bien?.composants ?? [];
  const lots = lotsOf(bien);
  const years = readNumber(duree);
  const iso = isoFromFrenchDate(date);

  const chooseReplaced = (id: string) => {
    setReplaces(id);
    // The works take the life of the component they replace, unless one was typed.
    const c = components.find((x) => x.id === id);
    if (c && !dureeTouched && typeof c.duree === 'number') setDuree(String(c.duree));
  };

  const submit = async () => {
    const ok = await run(async () => {
      const answer = await capitaliseLine(companyId, {
        key: line.key,
        lineIndex: line.lineIndex,
        kind,
        bienId,
        label: label.trim(),
        dateMiseEnService: iso ?? date.trim(),
        ...(years !== null ? { duree: years } : {}),
        ...(lotId ? { lotId } : {}),
        ...(kind === 'travaux' && replaces ? { remplaceComposantId: replaces } : {}),
      });
      await onDone?.(answer);
    });
    if (ok) onClose();
  };

  return (
    <Dialog
      title="Capitaliser la ligne"
      describe={false}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={<DialogButtons onCancel={onClose} label="Capitaliser" busyLabel="Capitalisation…" busy={busy} disabled={buildings === null} />}
    >
      <p className="assets-capitalise__line">
        {formatDate(line.date)} · {line.label} · <strong className="num">{formatMoney(line.montant)}</strong>
      </p>
      <div className="form-grid assets-form">
        <SelectField
          label="Nature"
          value={kind}
          onChange={(v) => setKind(v as ItemKind)}
          options={[
            ['travaux', 'Travaux'],
            ['mobilier', 'Mobilier'],
          ]}
        />
        <SelectField
          label="Bien"
          value={bienId}
          onChange={(v) => {
            setBienId(v);
            setLotId('');
            setReplaces('');
          }}
          options={[['', buildings === null ? 'Chargement…' : 'Choisir un bien'] as const, ...(buildings ?? []).map((b) => [b.id, b.label || b.id] as const)]}
        />
        <TextField label="Libellé" value={label} onChange={setLabel} className="form-grid__wide" autoFocus />
        <DateField label="Mise en service" value={date} onChange={setDate} />
        <TextField
          label="Durée d'amortissement"
          value={duree}
          onChange={(v) => {
            setDuree(v);
            setDureeTouched(true);
          }}
          inputMode="numeric"
          suffix="ans"
          invalid={years === null || years <= 0}
        />
        {lots.length > 0 && (
          <SelectField label="Lot" value={lotId} onChange={setLotId} options={[['', 'Aucun (commun au bien)'] as const, ...lots.map((l) => [l.id, l.ref || l.label || l.id] as const)]} />
        )}
        {kind === 'travaux' && components.length > 0 && (
          <SelectField
            label="Remplace le composant"
            value={replaces}
            onChange={chooseReplaced}
            className="form-grid__wide"
            options={[['', 'Aucun (travaux en plus)'] as const, ...components.map((c) => [c.id, `${c.label} (${c.duree} ans)`] as const)]}
          />
        )}
      </div>
      <p className="hint">
        La ligne passe en immobilisations en cours (235) puis, à la mise en service, au compte d'immobilisation : l'amortissement part de cette date.
        {kind === 'travaux' && replaces && " L'ancien composant sort de l'actif : sa valeur nette passe en charge."}
      </p>
    </Dialog>
  );
}

/** "Capitaliser une ligne du journal…": the year's lines that can become an item of this building. */
export function CapitaliseLinePicker({ companyId, yearId, bienId, onClose, onDone }: { companyId: string; yearId: string | null; bienId: string; onClose: () => void; onDone: () => Promise<void> }) {
  const [lines, setLines] = useState<CapitalisableLine[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [picked, setPicked] = useState<CapitalisableLine | null>(null);

  useEffect(() => {
    const ctrl = new AbortController();
    getCapitalisableLines(companyId, yearId).then(
      (a) => !ctrl.signal.aborted && setLines(a.lines),
      (err: unknown) => !ctrl.signal.aborted && setFailed(err instanceof Error ? err.message : String(err)),
    );
    return () => ctrl.abort();
  }, [companyId, yearId]);

  if (picked)
    return (
      <CapitaliseDialog
        companyId={companyId}
        yearId={yearId}
        bienId={bienId}
        kind={picked.arbitrage}
        line={{ key: picked.key, lineIndex: picked.lineIndex, label: picked.label, montant: picked.montant, date: picked.date }}
        onClose={onClose}
        onDone={onDone}
      />
    );

  return (
    <Dialog title="Capitaliser une ligne du journal" describe={false} size="wide" onClose={onClose} actions={
        <button type="button" className="btn btn--secondary" onClick={onClose}>
          Fermer
        </button>
      }
    >
      <p className="hint">Les débits de l'exercice en classe 6, 21x ou 235 qui ne sont encore rattachés à aucune immobilisation.</p>
      {failed && <p className="text-danger">{failed}</p>}
      {lines === null && !failed && <p className="muted">Chargement…</p>}
      {lines?.length === 0 && <p className="muted">Aucune ligne à capitaliser sur cet exercice.</p>}
      {lines && lines.length > 0 && (
        <table className="table table--dense assets-capitalise__lines">
          <thead>
            <tr>
              <th scope="col">Date</th>
              <th scope="col">Libellé</th>
              <th scope="col">Compte</th>
              <th scope="col" className="num">
                Montant
              </th>
              <th scope="col" className="table__narrow">
                <span className="visually-hidden">Action</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {lines.map((l) => (
              <tr key={`${l.key}#${l.lineIndex}`}>
                <td className="date">{formatDate(l.date)}</td>
                <td>
                  {l.label}
                  {l.origine === 'od' && <span className="hint"> · OD</span>}
                  {l.controlee && <span className="hint"> · contrôlée</span>}
                </td>
                <td className="mono">{l.account}</td>
                <td className="num">{formatMoney(l.montant)}</td>
                <td className="table__narrow">
                  <button type="button" className="btn btn--secondary btn--small" onClick={() => setPicked(l)} aria-label={`Capitaliser ${l.label} du ${formatDate(l.date)}`}>
                    Capitaliser
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Dialog>
  );
}
