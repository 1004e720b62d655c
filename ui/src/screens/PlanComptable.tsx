import { memo, useCallback, useDeferredValue, useEffect, useId, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { ApiError } from '../api';
import { useAppData } from '../app/AppData';
import { useScreenTitle } from '../app/screenTitle';
import { useApiGet } from '../app/useApiGet';
import { accountFilter } from '../chart/search';
import { addAccount, chartPath, removeAccount, renameAccount, type ChartAccount } from '../companies/api';
import { formatNumber } from '../format';
import { ConfirmDialog, useAction } from '../ui/ActionDialogs';
import { useDialogs } from '../ui/Dialog';
import { Loading } from '../ui/Loading';
import { SearchBox } from '../ui/SearchBox';
import './companies.css';

interface ChartAnswer {
  count: number;
  accounts: ChartAccount[];
}

const plural = (n: number, one: string, many: string) => `${formatNumber(n)} ${n > 1 ? many : one}`;

export default function PlanComptable() {
  const { companyId, stateVersion, reload } = useAppData();
  const { data, error } = useApiGet<ChartAnswer>(companyId ? chartPath(companyId) : null, stateVersion);
  useScreenTitle(data ? `Plan comptable · ${plural(data.count, 'compte', 'comptes')}` : null);

  const [query, setQuery] = useState('');
  const deferredQuery = useDeferredValue(query);
  const accounts = data?.accounts;
  const filter = useMemo(() => accountFilter(accounts ?? []), [accounts]);
  const shown = useMemo(() => filter(deferredQuery), [filter, deferredQuery]);

  const [editing, setEditing] = useState<string | null>(null);
  const [removing, setRemoving] = useState<ChartAccount | null>(null);
  const dialogs = useDialogs();
  // An account something refers to is refused at once, with the server's reason; only a removal it would make is confirmed.
  const askRemoval = useCallback(
    (a: ChartAccount) => {
      if (a.removeRefusal) void dialogs.showRefusal(new ApiError(409, 'COMPTE_UTILISE', a.removeRefusal, [], 'Compte utilisé'));
      else setRemoving(a);
    },
    [dialogs],
  );
  const [added, setAdded] = useState<string | null>(null);

  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!added) return;
    const row = scroller.current?.querySelector<HTMLElement>(`[data-num="${CSS.escape(added)}"]`);
    row?.scrollIntoView({ block: 'center' });
  }, [added, shown]);

  const onAdded = useCallback((num: string) => {
    setQuery('');
    setAdded(num);
  }, []);

  const stopEditing = useCallback(() => setEditing(null), []);

  if (!companyId) return null;
  if (!data && error) {
    return (
      <div className="notice notice--error" role="alert">
        <p>
          <strong>Le plan comptable n'a pas pu être chargé.</strong> {error.message}
        </p>
      </div>
    );
  }

  return (
    <div className="chart">
      <AddAccountForm companyId={companyId} onAdded={onAdded} />

      <section className="card card--flush" aria-label="Comptes">
        <div className="card-toolbar">
          <SearchBox label="Rechercher un compte" placeholder="Numéro ou libellé…" value={query} onChange={setQuery} spellCheck={false} />
          <span className="hint chart__count" role="status">
            {data && deferredQuery.trim() ? `${plural(shown.length, 'compte trouvé', 'comptes trouvés')} sur ${formatNumber(data.count)}` : ''}
          </span>
          <span className="chart__legend">
            <span className="badge badge--accent">Système</span> écrit par corvanel
            <span className="badge badge--warning">Utilisé</span> écritures, soldes ou règles
          </span>
        </div>
        {/* The search field stays while another company's chart loads, so what is typed meanwhile is kept. */}
        {!data ? (
          <Loading />
        ) : (
          <div className="table-scroll chart__scroll" ref={scroller}>
            <table className="table table--dense chart__table">
              <thead>
                <tr>
                  <th scope="col" className="chart__num">
                    N°
                  </th>
                  <th scope="col">Libellé</th>
                  <th scope="col">Famille</th>
                  <th scope="col" className="table__narrow">
                    <span className="visually-hidden">Repères</span>
                  </th>
                  <th scope="col" className="table__narrow">
                    <span className="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {shown.map((a) => (
                  <AccountRow
                    key={a.num}
                    account={a}
                    companyId={companyId}
                    editing={editing === a.num}
                    fresh={added === a.num}
                    onEdit={setEditing}
                    onStopEditing={stopEditing}
                    onRemove={askRemoval}
                    reload={reload}
                  />
                ))}
              </tbody>
            </table>
            {shown.length === 0 && <p className="list-empty muted">Aucun compte ne correspond à « {deferredQuery.trim()} ».</p>}
          </div>
        )}
      </section>

      {removing && (
        <ConfirmDialog
          title={`Retirer le compte ${removing.num} du plan comptable ?`}
          confirmLabel="Retirer"
          busyLabel="Retrait…"
          keepOpenOnRefusal={false}
          onClose={() => setRemoving(null)}
          onConfirm={async () => {
            await removeAccount(companyId, removing.num);
            await reload();
          }}
        >
          <p>
            « {removing.lib} » ne sera plus proposé pour imputer les écritures. Vous pourrez l'ajouter de nouveau plus
            tard.
          </p>
        </ConfirmDialog>
      )}
    </div>
  );
}

