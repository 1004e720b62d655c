import { useEffect, useId, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useAppData } from '../app/AppData';
import { screenHref } from '../app/route';
import { useScreenTitle } from '../app/screenTitle';
import { useApiGet } from '../app/useApiGet';
import { ledgerPath, type LedgerAnswer } from '../books/api';
import { AmountCell, AmountHeads, Pending, SoldeCell } from '../books/common';
import { hashQuery, ledgerHref, plural } from '../books/display';
import { useRowWindow } from '../books/windowedRows';
import { buildAccountIndex } from '../chart/accounts';
import { AccountPicker } from '../chart/AccountPicker';
import { formatAmount, formatDate, formatMoney, formatNumber } from '../format';
import '../books/books.css';

const ROW_HEIGHT = 27;

function subscribeHash(listener: () => void) {
  window.addEventListener('hashchange', listener);
  return () => window.removeEventListener('hashchange', listener);
}

/** The account named in the address (#/grand-livre?account=…); "" lets the server choose. */
function useAccountInAddress(): [string, (num: string) => void] {
  const hash = useSyncExternalStore(subscribeHash, () => window.location.hash, () => '');
  const account = hashQuery(hash).get('account') ?? '';
  // Replacing keeps Back for leaving the screen rather than stepping through every account looked at.
  const set = (num: string) => window.location.replace(ledgerHref(num));
  return [account, set];
}

export default function GrandLivre() {
  const { companyId, stateVersion } = useAppData();
  const [account, setAccount] = useAccountInAddress();
  const { data, error } = useApiGet<LedgerAnswer>(companyId ? ledgerPath(companyId, account) : null, stateVersion);

  // The previous account stays on screen while the next one loads, so the page does not jump.
  const [kept, setKept] = useState<{ companyId: string; answer: LedgerAnswer } | null>(null);
  useEffect(() => {
    if (data && companyId) setKept({ companyId, answer: data });
  }, [data, companyId]);
  const answer = data ?? (kept?.companyId === companyId ? kept.answer : null);
  const ledger = answer?.ledger;
  const accountIndex = useMemo(() => (answer ? buildAccountIndex(answer.accounts) : null), [answer?.accounts]);
  const pickerId = useId();
  useScreenTitle(ledger ? `Grand livre · ${ledger.account}${ledger.lib ? ` ${ledger.lib}` : ''}` : null);

  if (!companyId) return null;
  if (!answer || !ledger) return <Pending error={error} failed="Le grand livre n'a pas pu être chargé." />;

  const accounts = answer.accounts;
  const index = accounts.findIndex((a) => a.num === ledger.account);
  const step = (d: number) => {
    const next = accounts[index + d];
    if (next) setAccount(next.num);
  };

  return (
    <div className="books">
      <div className="books-toolbar gl-toolbar">
        <div className="field gl-toolbar__account">
          <label htmlFor={pickerId} className="field__label">
            Compte
          </label>
          <AccountPicker id={pickerId} label="Compte" index={accountIndex} value={ledger.account} onChange={setAccount} />
        </div>
        <div className="gl-toolbar__steps">
          <button type="button" className="btn btn--secondary btn--small" disabled={index <= 0} onClick={() => step(-1)} title="Compte précédent">
            <svg className="btn__icon" viewBox="0 0 20 20" aria-hidden="true">
              <path d="M12.5 5l-5 5 5 5" />
            </svg>
            <span className="visually-hidden">Compte précédent</span>
          </button>
          <button
            type="button"
            className="btn btn--secondary btn--small"
            disabled={index < 0 || index >= accounts.length - 1}
            onClick={() => step(1)}
            title="Compte suivant"
          >
            <svg className="btn__icon" viewBox="0 0 20 20" aria-hidden="true">
              <path d="M7.5 5l5 5-5 5" />
            </svg>
            <span className="visually-hidden">Compte suivant</span>
          </button>
        </div>
        <a className="books-toolbar__end" href={screenHref('balance')}>
          Retour à la balance
        </a>
      </div>
      {error && data === null && (
        <div className="notice notice--error" role="alert">
          <p>
            <strong>Le compte {account} n'a pas pu être chargé.</strong> {error.message}
          </p>
        </div>
      )}
      <LedgerTable key={`${companyId}/${ledger.account}`} answer={answer} loading={data === null && !error} />
    </div>
  );
}

