// " Exporter en JSON": which companies, which fiscal years, what content; then the file is downloaded.
import { useId, useState, type ReactNode } from 'react';
import { Dialog } from '../ui/Dialog';
import { DialogButtons, useAction } from '../ui/ActionDialogs';
import { saveBackupExport, type ExportChoice } from './api';
import './backup.css';

interface Props {
  companyId: string;
  denomination: string;
  /** The selected fiscal year's label, or null when the company has none. */
  yearLabel: string | null;
  companyCount: number;
  onClose: () => void;
  /** Runs once the file is handed to the browser (an export of every company changes the books). */
  onExported?: () => Promise<void> | void;
}

const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''}`;

interface Option<T extends string> {
  value: T;
  title: string;
  text: ReactNode;
  disabled?: boolean;
}

function Choice<T extends string>({ legend, value, options, onChange }: { legend: string; value: T; options: Option<T>[]; onChange: (v: T) => void }) {
  const id = useId();
  return (
    <fieldset className="choice-group backup-choice">
      <legend className="field__label">{legend}</legend>
      <div className="choice-grid choice-grid--two">
        {options.map((o) => (
          <label key={o.value} className={o.disabled ? 'choice-card choice-card--disabled' : 'choice-card'}>
            <input
              type="radio"
              className="choice-card__input"
              name={id}
              value={o.value}
              checked={value === o.value}
              disabled={o.disabled}
              onChange={() => onChange(o.value)}
              aria-labelledby={`${id}-${o.value}`}
              aria-describedby={`${id}-${o.value}-texte`}
            />
            <span id={`${id}-${o.value}`} className="choice-card__title">
              {o.title}
            </span>
            <span id={`${id}-${o.value}-texte`} className="choice-card__text">
              {o.text}
            </span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}

export function ExportDialog({ companyId, denomination, yearLabel, companyCount, onClose, onExported }: Props) {
  const [scope, setScope] = useState<'current' | 'all'>('current');
  const [years, setYears] = useState<'selected' | 'all'>('all');
  const [content, setContent] = useState<'complete' | 'analysis'>('complete');
  const [busy, run] = useAction();
  const single = scope === 'current';
  const choice: ExportChoice = {
    company: single ? companyId : 'all',
    selectedYear: single && years === 'selected',
    analysis: single && content === 'analysis',
  };

  const download = () =>
    void run(async () => {
      if ((await saveBackupExport(choice)) === null) return;
      await onExported?.();
      onClose();
    });

  return (
    <Dialog
      title=" Exporter en JSON"
      size="wide"
      describe={false}
      onClose={onClose}
      onSubmit={download}
      actions={<DialogButtons onCancel={onClose} label=" Télécharger" busyLabel="Préparation…" busy={busy} />}
    >
      <Choice
        legend="Société"
        value={scope}
        onChange={(v) => {
          setScope(v);
          if (v === 'all') {
            setYears('all');
            setContent('complete');
          }
        }}
        options={[
          { value: 'current', title: 'Société active', text: denomination },
          { value: 'all', title: 'Toutes les sociétés', text: `${plural(companyCount, 'société')} · sauvegarde complète` },
        ]}
      />
      <Choice
        legend="Exercice"
        value={single ? years : 'all'}
        onChange={setYears}
        options={[
          { value: 'selected', title: 'Exercice sélectionné', text: yearLabel ?? '—', disabled: !single || yearLabel === null },
          { value: 'all', title: 'Tous les exercices', text: '' },
        ]}
      />
      <Choice
        legend="Contenu"
        value={single ? content : 'complete'}
        onChange={setContent}
        options={[
          { value: 'complete', title: 'Complet', text: 'Données sources + états calculés (réimportable)' },
          {
            value: 'analysis',
            title: 'Analyse IA (léger)',
            text: single ? 'États calculés SEULS — journal, grand-livre, amortissements, prêts' : 'Le mode « Analyse IA » nécessite de cibler une seule société.',
            disabled: !single,
          },
        ]}
      />
      <p className="backup-warning">
        <strong>⚠ Confidentialité</strong> — le fichier contient vos données réelles (noms, SIREN, montants). Ne le confiez qu'à un
        assistant de confiance.
      </p>
      {single && companyCount > 1 && content === 'complete' && (
        <p className="backup-warning">
          {/* A one-company file is added, or replaces that same company; the others go only on explicit choice. */}
          {' Réimporter un export d\'une seule société l\'ajoute, ou remplace cette même société si elle est déjà là ; il n\''}
          <strong>écrase</strong>
          {' toutes les sociétés qu\'avec « Remplacer toutes les sociétés » (avertissement à l\'import).'}
        </p>
      )}
    </Dialog>
  );
}
