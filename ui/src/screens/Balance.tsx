import { Fragment, useId, useMemo, useState } from 'react';
import { useAppData } from '../app/AppData';
import { useScreenTitle } from '../app/screenTitle';
import { useApiGet } from '../app/useApiGet';
import { balancePath, exportPath, type BalanceAnswer } from '../books/api';
import { AmountCell, AmountHeads, DownloadIcon, Pending, SoldeCell } from '../books/common';
import { groupByClass, ledgerHref, plural } from '../books/display';
import { formatAmount, formatDate, formatNumber, formatMoney } from '../format';
import '../books/books.css';

const SOURCES: [key: string, label: string][] = [
  ['banque', 'banque'],
  ['amort', 'OD amortissements'],
  ['od', 'OD manuelles'],
];

export default function Balance() {
  const { companyId, stateVersion, fiscalYears } = useAppData();
  const { data, error } = useApiGet<BalanceAnswer>(companyId ? balancePath(companyId) : null, stateVersion);
  const [classe, setClasse] = useState<string>('');
  const filterName = useId();
  const b = data?.balance;
  const yearLabel = b ? (fiscalYears.find((y) => y.id === b.exerciseId)?.label ?? `Exercice ${b.year}`) : null;
  useScreenTitle(yearLabel ? `Balance · ${yearLabel}` : null);

  const groups = useMemo(() => groupByClass(b?.lines ?? [], data?.classTotals ?? []), [b, data]);

  if (!companyId) return null;
  if (!data || !b) return <Pending error={error} failed="La balance n'a pas pu être chargée." />;

  const shown = classe === '' ? groups : groups.filter((g) => g.classe === classe);
  const counted = SOURCES.map(([key, label]) => [label, b.countsBySource[key] ?? 0] as const);
  const anyEntry = counted.some(([, n]) => n > 0);
  const gap = data.ecart;
  const classOptions = [['', 'Toutes'], ...Object.entries(data.classes).map(([k, name]) => [k, `${k} ${name}`])];

  return (
    <div className="books">
      <div className="books-head">
        <p className="books-head__period">
          Du <span className="num">{formatDate(b.start)}</span> au <span className="num">{formatDate(b.end)}</span>
        </p>
        <p className="books-head__sources">
          {anyEntry ? (
            <>
              <span className="muted">Lignes : </span>
              {counted.map(([label, n], i) => (
                <Fragment key={label}>
                  {i > 0 && <span className="books-head__dot"> · </span>}
                  <span>
                    <span className="num">{formatNumber(n)}</span> {label}
                  </span>
                </Fragment>
              ))}
            </>
          ) : (
            <span className="muted">· Aucune écriture détectée pour cet exercice</span>
          )}
        </p>
        <div className="books-head__exports">
          <a className="btn btn--secondary btn--small" href={exportPath(companyId, 'balance.csv', b.exerciseId)} download="balance.csv">
            <DownloadIcon />
            Exporter balance.csv
          </a>
          <a className="btn btn--secondary btn--small" href={exportPath(companyId, 'journal.csv', b.exerciseId)} download="journal.csv">
            <DownloadIcon />
            Exporter journal.csv
          </a>
        </div>
      </div>

      <dl className="figures" aria-label="Chiffres de la balance">
        <div className="figure">
          <dt>Comptes mouvementés</dt>
          <dd className="num">{formatNumber(b.lines.length)}</dd>
        </div>
        <div className="figure">
          <dt>Total débit</dt>
          <dd className="num">{formatMoney(b.totalDebit)}</dd>
        </div>
        <div className="figure">
          <dt>Total crédit</dt>
          <dd className="num">{formatMoney(b.totalCredit)}</dd>
        </div>
        <div className={b.balanced ? 'figure figure--ok' : 'figure figure--bad'}>
          <dt>Équilibre</dt>
          <dd>{b.balanced ? '✓ équilibrée' : <>✗ écart de <span className="num">{formatMoney(gap)}</span></>}</dd>
        </div>
      </dl>

      <fieldset className="class-filter">
        <legend className="visually-hidden">Classe de comptes</legend>
        <div className="segmented">
          {classOptions.map(([k, label]) => (
            <label key={k} className="segmented__option">
              <input type="radio" name={filterName} checked={classe === k} onChange={() => setClasse(k)} />
              <span>{label}</span>
            </label>
          ))}
        </div>
      </fieldset>

      <section className="card card--flush" aria-label="Balance des comptes">
        <div className="table-scroll balance-scroll">
          <table className="table table--dense balance-table">
            <thead>
              <tr>
                <th scope="col">Compte</th>
                <th scope="col">Intitulé</th>
                <AmountHeads solde="Solde" />
                <th scope="col" className="num">
                  Mvts
                </th>
              </tr>
            </thead>
            <tbody>
              {shown.map((g) => (
                <Fragment key={g.classe}>
                  {g.lines.map((l) => (
                    <tr key={l.account} data-account={l.account} className="balance-table__row" onClick={() => (window.location.hash = ledgerHref(l.account))}>
                      <td className="mono">
                        <a href={ledgerHref(l.account)} onClick={(e) => e.stopPropagation()} title={`Grand livre du compte ${l.account}`}>
                          {l.account}
                        </a>
                      </td>
                      <td className="balance-table__lib">{l.lib}</td>
                      <AmountCell value={l.debit} />
                      <AmountCell value={l.credit} />
                      <SoldeCell value={l.solde} />
                      <td className="num muted">{formatNumber(l.count)}</td>
                    </tr>
                  ))}
                  <tr className="balance-table__subtotal">
                    <td colSpan={2}>
                      Total classe {g.classe}
                      {data.classes[g.classe] ? ` — ${data.classes[g.classe]}` : ''}
                      <span className="muted"> · {plural(g.lines.length, 'compte', 'comptes')}</span>
                    </td>
                    <td className="num">{formatAmount(g.debit)}</td>
                    <td className="num">{formatAmount(g.credit)}</td>
                    <SoldeCell value={g.solde} />
                    <td />
                  </tr>
                </Fragment>
              ))}
            </tbody>
            {classe === '' && b.lines.length > 0 && (
              <tfoot>
                <tr>
                  <td colSpan={2}>Total général</td>
                  <td className="num">{formatAmount(b.totalDebit)}</td>
                  <td className="num">{formatAmount(b.totalCredit)}</td>
                  <td className="num">{formatAmount(gap)}</td>
                  <td />
                </tr>
              </tfoot>
            )}
          </table>
          {shown.length === 0 && (
            <p className="books__empty-line muted">
              {b.lines.length === 0 ? 'Aucun compte mouvementé sur cet exercice.' : `Aucun compte mouvementé en classe ${classe}.`}
            </p>
          )}
        </div>
      </section>
    </div>
  );
}
