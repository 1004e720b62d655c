// "Ajouter une règle": the form of a new rule, also used to change one of the company's rules.
import { forwardRef, useEffect, useId, useImperativeHandle, useMemo, useRef, useState, type FormEvent } from 'react';
import { AccountPicker, type PickerSpecial } from '../chart/AccountPicker';
import type { AccountIndex } from '../chart/accounts';
import { containsPattern, type PropertyChoice, type RuleInput, type Sens, type UserRule } from './api';
import { SPLIT_LOAN, SPLIT_LOAN_TEXT } from './texts';

export interface Draft {
  /** The rule being changed; null for a new one. */
  editing: UserRule | null;
  /** Plain words by default; a regular expression only when asked for. */
  regex: boolean;
  words: string;
  pattern: string;
  account: string;
  label: string;
  sens: Sens | '';
  bienId: string;
  lotId: string;
}

export const EMPTY_DRAFT: Draft = { editing: null, regex: false, words: '', pattern: '', account: '', label: '', sens: '', bienId: '', lotId: '' };

export const draftOf = (r: UserRule): Draft => ({
  editing: r,
  regex: true,
  words: '',
  pattern: r.pattern,
  account: r.account,
  label: r.label,
  sens: r.sens ?? '',
  bienId: r.bienId ?? '',
  lotId: r.lotId ?? '',
});

/** What the server is sent: the unit only goes with a property. */
export function inputOf(d: Draft): RuleInput {
  const input: RuleInput = d.regex
    ? { pattern: d.pattern, account: d.account, label: d.label.trim(), sens: d.sens }
    : { pattern: '', contains: d.words, account: d.account, label: d.label.trim(), sens: d.sens };
  if (d.bienId) {
    input.bienId = d.bienId;
    if (d.lotId) input.lotId = d.lotId;
  }
  return input;
}

const SPECIALS: PickerSpecial[] = [{ value: SPLIT_LOAN, label: SPLIT_LOAN_TEXT }];

export interface RuleFormHandle {
  /** Brings the form into view with the focus on its pattern. */
  show(): void;
}

interface Props {
  companyId: string;
  draft: Draft;
  onDraft: (d: Draft) => void;
  index: AccountIndex | null;
  biens: PropertyChoice[];
  busy: boolean;
  onSubmit: () => void;
}

