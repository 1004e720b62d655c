// The company creation form: name, type of accounting (the regime), legal form, taxation mode, identity.
// Inline on the first-run screen, in a dialog everywhere else.
import { useId, useState, type FormEvent } from 'react';
import { useAppData } from '../app/AppData';
import { screenHref } from '../app/route';
import { DialogButtons, useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { Loading } from '../ui/Loading';
import { isoFromFrenchDate } from './identity';
import { createCompany, modeText, type RegimeCatalogue, type RegimeSummary } from './api';
import { useRegimes } from './useRegimes';
import '../screens/companies.css';

const IDENTITY_FIELDS = [
  { key: 'siren', label: 'SIREN', inputMode: 'numeric', placeholder: '9 chiffres' },
  { key: 'siret', label: 'SIRET', inputMode: 'numeric', placeholder: '14 chiffres' },
  { key: 'tvaIntra', label: 'N° TVA intracommunautaire', inputMode: 'text', placeholder: 'FR…' },
  { key: 'apeCode', label: 'Code APE', inputMode: 'text', placeholder: 'ex. 6820B' },
  { key: 'adresse', label: 'Adresse', inputMode: 'text', placeholder: '' },
] as const;

type IdentityKey = (typeof IDENTITY_FIELDS)[number]['key'];

interface FormState {
  denomination: string;
  regimeId: string;
  formeJuridique: string;
  mode: string;
  identity: Record<IdentityKey, string>;
  /** The first fiscal year, as typed (JJ/MM/AAAA). */
  yearStart: string;
  yearEnd: string;
}

type Problem = { field: 'nom' | 'debut' | 'fin'; message: string } | null;

/** What stops the form from being sent: the name first, then the dates of the first year. */
function problemOf(form: FormState): Problem {
  if (!form.denomination.trim()) return { field: 'nom', message: 'Indiquez la dénomination de la société.' };
  const unreadable = 'Date illisible : tapez-la sous la forme JJ/MM/AAAA.';
  if (!isoFromFrenchDate(form.yearStart)) return { field: 'debut', message: unreadable };
  if (!isoFromFrenchDate(form.yearEnd)) return { field: 'fin', message: unreadable };
  return null;
}

function stateFor(regime: RegimeSummary, keep?: FormState): FormState {
  return {
    denomination: keep?.denomination ?? '',
    regimeId: regime.id,
    formeJuridique: regime.defautFormeJuridique,
    mode: regime.modesImposition[0] ?? 'reel',
    identity: keep?.identity ?? { siren: '', siret: '', tvaIntra: '', apeCode: '', adresse: '' },
    // The calendar year by default; a company created mid-year changes it here.
    yearStart: keep?.yearStart ?? `01/01/${new Date().getFullYear()}`,
    yearEnd: keep?.yearEnd ?? `31/12/${new Date().getFullYear()}`,
  };
}

/** Creates the company, shows the new state, opens its screen. Resolves true on success. */
function useCreate(): [busy: boolean, create: (catalogue: RegimeCatalogue, form: FormState) => Promise<boolean>] {
  const { reload } = useAppData();
  const [busy, run] = useAction();
  const create = (catalogue: RegimeCatalogue, form: FormState) =>
    run(async () => {
      const regime = catalogue.regimes.find((r) => r.id === form.regimeId);
      const identity: Record<string, string> = { formeJuridique: form.formeJuridique };
      for (const { key } of IDENTITY_FIELDS) if (form.identity[key].trim()) identity[key] = form.identity[key].trim();
      await createCompany({
        denomination: form.denomination.trim(),
        regimeId: form.regimeId,
        modeImposition: regime && regime.modesImposition.length > 1 ? form.mode : undefined,
        identity,
        fiscalYearStart: isoFromFrenchDate(form.yearStart) ?? '',
        fiscalYearEnd: isoFromFrenchDate(form.yearEnd) ?? '',
      });
      await reload();
      window.location.hash = screenHref('societe');
    });
  return [busy, create];
}

interface FieldsProps {
  catalogue: RegimeCatalogue;
  form: FormState;
  onChange: (f: FormState) => void;
  /** In the dialog the name takes the focus, also when the catalogue arrives after opening. */
  focusName?: boolean;
  /** Shown once the user tried to send the form. */
  problem?: Problem;
}

function CompanyFields({ catalogue, form, onChange, focusName = false, problem = null }: FieldsProps) {
  const id = useId();
  const regime = catalogue.regimes.find((r) => r.id === form.regimeId) ?? catalogue.regimes[0];
  const set = (patch: Partial<FormState>) => onChange({ ...form, ...patch });
  const setIdentity = (key: IdentityKey, value: string) => onChange({ ...form, identity: { ...form.identity, [key]: value } });

  return (
    <div className="company-form">
      <div className="field">
        <label htmlFor={`${id}-nom`} className="field__label">
          Dénomination
        </label>
        <input
          id={`${id}-nom`}
          className="input company-form__name"
          placeholder="ex. SCI Les Tilleuls"
          value={form.denomination}
          onChange={(e) => set({ denomination: e.target.value })}
          autoComplete="organization"
          autoFocus={focusName}
          data-autofocus
          aria-required="true"
          aria-invalid={problem?.field === 'nom' || undefined}
          aria-describedby={problem?.field === 'nom' ? `${id}-probleme` : undefined}
        />
        {problem?.field === 'nom' && <ProblemText id={`${id}-probleme`} message={problem.message} />}
      </div>

      <fieldset className="choice-group">
        <legend className="field__label">Type de comptabilité</legend>
        <div className="choice-grid">
          {catalogue.regimes.map((r) => (
            <label key={r.id} className="choice-card">
              <input
                type="radio"
                className="choice-card__input"
                name={`${id}-regime`}
                value={r.id}
                checked={r.id === regime.id}
                onChange={() => onChange(stateFor(r, form))}
                aria-labelledby={`${id}-r-${r.id}`}
                aria-describedby={`${id}-d-${r.id}`}
              />
              <span id={`${id}-r-${r.id}`} className="choice-card__title">
                {r.label}
              </span>
              <span id={`${id}-d-${r.id}`} className="choice-card__text">
                {r.description}
              </span>
            </label>
          ))}
        </div>
      </fieldset>

      <div className="company-form__row">
        <div className="field">
          <label htmlFor={`${id}-forme`} className="field__label">
            Forme juridique
          </label>
          <select
            id={`${id}-forme`}
            className="select"
            value={form.formeJuridique}
            onChange={(e) => set({ formeJuridique: e.target.value })}
            disabled={regime.formesJuridiques.length < 2}
          >
            {regime.formesJuridiques.map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
        </div>
      </div>

      <fieldset className="choice-group">
        <legend className="field__label">Premier exercice</legend>
        <div className="company-form__row">
          {(
            [
              ['debut', 'Date d\'ouverture', 'yearStart'],
              ['fin', 'Date de clôture', 'yearEnd'],
            ] as const
          ).map(([key, label, field]) => (
            <div key={key} className="field">
              <label htmlFor={`${id}-${key}`} className="field__label">
                {label}
              </label>
              <input
                id={`${id}-${key}`}
                className="input mono"
                value={form[field]}
                placeholder="JJ/MM/AAAA"
                inputMode="numeric"
                autoComplete="off"
                aria-invalid={problem?.field === key || undefined}
                aria-describedby={problem?.field === key ? `${id}-probleme` : undefined}
                onChange={(e) => set({ [field]: e.target.value })}
              />
              {problem?.field === key && <ProblemText id={`${id}-probleme`} message={problem.message} />}
            </div>
          ))}
        </div>
        <p className="hint">Par défaut l'année civile ; les écritures se rangent dans cet exercice.</p>
      </fieldset>

      {regime.modesImposition.length > 1 && (
        <fieldset className="choice-group">
          <legend className="field__label">Mode d'imposition</legend>
          <div className="choice-grid choice-grid--two">
            {regime.modesImposition.map((m) => {
              const text = modeText(m);
              return (
                <label key={m} className="choice-card choice-card--compact">
                  <input
                    type="radio"
                    className="choice-card__input"
                    name={`${id}-mode`}
                    value={m}
                    checked={form.mode === m}
                    onChange={() => set({ mode: m })}
                    aria-labelledby={`${id}-m-${m}`}
                    aria-describedby={`${id}-md-${m}`}
                  />
                  <span id={`${id}-m-${m}`} className="choice-card__title">
                    {text.label}
                  </span>
                  <span id={`${id}-md-${m}`} className="choice-card__text">
                    {text.description}
                  </span>
                </label>
              );
            })}
          </div>
        </fieldset>
      )}

      <details className="fold">
        <summary className="fold__summary">Identité (facultatif)</summary>
        <div className="fold__body form-grid">
          {IDENTITY_FIELDS.map((f) => (
            <div key={f.key} className={f.key === 'adresse' ? 'field form-grid__wide' : 'field'}>
              <label htmlFor={`${id}-${f.key}`} className="field__label">
                {f.label}
              </label>
              <input
                id={`${id}-${f.key}`}
                className={f.key === 'adresse' ? 'input' : 'input mono'}
                inputMode={f.inputMode}
                placeholder={f.placeholder}
                value={form.identity[f.key]}
                onChange={(e) => setIdentity(f.key, e.target.value)}
                autoComplete="off"
                spellCheck={false}
              />
            </div>
          ))}
        </div>
        <p className="hint fold__hint">Tout se complète plus tard sur l'écran Société.</p>
      </details>
    </div>
  );
}

function ProblemText({ id, message }: { id: string; message: string }) {
  return (
    <p id={id} className="text-danger field__error" role="alert">
      {message}
    </p>
  );
}

function CatalogueProblem({ message, retry }: { message: string; retry: () => void }) {
  return (
    <div className="notice notice--error" role="alert">
      <p>
        <strong>Les types de comptabilité n'ont pas pu être chargés.</strong> {message}
      </p>
      <button type="button" className="btn btn--secondary btn--small" onClick={retry}>
        Réessayer
      </button>
    </div>
  );
}

/** The form inline, for the first-run screen. */
export function FirstRunCompanyForm() {
  const { catalogue, error, retry } = useRegimes();
  const [form, setForm] = useState<FormState | null>(null);
  const [busy, create] = useCreate();
  const [tried, setTried] = useState(false);

  if (!catalogue) return error ? <CatalogueProblem message={error.message} retry={retry} /> : <Loading />;
  const current = form ?? stateFor(catalogue.regimes[0]);
  const problem = tried ? problemOf(current) : null;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    setTried(true);
    if (!problemOf(current)) void create(catalogue, current);
  };
  return (
    <form onSubmit={submit} noValidate aria-label="Créer une société">
      <CompanyFields catalogue={catalogue} form={current} onChange={setForm} problem={problem} />
      <div className="actions company-form__actions">
        <button type="submit" className="btn btn--primary" aria-busy={busy}>
          {busy ? 'Création…' : 'Créer la société'}
        </button>
      </div>
    </form>
  );
}

/** The form in a dialog, opened from the company switcher or the home screen. */
export function NewCompanyDialog({ onClose }: { onClose: () => void }) {
  const { catalogue, error, retry } = useRegimes();
  const [form, setForm] = useState<FormState | null>(null);
  const [busy, create] = useCreate();
  const current = catalogue ? (form ?? stateFor(catalogue.regimes[0])) : null;
  const [tried, setTried] = useState(false);

  const submit = async () => {
    setTried(true);
    if (catalogue && current && !problemOf(current) && (await create(catalogue, current))) onClose();
  };

  return (
    <Dialog
      title="Nouvelle société"
      size="wide"
      describe={false}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={<DialogButtons onCancel={onClose} label="Créer la société" busyLabel="Création…" busy={busy} disabled={!catalogue} />}
    >
      {catalogue && current ? (
        <CompanyFields catalogue={catalogue} form={current} onChange={setForm} focusName problem={tried ? problemOf(current) : null} />
      ) : error ? (
        <CatalogueProblem message={error.message} retry={retry} />
      ) : (
        <Loading />
      )}
    </Dialog>
  );
}
