import { useId, useState, type FormEvent } from 'react';
import { useAppData } from '../app/AppData';
import { CAPABILITIES } from '../app/capabilities';
import { screenHref } from '../app/route';
import { useScreenTitle } from '../app/screenTitle';
import { useApiGet } from '../app/useApiGet';
import { BackupCard } from '../backup/BackupCard';
import {
  CONFIRMATION_WORD,
  companyPath,
  deleteCompany,
  modeText,
  renameCompany,
  resetCompany,
  setModule,
  setPlugin,
  updateIdentity,
  type CompanyDetail,
  type CompanyModule,
  type CompanyPlugin,
  type RegimeCatalogue,
} from '../companies/api';
import { IDENTITY_FIELDS, identityPayload, identityValues, type IdentityField as FieldKey, type IdentityValues as Values } from '../companies/identity';
import { ApiError } from '../api';
import { closingDayNote, offeredModules, offeredPlugins } from '../companies/offered';
import { useRegimes } from '../companies/useRegimes';
import { PromptDialog, TypedConfirmDialog, useAction } from '../ui/ActionDialogs';
import { useDialogs } from '../ui/Dialog';
import { Loading } from '../ui/Loading';
import './companies.css';

export default function Societe() {
  const { companyId, stateVersion } = useAppData();
  const { data, error } = useApiGet<{ company: CompanyDetail }>(companyId ? companyPath(companyId) : null, stateVersion);
  const { catalogue } = useRegimes();
  const company = data?.company ?? null;
  useScreenTitle(company ? `Société · ${company.denomination}` : null);

  if (!company) {
    return error ? (
      <div className="notice notice--error" role="alert">
        <p>
          <strong>La société n'a pas pu être chargée.</strong> {error.message}
        </p>
      </div>
    ) : (
      <Loading />
    );
  }

  return (
    <div className="company-layout">
      <div className="company-layout__main">
        <IdentityForm key={company.id} company={company} catalogue={catalogue} />
        <ModulesPanel company={company} />
        <PluginsPanel company={company} />
        <BackupCard />
        <DangerZone company={company} />
      </div>
      <div className="company-layout__side">
        <RegimePanel company={company} />
        <CapabilitiesPanel company={company} />
      </div>
    </div>
  );
}

function RegimePanel({ company }: { company: CompanyDetail }) {
  const { reload } = useAppData();
  const [renaming, setRenaming] = useState(false);
  const regime = company.regime;
  const mode = company.societe.modeImposition;
  return (
    <section className="card" aria-labelledby="societe-regime">
      <div className="company-name">
        <div>
          <p className="eyebrow">Dénomination</p>
          <p className="company-name__value">{company.denomination}</p>
        </div>
        <button type="button" className="btn btn--secondary btn--small" onClick={() => setRenaming(true)}>
          Renommer la société
        </button>
      </div>
      <h2 id="societe-regime" className="eyebrow company-regime__heading">
        Type de comptabilité
      </h2>
      <p className="company-regime__label">{regime.label}</p>
      <p className="company-regime__text">{regime.description}</p>
      <dl className="facts facts--compact">
        {regime.modesImposition && regime.modesImposition.length > 1 && mode && (
          <>
            <dt>Mode d'imposition</dt>
            <dd>{modeText(mode).label}</dd>
          </>
        )}
        <dt>Liasse</dt>
        <dd>
          {regime.liasse.length === 0 ? (
            <span className="muted">Aucune</span>
          ) : (
            <ul className="tag-list" aria-label="Formulaires de la liasse">
              {regime.liasse.map((f) => (
                <li key={f} className="badge mono">
                  {f}
                </li>
              ))}
            </ul>
          )}
        </dd>
      </dl>
      <p className="hint company-regime__hint">Le type de comptabilité se choisit à la création et ne se modifie pas ensuite.</p>
      {renaming && (
        <PromptDialog
          title="Renommer la société"
          label="Dénomination"
          initial={company.denomination}
          submitLabel="Renommer"
          onClose={() => setRenaming(false)}
          onSubmit={async (name) => {
            await renameCompany(company.id, name);
            await reload();
          }}
        />
      )}
    </section>
  );
}

