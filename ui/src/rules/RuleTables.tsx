// The lists of the rules screen: the company's rules, the built-in packs, the learned rules.
import { Fragment, useId } from 'react';
import { formatDate, formatNumber } from '../format';
import type { BuiltinRule, LearnedRules, RulePackView, RuleTest, UserRule } from './api';
import { accountCell, groupKey, STATUS_TITLE, userCondition, userStatusTitle, type Status } from './texts';

function StatusCell({ status, title }: { status: Status | undefined; title?: string }) {
  return (
    <td className={status ? `rules__status rules__status--${status === '✓' ? 'applied' : status === '⊘' ? 'blocked' : 'other'}` : 'rules__status'} title={title}>
      {status ?? ''}
    </td>
  );
}

/** A long pattern breaks after its alternatives rather than inside a word. */
function Regex({ pattern }: { pattern: string }) {
  const parts = pattern.split('|');
  return (
    <code className="rules__regex">
      {parts.map((p, i) => (
        <Fragment key={i}>
          {p}
          {i < parts.length - 1 && (
            <>
              |<wbr />
            </>
          )}
        </Fragment>
      ))}
    </code>
  );
}

function PatternCell({ pattern, label, issue }: { pattern: string; label?: string; issue?: string }) {
  return (
    <td className="rules__pattern">
      <Regex pattern={pattern} />
      {label && <span className="rules__label">{label}</span>}
      {issue && <span className="rules__issue">{issue}</span>}
    </td>
  );
}

const Icon = ({ d }: { d: string }) => (
  <svg viewBox="0 0 20 20" aria-hidden="true">
    <path d={d} />
  </svg>
);

interface UserRulesProps {
  rules: UserRule[];
  statuses: Map<string, Status>;
  test: RuleTest | null;
  /** Messages of the last pass for rules whose row has none of its own. */
  issues: Map<string, string>;
  editingId: string | null;
  busy: boolean;
  onMove: (index: number, step: -1 | 1) => void;
  onEdit: (rule: UserRule) => void;
  onRemove: (rule: UserRule) => void;
}