function LedgerTable({ answer, loading }: { answer: LedgerAnswer; loading: boolean }) {
  const ledger = answer.ledger;
  const [onlyOpen, setOnlyOpen] = useState(false);
  const onlyOpenId = useId();
  const scroller = useRef<HTMLDivElement>(null);

  const open = useMemo(() => new Set(ledger.nonLettrees), [ledger]);
  const rows = useMemo(
    () => (onlyOpen && ledger.lettrable ? ledger.lines.map((l, i) => ({ l, i })).filter(({ i }) => open.has(i)) : ledger.lines.map((l, i) => ({ l, i }))),
    [ledger, onlyOpen, open],
  );
  const win = useRowWindow(scroller, rows.length, ROW_HEIGHT);

  return (
    <>
      <dl className="figures" aria-label="Chiffres du compte">
        <div className="figure">
          <dt>Lignes</dt>
          <dd className="num">{formatNumber(ledger.lines.length)}</dd>
        </div>
        <div className="figure">
          <dt>Total débit</dt>
          <dd className="num">{formatMoney(ledger.totalDebit)}</dd>
        </div>
        <div className="figure">
          <dt>Total crédit</dt>
          <dd className="num">{formatMoney(ledger.totalCredit)}</dd>
        </div>
        <div className="figure">
          <dt>Solde</dt>
          <dd className={ledger.solde < 0 ? 'num amount--credit' : 'num'}>{formatMoney(ledger.solde)}</dd>
        </div>
        {ledger.lettrable && (
          <div className={ledger.nonLettrees.length > 0 ? 'figure figure--warn' : 'figure figure--ok'}>
            <dt>Lettrage</dt>
            <dd>
              {ledger.nonLettrees.length > 0 ? (
                <>
                  Non lettré : {plural(ledger.nonLettrees.length, 'ligne', 'lignes')}, solde <span className="num">{formatMoney(ledger.soldeNonLettre)}</span>
                </>
              ) : (
                '✓ tout est lettré'
              )}
            </dd>
          </div>
        )}
      </dl>

      <section className={loading ? 'card card--flush gl-card gl-card--loading' : 'card card--flush gl-card'} aria-label={`Écritures du compte ${ledger.account}`} aria-busy={loading}>
        {ledger.lettrable && (
          <div className="gl-card__bar">
            <label htmlFor={onlyOpenId} className="books-check">
              <input id={onlyOpenId} type="checkbox" checked={onlyOpen} onChange={(e) => setOnlyOpen(e.target.checked)} />
              Non lettrées seulement
            </label>
          </div>
        )}
        <div className="table-scroll gl-scroll" ref={scroller} tabIndex={0} aria-label="Lignes du compte, défilables">
          <table className="table table--dense gl-table">
            <colgroup>
              <col className="gl-col-date" />
              <col className="gl-col-journal" />
              <col className="gl-col-ref" />
              <col />
              <col className="gl-col-amount" />
              <col className="gl-col-amount" />
              <col className="gl-col-solde" />
              <col className="gl-col-lettre" />
            </colgroup>
            <thead>
              <tr>
                <th scope="col">Date</th>
                <th scope="col">Journal</th>
                <th scope="col">Réf.</th>
                <th scope="col">Libellé</th>
                <AmountHeads solde="Solde cumulé" />
                <th scope="col">Lettre</th>
              </tr>
            </thead>
            <tbody>
              {win.before > 0 && <tr aria-hidden="true" style={{ height: win.before }} />}
              {rows.slice(win.start, win.end).map(({ l, i }) => (
                <tr key={i} className={ledger.lettrable && open.has(i) ? 'gl-row gl-row--open' : 'gl-row'}>
                  <td className="date">{formatDate(l.date)}</td>
                  <td className="mono">{l.journal}</td>
                  <td className="mono gl-cut" title={l.ref}>
                    {l.ref}
                  </td>
                  <td className="gl-cut" title={l.label}>
                    {l.label}
                  </td>
                  <AmountCell value={l.debit} />
                  <AmountCell value={l.credit} />
                  <SoldeCell value={l.soldeCumule} />
                  <td>{l.lettre && <span className="lettre">{l.lettre}</span>}</td>
                </tr>
              ))}
              {win.after > 0 && <tr aria-hidden="true" style={{ height: win.after }} />}
            </tbody>
            {ledger.lines.length > 0 && (
              <tfoot>
                <tr>
                  <td colSpan={4}>Totaux du compte</td>
                  <td className="num">{formatAmount(ledger.totalDebit)}</td>
                  <td className="num">{formatAmount(ledger.totalCredit)}</td>
                  <SoldeCell value={ledger.solde} />
                  <td />
                </tr>
              </tfoot>
            )}
          </table>
          {rows.length === 0 && (
            <p className="books__empty-line muted">
              {ledger.lines.length === 0 ? 'Aucune écriture sur ce compte pour cet exercice.' : 'Toutes les lignes de ce compte sont lettrées.'}
            </p>
          )}
        </div>
      </section>
    </>
  );
}
