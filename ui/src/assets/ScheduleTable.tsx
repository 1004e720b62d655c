import { formatAmount } from '../format';
import type { ScheduleAnswer } from './api';
import { periodLabel, requestedRowIndex } from './display';

export const EMPTY_SCHEDULE = "Renseignez le prix d'acquisition, la date et les composants pour générer le tableau.";

interface Props {
  schedule: ScheduleAnswer;
  /** End of the fiscal year shown, to find its row when none is flagged. */
  yearEnd?: string;
  amortissable: boolean;
}

/** The depreciation schedule as the server computed it, the row of the fiscal year shown highlighted. */
export function ScheduleTable({ schedule, yearEnd, amortissable }: Props) {
  const rows = schedule.schedule;
  const current = requestedRowIndex(rows, yearEnd);
  const fiscalMesh = rows.some((r) => r.debut && r.fin);
  return (
    <section className="card card--flush assets-card" aria-label="Tableau d'amortissement">
      <header className="card__header">
        <h2 className="card__title">Tableau d'amortissement</h2>
      </header>
      {!amortissable && (
        <p className="notice notice--info assets-card__notice">
          Sous l'impôt sur le revenu (revenus fonciers), l'immeuble ne s'amortit pas : aucune dotation n'est comptabilisée. Le tableau reste indicatif.
        </p>
      )}
      {schedule.error ? (
        <p className="notice notice--error assets-card__notice" role="alert">
          {schedule.error}
        </p>
      ) : rows.length === 0 ? (
        <p className="muted assets-card__empty">{EMPTY_SCHEDULE}</p>
      ) : (
        <div className="table-scroll assets-schedule__scroll">
          <table className="table table--dense assets-schedule">
            <thead>
              <tr>
                <th scope="col">{fiscalMesh ? 'Exercice' : 'Année'}</th>
                <th scope="col" className="num">
                  Dotation
                </th>
                <th scope="col" className="num">
                  Cumul
                </th>
                <th scope="col" className="num">
                  VNC
                </th>
                <th scope="col">
                  <span className="visually-hidden">Événements</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r, i) => (
                <tr key={`${r.annee}-${r.debut ?? ''}-${i}`} aria-current={i === current ? 'true' : undefined}>
                  <td className="num assets-schedule__period">{periodLabel(r)}</td>
                  <td className="num">{formatAmount(r.dotation)}</td>
                  <td className="num">{formatAmount(r.cumul)}</td>
                  <td className="num">{formatAmount(r.vnc)}</td>
                  <td className="assets-schedule__events">
                    {r.isCessionYear && <span className="badge badge--warning">Cession</span>}
                    {r.sortieComposant && <span className="badge">Sortie de composant</span>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