export function UserRulesCard({ rules, statuses, test, issues, editingId, busy, onMove, onEdit, onRemove }: UserRulesProps) {
  const id = useId();
  return (
    <section className="card card--flush rules-card" aria-labelledby={id}>
      <div className="card__header">
        <h2 id={id} className="card__title">
          Mes règles <span className="rules-card__sub">— appliquées en premier · {formatNumber(rules.length)}</span>
        </h2>
      </div>
      {rules.length === 0 ? (
        <p className="rules-card__empty muted">Aucune règle pour l'instant : ajoutez-en une ci-dessous, ou reprenez une règle intégrée.</p>
      ) : (
        <table className="table table--dense rules__table">
          <RuleHead actions="Actions" />
          <tbody>
            {rules.map((r, i) => {
              const name = r.label || r.pattern;
              return (
                <tr key={r.id} aria-current={editingId === r.id ? 'true' : undefined} className={r.issue || issues.has(r.id) ? 'rules__row--issue' : undefined}>
                  <StatusCell status={statuses.get(groupKey('user', r.id))} title={userStatusTitle(test, r.id)} />
                  <PatternCell pattern={r.pattern} label={r.label} issue={r.issue ?? issues.get(r.id)} />
                  <td className="rules__account">{accountCell(r.account, r.accountLabel)}</td>
                  <td className="rules__condition">{userCondition(r.sens, r.condition)}</td>
                  <td className="rules__actions">
                    <button type="button" className="btn btn--icon btn--icon-small" onClick={() => onMove(i, -1)} disabled={busy || i === 0} title="Monter">
                      <Icon d="M10 15V5M6 9l4-4 4 4" />
                      <span className="visually-hidden">Monter la règle « {name} »</span>
                    </button>
                    <button
                      type="button"
                      className="btn btn--icon btn--icon-small"
                      onClick={() => onMove(i, 1)}
                      disabled={busy || i === rules.length - 1}
                      title="Descendre"
                    >
                      <Icon d="M10 5v10M6 11l4 4 4-4" />
                      <span className="visually-hidden">Descendre la règle « {name} »</span>
                    </button>
                    <button type="button" className="btn btn--icon btn--icon-small" onClick={() => onEdit(r)} title="Modifier">
                      <Icon d="M4 16l1-4 8-8 3 3-8 8-4 1zM11.5 5.5l3 3" />
                      <span className="visually-hidden">Modifier la règle « {name} »</span>
                    </button>
                    <button type="button" className="btn btn--icon btn--icon-small" onClick={() => onRemove(r)} title="Supprimer">
                      <Icon d="M4.5 6h11M8 6V4.5h4V6M6 6l.7 9.5h6.6L14 6" />
                      <span className="visually-hidden">Supprimer la règle « {name} »</span>
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

function RuleHead({ actions }: { actions: string }) {
  return (
    <thead>
      <tr>
        <th scope="col" className="rules__status">
          <span className="visually-hidden">Statut</span>
        </th>
        <th scope="col" className="rules__col-pattern">
          Motif
        </th>
        <th scope="col" className="rules__col-account">
          Compte
        </th>
        <th scope="col" className="rules__col-condition">
          Condition
        </th>
        <th scope="col" className="rules__col-actions">
          <span className="visually-hidden">{actions}</span>
        </th>
      </tr>
    </thead>
  );
}

interface PackProps {
  pack: RulePackView;
  statuses: Map<string, Status>;
  issues: Map<string, string>;
  onTake: (rule: BuiltinRule) => void;
}

export function BuiltinPackCard({ pack, statuses, issues, onTake }: PackProps) {
  const id = useId();
  return (
    <section className="card card--flush rules-card" aria-labelledby={id}>
      <div className="card__header">
        <h2 id={id} className="card__title">
          {pack.title}
        </h2>
        {pack.subtitle && <span className="rules-card__sub">{pack.subtitle}</span>}
      </div>
      <table className="table table--dense rules__table">
        <RuleHead actions="Reprendre" />
        <tbody>
          {pack.rules.map((r) => {
            const status = statuses.get(groupKey(pack.id, r.id));
            return (
              <tr key={r.id}>
                <StatusCell status={status} title={status && STATUS_TITLE[status]} />
                <PatternCell pattern={r.pattern} label={r.label} issue={issues.get(r.id)} />
                <td className="rules__account">{accountCell(r.account, r.accountLabel)}</td>
                <td className="rules__condition">{r.condition || '—'}</td>
                <td className="rules__actions">
                  <button
                    type="button"
                    className="btn btn--secondary btn--small"
                    onClick={() => onTake(r)}
                    title="Copier le motif et le compte dans « Ajouter une règle »"
                    aria-label={`Reprendre la règle « ${r.label} »`}
                  >
                    Reprendre
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}

export function LearnedRulesCard({ learned }: { learned: LearnedRules }) {
  const id = useId();
  return (
    <section className="card card--flush rules-card" aria-labelledby={id}>
      <div className="card__header">
        <h2 id={id} className="card__title" title="Règles posées par l'IA ou par confirmation (mémoire fournisseur → compte). Lecture seule.">
          Règles apprises
        </h2>
        {learned.header && <span className="rules-card__sub">{learned.header}</span>}
      </div>
      {learned.rows.length === 0 ? (
        <p className="rules-card__empty muted">Aucune règle apprise pour l'instant.</p>
      ) : (
        <table className="table table--dense rules__table rules__table--auto">
          <thead>
            <tr>
              <th scope="col">Motif</th>
              <th scope="col">Compte PCG · libellé</th>
              <th scope="col">Origine</th>
              <th scope="col" className="num">
                Appliquée
              </th>
              <th scope="col" className="num">
                Dernière
              </th>
            </tr>
          </thead>
          <tbody>
            {learned.rows.map((r) => (
              <tr key={r.id} className={r.greyed ? 'rules__row--greyed' : undefined} title={r.greyed ? 'Jamais appliquée depuis plus de 30 jours' : undefined}>
                <td className="rules__pattern">
                  <Regex pattern={r.motif} />
                </td>
                <td>
                  <span className="mono">{r.account}</span>
                  {r.accountLabel && ` · ${r.accountLabel}`}
                </td>
                <td>{r.origine}</td>
                <td className="num">{formatNumber(r.hitCount)}</td>
                <td className="num">{formatDate(r.derniere)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