export const RuleForm = forwardRef<RuleFormHandle, Props>(function RuleForm({ companyId, draft, onDraft, index, biens, busy, onSubmit }, ref) {
  const id = useId();
  const form = useRef<HTMLFormElement>(null);
  const pattern = useRef<HTMLInputElement>(null);
  useImperativeHandle(ref, () => ({
    show() {
      form.current?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
      pattern.current?.focus({ preventScroll: true });
    },
  }));

  const set = (patch: Partial<Draft>) => onDraft({ ...draft, ...patch });
  // The pattern the words make, built by the server as it will store it.
  // Kept with the words it was built from: ticking the box before the answer came must not take another one's.
  const [builtFor, setBuiltFor] = useState({ words: '', pattern: '' });
  const built = builtFor.words === draft.words ? builtFor.pattern : '';
  useEffect(() => {
    if (draft.regex || !draft.words.trim()) return;
    let live = true;
    const words = draft.words;
    containsPattern(companyId, words).then(
      (r) => live && setBuiltFor({ words, pattern: r.pattern }),
      () => live && setBuiltFor({ words, pattern: '' }),
    );
    return () => {
      live = false;
    };
  }, [companyId, draft.regex, draft.words]);
  const toRegex = async () => {
    if (draft.pattern || built || !draft.words.trim()) {
      set({ regex: true, pattern: draft.pattern || built });
      return;
    }
    // The words' pattern is still on its way: the box waits for it rather than start empty.
    const pattern = await containsPattern(companyId, draft.words).then((r) => r.pattern, () => '');
    set({ regex: true, pattern });
  };
  const lots = useMemo(() => biens.find((b) => b.id === draft.bienId)?.lots ?? [], [biens, draft.bienId]);
  const editing = draft.editing;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };

  return (
    <form ref={form} className="card rules-form" onSubmit={submit} noValidate aria-labelledby={`${id}-titre`}>
      <h2 id={`${id}-titre`} className="card__title">
        {editing ? `Modifier la règle « ${editing.label || editing.pattern} »` : 'Ajouter une règle'}
      </h2>
      <div className="rules-form__grid">
        <div className="field rules-form__pattern">
          <label htmlFor={`${id}-motif`} className="field__label">
            {draft.regex ? 'Motif : expression régulière' : 'Motif : contient'}
          </label>
          {draft.regex ? (
            <input
              ref={pattern}
              id={`${id}-motif`}
              className="input mono"
              value={draft.pattern}
              onChange={(e) => set({ pattern: e.target.value })}
              placeholder="ex : boulangerie|patisserie"
              autoComplete="off"
              spellCheck={false}
              aria-describedby={`${id}-motif-aide`}
            />
          ) : (
            <input
              ref={pattern}
              id={`${id}-motif`}
              className="input"
              value={draft.words}
              onChange={(e) => set({ words: e.target.value })}
              placeholder="ex : taxe foncière"
              autoComplete="off"
              aria-describedby={`${id}-motif-aide`}
            />
          )}
          <span id={`${id}-motif-aide`} className="hint">
            {draft.regex
              ? 'Expression régulière cherchée dans le libellé et le mémo, sans distinction de casse.'
              : 'Mots cherchés tels quels dans le libellé et le mémo, sans distinction de casse ni d’accents.'}
          </span>
          {!draft.regex && built && (
            <span className="hint" data-testid="motif-construit">
              Motif enregistré : <code className="mono">{built}</code>
            </span>
          )}
          <label className="check rules-form__regex">
            <input
              type="checkbox"
              checked={draft.regex}
              onChange={(e) => (e.target.checked ? void toRegex() : set({ regex: false }))}
            />{' '}
            Écrire une expression régulière
          </label>
        </div>
        <div className="field rules-form__account">
          <label htmlFor={`${id}-compte`} className="field__label">
            Compte
          </label>
          <AccountPicker
            id={`${id}-compte`}
            index={index}
            value={draft.account}
            display={draft.account === SPLIT_LOAN ? SPLIT_LOAN_TEXT : undefined}
            onChange={(account) => set({ account })}
            label="Compte de la règle"
            specials={SPECIALS}
            allowFree
          />
        </div>
        <div className="field">
          <label htmlFor={`${id}-libelle`} className="field__label">
            Libellé <span className="muted">(facultatif)</span>
          </label>
          <input id={`${id}-libelle`} className="input" value={draft.label} onChange={(e) => set({ label: e.target.value })} autoComplete="off" />
        </div>
        <div className="field">
          <label htmlFor={`${id}-sens`} className="field__label">
            Sens
          </label>
          <select id={`${id}-sens`} className="select" value={draft.sens} onChange={(e) => set({ sens: e.target.value as Sens | '' })}>
            <option value="">Toutes</option>
            <option value="debit">Sorties seules</option>
            <option value="credit">Entrées seules</option>
          </select>
        </div>
        {biens.length > 0 && (
          <>
            <div className="field">
              <label htmlFor={`${id}-bien`} className="field__label">
                Bien
              </label>
              <select id={`${id}-bien`} className="select" value={draft.bienId} onChange={(e) => set({ bienId: e.target.value, lotId: '' })}>
                <option value="">Aucun</option>
                {biens.map((b) => (
                  <option key={b.id} value={b.id}>
                    {b.label}
                  </option>
                ))}
              </select>
            </div>
            <div className="field">
              <label htmlFor={`${id}-lot`} className="field__label">
                Lot
              </label>
              <select
                id={`${id}-lot`}
                className="select"
                value={draft.lotId}
                onChange={(e) => set({ lotId: e.target.value })}
                disabled={!draft.bienId}
                title={draft.bienId ? undefined : "Choisissez d'abord un bien"}
              >
                <option value="">Aucun</option>
                {lots.map((l) => (
                  <option key={l.id} value={l.id}>
                    {l.label}
                  </option>
                ))}
              </select>
            </div>
          </>
        )}
      </div>
      <div className="rules-form__footer">
        {editing && (
          <button type="button" className="btn btn--secondary" onClick={() => onDraft(EMPTY_DRAFT)}>
            Annuler
          </button>
        )}
        <button type="submit" className="btn btn--primary" aria-busy={busy}>
          {editing ? 'Enregistrer la règle' : 'Ajouter la règle'}
        </button>
      </div>
    </form>
  );
});