function IdentityForm({ company, catalogue }: { company: CompanyDetail; catalogue: RegimeCatalogue | null }) {
  const { reload } = useAppData();
  const id = useId();
  const base = identityValues(company.societe);
  // Only what the user changed; the rest follows the server, also when another window edits it.
  const [edits, setEdits] = useState<Partial<Values>>({});
  const [saved, setSaved] = useState(false);
  const [busy, run] = useAction();
  const value = (k: FieldKey) => edits[k] ?? base[k];
  const changed = IDENTITY_FIELDS.filter((k) => edits[k] !== undefined && edits[k] !== base[k]);
  const year = company.exercises.find((e) => e.id === company.activeExerciseId) ?? company.exercises[company.exercises.length - 1];
  const closingNote = closingDayNote(value('dateCloture'), year);

  const set = (k: FieldKey, v: string) => {
    setEdits((e) => ({ ...e, [k]: v }));
    setSaved(false);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (changed.length === 0) return;
    const fields: Record<string, unknown> = {};
    for (const k of changed) fields[k] = identityPayload(k, value(k));
    const ok = await run(async () => {
      if (fields.dateCreation === null) {
        throw new ApiError(0, 'DATE_INVALIDE', `« ${value('dateCreation')} » n'est pas une date : écrivez-la JJ/MM/AAAA.`, [], 'Date de création invalide');
      }
      await updateIdentity(company.id, fields);
      await reload();
    });
    if (ok) {
      setEdits({});
      setSaved(true);
    }
  };

  // A stored value outside today's list stays selectable, so opening the form changes nothing.
  const options = (list: string[] | undefined, current: string) => {
    const all = list ?? [];
    return current && !all.includes(current) ? [current, ...all] : all;
  };

  const text = (k: FieldKey, label: string, extra: { mono?: boolean; wide?: boolean; placeholder?: string; inputMode?: 'numeric' | 'text' | 'decimal'; hint?: string } = {}) => (
    <div className={extra.wide ? 'field form-grid__wide' : 'field'}>
      <label htmlFor={`${id}-${k}`} className="field__label">
        {label}
      </label>
      <input
        id={`${id}-${k}`}
        className={extra.mono ? 'input mono' : 'input'}
        value={value(k)}
        onChange={(e) => set(k, e.target.value)}
        placeholder={extra.placeholder}
        inputMode={extra.inputMode}
        autoComplete="off"
        spellCheck={false}
        aria-describedby={extra.hint ? `${id}-${k}-aide` : undefined}
      />
      {extra.hint && (
        <span id={`${id}-${k}-aide`} className="hint">
          {extra.hint}
        </span>
      )}
    </div>
  );

  return (
    <section className="card" aria-labelledby={`${id}-titre`}>
      <h2 id={`${id}-titre`} className="card__title">
        Identité
      </h2>
      <form onSubmit={(e) => void submit(e)} noValidate>
        <div className="form-grid">
          <div className="field">
            <label htmlFor={`${id}-formeJuridique`} className="field__label">
              Forme juridique
            </label>
            <select id={`${id}-formeJuridique`} className="select" value={value('formeJuridique')} onChange={(e) => set('formeJuridique', e.target.value)}>
              {options(catalogue?.legalForms, value('formeJuridique')).map((f) => (
                <option key={f} value={f}>
                  {f}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor={`${id}-regimeFiscal`} className="field__label">
              Régime fiscal
            </label>
            <select id={`${id}-regimeFiscal`} className="select" value={value('regimeFiscal')} onChange={(e) => set('regimeFiscal', e.target.value)}>
              {options(catalogue?.regimesFiscaux, value('regimeFiscal')).map((f) => (
                <option key={f} value={f}>
                  {f}
                </option>
              ))}
            </select>
          </div>
          {text('siren', 'SIREN', { mono: true, inputMode: 'numeric', placeholder: '9 chiffres' })}
          {text('siret', 'SIRET', { mono: true, inputMode: 'numeric', placeholder: '14 chiffres' })}
          {text('tvaIntra', 'N° TVA intracom.', { mono: true, placeholder: 'FR…' })}
          {text('apeCode', 'Code APE', { mono: true, placeholder: 'ex. 6820B' })}
          {text('rcs', 'RCS', { wide: true, placeholder: 'ex. RCS Lyon 851 274 381' })}
          {text('adresse', 'Adresse', { wide: true })}
          {text('dateCreation', 'Date de création', { mono: true, placeholder: 'JJ/MM/AAAA' })}
          {text('dateCloture', 'Date de clôture (JJ/MM)', { mono: true, placeholder: '31/12', hint: closingNote ?? undefined, wide: closingNote !== null })}
          {text('capital', 'Capital (€)', { inputMode: 'decimal', placeholder: '0' })}
          {text('gerants', 'Gérants', { hint: 'Séparés par des virgules.' })}
        </div>
        <div className="form-footer">
          <button type="submit" className="btn btn--primary" disabled={changed.length === 0} aria-busy={busy}>
            {busy ? 'Enregistrement…' : 'Enregistrer'}
          </button>
          <span className="hint form-footer__status" role="status">
            {changed.length > 0 ? 'Modifications non enregistrées.' : saved ? 'Identité enregistrée.' : ''}
          </span>
        </div>
      </form>
    </section>
  );
}

function CapabilitiesPanel({ company }: { company: CompanyDetail }) {
  return (
    <section className="card" aria-labelledby="societe-capacites">
      <h2 id="societe-capacites" className="card__title">
        Capacités
      </h2>
      <p className="hint">Ce que le type de comptabilité ouvre.</p>
      <ul className="caps">
        {CAPABILITIES.map(({ name, label }) => {
          const on = company.capabilities[name] === true;
          return (
            <li key={name} className={on ? 'cap cap--on' : 'cap'}>
              <svg className="cap__mark" viewBox="0 0 16 16" aria-hidden="true">
                {on ? <path d="M3.5 8.5l3 3 6-7" /> : <path d="M4.5 8h7" />}
              </svg>
              <span className="cap__label">{label}</span>
              <span className="visually-hidden">{on ? ' : activé' : ' : désactivé'}</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function ModulesPanel({ company }: { company: CompanyDetail }) {
  const modules = offeredModules(company);
  if (modules.length === 0) return null;
  return (
    <section className="card" aria-labelledby="societe-modules">
      <h2 id="societe-modules" className="card__title">
        Modules optionnels
      </h2>
      <div className="module-list">
        {modules.map((m) => (
          // The rule between modules sits on a wrapper: on the fieldset it would cross its legend.
          <div key={m.name}>
            <ModuleChoice companyId={company.id} module={m} />
          </div>
        ))}
      </div>
    </section>
  );
}

function ModuleChoice({ companyId, module: m }: { companyId: string; module: CompanyModule }) {
  const { reload } = useAppData();
  const name = useId();
  const [busy, run] = useAction();
  const choices: { value: boolean | null; label: string }[] = [
    { value: true, label: 'Activé' },
    { value: false, label: 'Désactivé' },
    { value: null, label: `Par défaut du régime (${m.regimeDefault ? 'activé' : 'désactivé'})` },
  ];
  const choose = (value: boolean | null) =>
    void run(async () => {
      await setModule(companyId, m.name, value);
      await reload();
    });
  return (
    <fieldset className="module" disabled={busy}>
      <legend className="module__title">
        {m.label}
        <span className={m.effective ? 'badge badge--success' : 'badge'}>{m.effective ? 'Activé' : 'Désactivé'}</span>
      </legend>
      <p className="module__text">{m.description}</p>
      {m.warning && <p className="module__warning">{m.warning}</p>}
      <div className="segmented">
        {choices.map((c) => (
          <label key={String(c.value)} className="segmented__option">
            <input type="radio" name={name} checked={m.value === c.value} onChange={() => choose(c.value)} />
            <span>{c.label}</span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}

function PluginsPanel({ company }: { company: CompanyDetail }) {
  const plugins = offeredPlugins(company);
  if (plugins.length === 0) return null;
  return (
    <section className="card card--flush" aria-labelledby="societe-extensions">
      <header className="card__header">
        <h2 id="societe-extensions" className="card__title">
          Extensions
        </h2>
      </header>
      <ul className="plugin-list">
        {plugins.map((p) => (
          <PluginRow key={p.key} companyId={company.id} plugin={p} />
        ))}
      </ul>
    </section>
  );
}

function PluginRow({ companyId, plugin: p }: { companyId: string; plugin: CompanyPlugin }) {
  const { reload } = useAppData();
  const labelId = useId();
  const [busy, run] = useAction();
  const toggle = () =>
    void run(async () => {
      await setPlugin(companyId, p.key, !p.enabled);
      await reload();
    });
  return (
    <li className="plugin">
      <span id={labelId} className="plugin__label">
        {p.label}
      </span>
      <span className="plugin__origin">{p.setByUser ? 'choisi' : 'déduit des données'}</span>
      <button type="button" role="switch" aria-checked={p.enabled} aria-labelledby={labelId} className="switch" onClick={toggle} disabled={busy}>
        <span className="switch__thumb" />
      </button>
    </li>
  );
}

function DangerZone({ company }: { company: CompanyDetail }) {
  const { reload } = useAppData();
  const [asking, setAsking] = useState<'reset' | 'delete' | null>(null);
  const dialogs = useDialogs();
  return (
    <section className="card danger-zone" aria-labelledby="societe-danger">
      <h2 id="societe-danger" className="card__title">
        Zone de danger
      </h2>
      <div className="danger-zone__row">
        <p>
          <strong>Réinitialiser</strong> vide la société de ses écritures, relevés, biens, baux et réglages ; elle garde son nom et
          son type de comptabilité.
        </p>
        <button type="button" className="btn btn--danger-outline" onClick={() => setAsking('reset')}>
          Réinitialiser la société…
        </button>
      </div>
      <div className="danger-zone__row">
        <p>
          <strong>Supprimer</strong> retire la société et toute sa comptabilité de cet ordinateur.
        </p>
        <button
          type="button"
          className="btn btn--danger-outline"
          onClick={() =>
            // The last company is refused at once: no confirmation word for a deletion that cannot be done.
            company.deleteRefusal
              ? void dialogs.showRefusal(new ApiError(409, 'DERNIERE_SOCIETE', company.deleteRefusal, [], 'Impossible de supprimer'))
              : setAsking('delete')
          }
        >
          Supprimer la société…
        </button>
      </div>
      {asking === 'reset' && (
        <TypedConfirmDialog
          title={`Réinitialiser « ${company.denomination} » ?`}
          confirmLabel="Réinitialiser"
          busyLabel="Réinitialisation…"
          word={CONFIRMATION_WORD}
          onClose={() => setAsking(null)}
          onConfirm={async () => {
            await resetCompany(company.id, CONFIRMATION_WORD);
            await reload();
          }}
        >
          <p>
            Les écritures, les relevés importés, les immobilisations, les emprunts, les baux, l'identité et les réglages de
            cette société sont effacés. Elle repart vide, avec son nom, son type de comptabilité et le plan comptable de
            départ.
          </p>
          <p className="dialog__warning">Cette action ne peut pas être annulée.</p>
        </TypedConfirmDialog>
      )}
      {asking === 'delete' && (
        <TypedConfirmDialog
          title={`Supprimer « ${company.denomination} » ?`}
          confirmLabel="Supprimer"
          busyLabel="Suppression…"
          word={CONFIRMATION_WORD}
          onClose={() => setAsking(null)}
          onConfirm={async () => {
            await deleteCompany(company.id, CONFIRMATION_WORD);
            await reload();
            window.location.hash = screenHref('accueil');
          }}
        >
          <p>
            La société et toute sa comptabilité — écritures, relevés, pièces, déclarations — sont retirées de cet ordinateur.
          </p>
          <p className="dialog__warning">Cette action ne peut pas être annulée.</p>
        </TypedConfirmDialog>
      )}
    </section>
  );
}
