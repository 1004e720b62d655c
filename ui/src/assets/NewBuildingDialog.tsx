import { useId, useState } from 'react';
import { isoFromFrenchDate } from '../companies/identity';
import { DialogButtons, useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { createBuilding, type Building, type Typology } from './api';
import { fractionOf, percentText, readMoney, readNumber } from './display';
import { DateField, ProrataChoice, SelectField, TextField } from './fields';

const REFUSED = 'Création du bien impossible';
export const DEFAULT_TYPOLOGY = 'appartement';

interface Props {
  companyId: string;
  typologies: readonly Typology[];
  onCreated: (bien: Building) => Promise<void> | void;
  onClose: () => void;
}

/** A building entered by hand: it receives the components of its type and no entry until accounted. */
export function NewBuildingDialog({ companyId, typologies, onCreated, onClose }: Props) {
  const name = useId();
  const first = typologies.find((t) => t.id === DEFAULT_TYPOLOGY) ?? typologies[0];
  const [label, setLabel] = useState('');
  const [typologie, setTypologie] = useState(first?.id ?? DEFAULT_TYPOLOGY);
  const [adresse, setAdresse] = useState('');
  const [prix, setPrix] = useState('');
  const [frais, setFrais] = useState('');
  const [date, setDate] = useState('');
  const [land, setLand] = useState(percentText(first?.land));
  const [prorata, setProrata] = useState('mensuel');
  const [busy, run] = useAction();

  const chooseType = (id: string) => {
    setTypologie(id);
    const t = typologies.find((x) => x.id === id);
    if (t) setLand(percentText(t.land));
  };

  const landValue = readNumber(land);
  const iso = isoFromFrenchDate(date);
  const valid = label.trim() !== '' && landValue !== null && landValue >= 0 && landValue <= 100 && iso !== null;

  const submit = async () => {
    if (!valid) return;
    const ok = await run(async () => {
      const [p, f] = await readMoney(
        [
          ["Prix d'acquisition", prix],
          ["Frais d'acquisition", frais],
        ],
        REFUSED,
      );
      const { bien } = await createBuilding(companyId, {
        label: label.trim(),
        typologie,
        ...(adresse.trim() ? { adresse: adresse.trim() } : {}),
        prix: p,
        frais: f,
        acquisitionDate: iso!,
        quotePartTerrain: fractionOf(landValue!),
        prorataTemporis: prorata,
      });
      await onCreated(bien);
    });
    if (ok) onClose();
  };

  const chosen = typologies.find((t) => t.id === typologie);

  return (
    <Dialog
      title="Nouveau bien"
      size="wide"
      describe={false}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={<DialogButtons onCancel={onClose} label="Créer le bien" busyLabel="Création…" busy={busy} disabled={!valid} />}
    >
      <div className="form-grid assets-form">
        <TextField label="Nom du bien" value={label} onChange={setLabel} className="form-grid__wide" autoFocus />
        <SelectField label="Type" value={typologie} onChange={chooseType} options={typologies.map((t) => [t.id, t.label] as const)} />
        <TextField label="Adresse" value={adresse} onChange={setAdresse} />
        <TextField label="Prix d'acquisition (net vendeur)" value={prix} onChange={setPrix} inputMode="decimal" suffix="€" />
        <TextField label="Frais d'acquisition capitalisés" value={frais} onChange={setFrais} inputMode="decimal" suffix="€" hint="Notaire, droits, débours ; 0 s'ils sont passés en charge." />
        <DateField label="Date de l'acte" value={date} onChange={setDate} />
        <TextField
          label="Quote-part terrain"
          value={land}
          onChange={setLand}
          inputMode="decimal"
          suffix="%"
          invalid={landValue === null || landValue < 0 || landValue > 100}
          hint={chosen ? `Proposée pour ce type : ${percentText(chosen.land)} %. Le terrain ne s'amortit pas.` : undefined}
        />
        <ProrataChoice name={`${name}-prorata`} value={prorata} onChange={setProrata} />
        {chosen && (
          <p className="hint form-grid__wide">
            {chosen.components.length > 0
              ? `Composants du type : ${chosen.components.map((c) => `${c.label} (${percentText(c.quotePart)} %, ${c.duree} ans)`).join(' ; ')}.`
              : 'Ce type ne se décompose pas : le bien reçoit un seul composant « Bâti ».'}
          </p>
        )}
      </div>
    </Dialog>
  );
}
