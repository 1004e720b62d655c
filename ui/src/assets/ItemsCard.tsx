import { useState } from 'react';
import { isoFromFrenchDate } from '../companies/identity';
import { formatAmount, formatDate, formatNumber } from '../format';
import { ConfirmDialog, DialogButtons, useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { createItem, deleteItem, updateItem, type AssetItem, type Building, type ItemKind, type ItemStatus } from './api';
import { CapitaliseLinePicker } from './CapitaliseDialog';
import { PaymentsDialog } from './PaymentsDialog';
import { amountText, numberText, readMoney, readNumber } from './display';
import { DateField, SelectField, TextField } from './fields';

export const KIND_LABEL: Record<ItemKind, string> = { travaux: 'Travaux', mobilier: 'Mobilier' };
const DEFAULT_YEARS = 10;

export interface KindedItem {
  kind: ItemKind;
  item: AssetItem;
}

interface Props {
  companyId: string;
  bien: Building;
  items: readonly KindedItem[];
  yearId: string | null;
  onChanged: () => Promise<void>;
  /** A deletion refused: shown by the screen, which may offer the building's disposal. */
  onDeleteRefused: (err: unknown) => void;
  /** Each item's status, by id, as the list answers it. */
  statuses?: Record<string, ItemStatus>;
}

/** Works and furniture carried by the building. */
export function ItemsCard({ companyId, bien, items, yearId, onChanged, onDeleteRefused, statuses }: Props) {
  const [paying, setPaying] = useState<KindedItem | null>(null);
  const [editing, setEditing] = useState<{ kind: ItemKind; item: AssetItem | null } | null>(null);
  const [deleting, setDeleting] = useState<KindedItem | null>(null);
  const [capitalising, setCapitalising] = useState(false);
  const components = bien.composants ?? [];
  const componentLabel = (id: string | undefined) => (id ? (components.find((c) => c.id === id)?.label ?? id) : '');

  return (
    <section className="card card--flush assets-card" aria-label="Travaux et mobilier">
      <header className="card__header">
        <h2 className="card__title">Travaux et mobilier</h2>
        <span className="card-toolbar__spacer" />
        <button type="button" className="btn btn--secondary btn--small" onClick={() => setEditing({ kind: 'travaux', item: null })}>
          Ajouter des travaux
        </button>
        <button type="button" className="btn btn--secondary btn--small" onClick={() => setEditing({ kind: 'mobilier', item: null })}>
          Ajouter du mobilier
        </button>
        <button type="button" className="btn btn--secondary btn--small" onClick={() => setCapitalising(true)}>
          Capitaliser une ligne du journal…
        </button>
      </header>
      {items.length === 0 ? (
        <p className="muted assets-card__empty">Aucun travaux ni mobilier sur ce bien.</p>
      ) : (
        <table className="table table--dense assets-items">
          <thead>
            <tr>
              <th scope="col">Libellé</th>
              <th scope="col">Nature</th>
              <th scope="col" className="num">
                Montant
              </th>
              <th scope="col" className="num">
                Durée
              </th>
              <th scope="col">Mise en service</th>
              <th scope="col">Comptabilisation</th>
              <th scope="col" className="table__narrow">
                <span className="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {items.map(({ kind, item }) => (
              <tr key={item.id}>
                <td>
                  {item.label || KIND_LABEL[kind]}
                  {item.remplaceComposantId && <span className="hint assets-items__replaces">Remplace « {componentLabel(item.remplaceComposantId)} »</span>}
                </td>
                <td>{KIND_LABEL[kind]}</td>
                <td className="num">{formatAmount(item.montant ?? 0)}</td>
                <td className="num">{formatNumber(item.duree ?? DEFAULT_YEARS)} ans</td>
                <td className="date">{formatDate(item.dateMiseEnService || bien.acquisitionDate || '')}</td>
                <td>{statuses?.[item.id] && <span className={`assets-badge assets-badge--${statuses[item.id].state}`}>{statuses[item.id].text}</span>}</td>
                <td className="table__narrow assets-items__actions">
                  <button type="button" className="btn btn--secondary btn--small" onClick={() => setPaying({ kind, item })} aria-label={`Comptabiliser ${item.label || KIND_LABEL[kind]}`}>
                    Comptabiliser…
                  </button>
                  <button type="button" className="btn btn--secondary btn--small" onClick={() => setEditing({ kind, item })} aria-label={`Modifier ${item.label || KIND_LABEL[kind]}`}>
                    Modifier
                  </button>
                  <button
                    type="button"
                    className="btn btn--danger-outline btn--small"
                    onClick={() => setDeleting({ kind, item })}
                    aria-label={`Supprimer ${item.label || KIND_LABEL[kind]}`}
                  >
                    Supprimer
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}

      {editing && (
        <ItemDialog
          companyId={companyId}
          bien={bien}
          kind={editing.kind}
          item={editing.item}
          onSaved={onChanged}
          onClose={() => setEditing(null)}
        />
      )}
      {capitalising && <CapitaliseLinePicker companyId={companyId} yearId={yearId} bienId={bien.id} onClose={() => setCapitalising(false)} onDone={onChanged} />}
      {paying && <PaymentsDialog companyId={companyId} kind={paying.kind} item={paying.item} yearId={yearId} onSaved={onChanged} onClose={() => setPaying(null)} />}
      {deleting && (
        <ConfirmDialog
          title={`Supprimer « ${deleting.item.label || KIND_LABEL[deleting.kind]} » ?`}
          confirmLabel="Supprimer"
          busyLabel="Suppression…"
          keepOpenOnRefusal={false}
          onClose={() => setDeleting(null)}
          onConfirm={async () => {
            try {
              await deleteItem(companyId, deleting.item.id, yearId);
            } catch (err) {
              // Shown once this dialog has gone.
              window.setTimeout(() => onDeleteRefused(err), 0);
              return;
            }
            await onChanged();
          }}
        >
          <p>La ligne sort du tableau d'amortissement du bien.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}

interface DialogProps {
  companyId: string;
  bien: Building;
  kind: ItemKind;
  item: AssetItem | null;
  onSaved: () => Promise<void>;
  onClose: () => void;
}

function ItemDialog({ companyId, bien, kind, item, onSaved, onClose }: DialogProps) {
  const [label, setLabel] = useState(item?.label ?? '');
  const [montant, setMontant] = useState(amountText(item?.montant));
  const [duree, setDuree] = useState(numberText(item?.duree ?? DEFAULT_YEARS));
  const [date, setDate] = useState(formatDate(item?.dateMiseEnService ?? ''));
  const [compte, setCompte] = useState(item?.compteImmo ?? '');
  const [replaces, setReplaces] = useState(item?.remplaceComposantId ?? '');
  const [dureeTouched, setDureeTouched] = useState(item !== null);
  const [busy, run] = useAction();
  const components = bien.composants ?? [];
  const refused = item ? 'Modification impossible' : 'Ajout impossible';

  const years = readNumber(duree);
  const iso = isoFromFrenchDate(date);
  const valid = years !== null && years > 0 && iso !== null;

  const chooseReplaced = (id: string) => {
    setReplaces(id);
    // The works take the life of the component they replace, unless one was typed.
    const c = components.find((x) => x.id === id);
    if (c && !dureeTouched && typeof c.duree === 'number') setDuree(String(c.duree));
  };

  const submit = async () => {
    if (!valid) return;
    const ok = await run(async () => {
      const [amount] = await readMoney([['Montant', montant]], refused);
      const body = {
        label: label.trim(),
        montant: amount,
        duree: years!,
        dateMiseEnService: iso ?? '',
        ...(compte.trim() ? { compteImmo: compte.trim() } : {}),
        ...(kind === 'travaux' ? { remplaceComposantId: replaces } : {}),
      };
      if (item) await updateItem(companyId, item.id, body);
      else await createItem(companyId, bien.id, kind, body);
      await onSaved();
    });
    if (ok) onClose();
  };

  const title = item ? `Modifier « ${item.label || KIND_LABEL[kind]} »` : kind === 'travaux' ? 'Nouveaux travaux' : 'Nouveau mobilier';

  return (
    <Dialog
      title={title}
      describe={false}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={<DialogButtons onCancel={onClose} label="Enregistrer" busyLabel="Enregistrement…" busy={busy} disabled={!valid} />}
    >
      <div className="form-grid assets-form">
        <TextField label="Libellé" value={label} onChange={setLabel} className="form-grid__wide" placeholder={KIND_LABEL[kind]} autoFocus />
        <TextField label="Montant" value={montant} onChange={setMontant} inputMode="decimal" suffix="€" />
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
        <DateField label="Mise en service" value={date} onChange={setDate} />
        <TextField label="Compte d'immobilisation" value={compte} onChange={setCompte} inputMode="numeric" placeholder={kind === 'travaux' ? '2135' : '2184'} />
        {kind === 'travaux' && (
          <SelectField
            label="Remplace le composant"
            value={replaces}
            onChange={chooseReplaced}
            className="form-grid__wide"
            options={[['', 'Aucun (travaux en plus)'] as const, ...components.map((c) => [c.id, `${c.label} (${c.duree} ans)`] as const)]}
          />
        )}
        {kind === 'travaux' && replaces && (
          <p className="hint form-grid__wide">La mise en service sort l'ancien composant de l'actif : sa valeur nette passe en charge.</p>
        )}
      </div>
    </Dialog>
  );
}