function AddAccountForm({ companyId, onAdded }: { companyId: string; onAdded: (num: string) => void }) {
  const { reload } = useAppData();
  const id = useId();
  const [num, setNum] = useState('');
  const [lib, setLib] = useState('');
  const [busy, run] = useAction();
  const numField = useRef<HTMLInputElement>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const n = num.trim();
    const ok = await run(async () => {
      await addAccount(companyId, n, lib);
      await reload();
    });
    if (ok) {
      setNum('');
      setLib('');
      onAdded(n);
      numField.current?.focus();
    }
  };

  return (
    <form className="card chart-add" onSubmit={(e) => void submit(e)} noValidate aria-labelledby={`${id}-titre`}>
      <h2 id={`${id}-titre`} className="chart-add__title">
        Ajouter un compte
      </h2>
      <div className="field chart-add__num">
        <label htmlFor={`${id}-num`} className="field__label">
          N°
        </label>
        <input
          ref={numField}
          id={`${id}-num`}
          className="input mono"
          inputMode="numeric"
          maxLength={8}
          placeholder="ex. 6226"
          value={num}
          onChange={(e) => setNum(e.target.value)}
          autoComplete="off"
        />
      </div>
      <div className="field chart-add__lib">
        <label htmlFor={`${id}-lib`} className="field__label">
          Libellé
        </label>
        <input id={`${id}-lib`} className="input" value={lib} onChange={(e) => setLib(e.target.value)} autoComplete="off" />
      </div>
      <button type="submit" className="btn btn--primary" aria-busy={busy}>
        Ajouter
      </button>
    </form>
  );
}

interface RowProps {
  account: ChartAccount;
  companyId: string;
  editing: boolean;
  fresh: boolean;
  onEdit: (num: string) => void;
  onStopEditing: () => void;
  onRemove: (a: ChartAccount) => void;
  reload: () => Promise<void>;
}

// Rows re-render only when their own account or state changes: typing in the search stays quick.
const AccountRow = memo(function AccountRow({ account: a, companyId, editing, fresh, onEdit, onStopEditing, onRemove, reload }: RowProps) {
  return (
    <tr data-num={a.num} className={fresh ? 'chart__row--fresh' : undefined}>
      <td className="mono chart__num">{a.num}</td>
      <td className="chart__lib">
        {editing ? (
          <LabelEditor account={a} companyId={companyId} onDone={onStopEditing} reload={reload} />
        ) : (
          <span className="chart__lib-text" onDoubleClick={() => onEdit(a.num)}>
            {a.lib}
          </span>
        )}
      </td>
      <td className="chart__family">
        {a.family}
        {a.side && <span className="muted"> · {a.side}</span>}
      </td>
      <td className="table__narrow chart__marks">
        {a.system && (
          <span className="badge badge--accent" title="Compte sur lequel corvanel passe ses écritures automatiques">
            Système
          </span>
        )}
        {a.used && (
          <span className="badge badge--warning" title="Des écritures, des soldes d'ouverture, un compte bancaire ou des règles s'y rapportent">
            Utilisé
          </span>
        )}
      </td>
      <td className="table__narrow chart__actions">
        {!editing && (
          <>
            <button type="button" className="btn btn--icon btn--icon-small" onClick={() => onEdit(a.num)} title="Renommer">
              <svg viewBox="0 0 20 20" aria-hidden="true">
                <path d="M4 16l1-4 8-8 3 3-8 8-4 1zM11.5 5.5l3 3" />
              </svg>
              <span className="visually-hidden">Renommer le compte {a.num}</span>
            </button>
            <button type="button" className="btn btn--icon btn--icon-small" onClick={() => onRemove(a)} title="Retirer">
              <svg viewBox="0 0 20 20" aria-hidden="true">
                <path d="M4.5 6h11M8 6V4.5h4V6M6 6l.7 9.5h6.6L14 6" />
              </svg>
              <span className="visually-hidden">Retirer le compte {a.num}</span>
            </button>
          </>
        )}
      </td>
    </tr>
  );
});

function LabelEditor({ account, companyId, onDone, reload }: { account: ChartAccount; companyId: string; onDone: () => void; reload: () => Promise<void> }) {
  const [value, setValue] = useState(account.lib);
  const [busy, run] = useAction();
  const input = useRef<HTMLInputElement>(null);
  const field = useId();

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const save = async () => {
    if (value.trim() === account.lib) return onDone();
    const ok = await run(async () => {
      await renameAccount(companyId, account.num, value);
      await reload();
    });
    if (ok) onDone();
    else input.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void save();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      onDone();
    }
  };

  return (
    <span className="chart__editor">
      <label className="visually-hidden" htmlFor={field}>
        Libellé du compte {account.num}
      </label>
      <input
        ref={input}
        id={field}
        className="input input--small"
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={onKeyDown}
        autoComplete="off"
      />
      <button type="button" className="btn btn--primary btn--small" onClick={() => void save()} aria-busy={busy}>
        Enregistrer
      </button>
      <button type="button" className="btn btn--secondary btn--small" onClick={onDone}>
        Annuler
      </button>
    </span>
  );
}
