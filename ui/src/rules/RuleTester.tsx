// A bank label typed by hand, run through the rules as an import would: which rule applies, which also match.
import { useEffect, useId, useState } from 'react';
import { useDebounced } from '../journal/useDebounced';
import { testRules, type RuleTest, type Sens } from './api';

/**
 * The answer for the text once typing paused, asked again when the rules change (`version`). Without
 * text there is no answer, at once: the statuses of the tables disappear with the text.
 */
export function useRuleTest(companyId: string, text: string, direction: Sens, version: unknown): { test: RuleTest | null; error: string | null } {
  const settled = useDebounced(text, 250);
  const [answer, setAnswer] = useState<{ text: string; direction: Sens; test: RuleTest | null; error: string | null } | null>(null);

  useEffect(() => {
    if (!settled.trim()) return;
    let live = true;
    testRules(companyId, settled, direction).then(
      (test) => live && setAnswer({ text: settled, direction, test, error: null }),
      (err: unknown) => live && setAnswer({ text: settled, direction, test: null, error: err instanceof Error ? err.message : String(err) }),
    );
    return () => {
      live = false;
    };
  }, [companyId, settled, direction, version]);

  // An answer for another text or direction is kept on screen only while the next one is on its way.
  if (!text.trim() || !answer) return { test: null, error: null };
  return { test: answer.test, error: answer.error };
}

const DIRECTIONS: { value: Sens; label: string }[] = [
  { value: 'debit', label: 'Sortie' },
  { value: 'credit', label: 'Entrée' },
];

interface Props {
  text: string;
  onText: (text: string) => void;
  direction: Sens;
  onDirection: (d: Sens) => void;
  test: RuleTest | null;
  error: string | null;
}

export function RuleTester({ text, onText, direction, onDirection, test, error }: Props) {
  const id = useId();
  const name = useId();
  return (
    <section className="card rules-tester" aria-labelledby={`${id}-titre`}>
      <h2 id={`${id}-titre`} className="card__title">
        <label htmlFor={`${id}-texte`}>Tester un libellé de transaction</label>
      </h2>
      <div className="rules-tester__row">
        <input
          id={`${id}-texte`}
          className="input mono rules-tester__input"
          placeholder="ex : VIR EDF FACT 2026-03 — 145.20€"
          value={text}
          onChange={(e) => onText(e.target.value)}
          autoComplete="off"
          spellCheck={false}
        />
        <div className="segmented" role="radiogroup" aria-label="Sens du mouvement">
          {DIRECTIONS.map((d) => (
            <label key={d.value} className="segmented__option">
              <input type="radio" name={name} value={d.value} checked={direction === d.value} onChange={() => onDirection(d.value)} />
              <span>{d.label}</span>
            </label>
          ))}
        </div>
      </div>
      <div className="rules-tester__result" role="status" aria-live="polite">
        {error ? (
          <p className="rules-tester__error">{error}</p>
        ) : (
          test && (
            <>
              <p className={test.winner === null ? 'rules-tester__verdict muted' : 'rules-tester__verdict rules-tester__verdict--applied'}>{test.verdict}</p>
              {test.others && <p className="rules-tester__others">{test.others}</p>}
            </>
          )
        )}
      </div>
    </section>
  );
}
