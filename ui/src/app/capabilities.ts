// The switches a regime (and the company's own module choices) turn on, with their French names.
import type { CapabilityMap } from '../api';

export const CAPABILITIES = [
  { name: 'immo', label: 'Immobilisations' },
  { name: 'emprunts', label: 'Emprunts' },
  { name: 'titres', label: 'Titres' },
  { name: 'cca', label: "Comptes courants d'associés" },
  { name: 'crl', label: 'CRL' },
  { name: 'mereFille', label: 'Régime mère-fille' },
  { name: 'pvLt', label: 'Plus-values à long terme' },
  { name: 'acomptesIS', label: "Acomptes d'IS" },
  { name: 'deficitIS', label: 'Déficits IS' },
  { name: 'deficitBIC', label: 'Déficits BIC' },
  { name: 'tva', label: 'TVA' },
  { name: 'stocks', label: 'Stocks' },
  { name: 'marchandises', label: 'Marchandises' },
  { name: 'clientsFournisseurs', label: 'Clients et fournisseurs' },
  { name: 'amortMeuble', label: 'Amortissement du meublé' },
  { name: 'gestionLocative', label: 'Gestion locative' },
] as const;

export type Capability = (typeof CAPABILITIES)[number]['name'];

/** A gated screen is hidden only when the server says its switch is off; unknown means shown. */
export function capabilityAllows(capability: Capability | undefined, caps: CapabilityMap | undefined): boolean {
  return !capability || caps?.[capability] !== false;
}
