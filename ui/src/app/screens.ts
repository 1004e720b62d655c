// Every screen of the application frame. A new screen is one entry here; the navigation, the address
// (#/id) and the per-screen error boundary follow from it.
import { lazy, type ComponentType } from 'react';
import type { CapabilityMap } from '../api';
import Accueil from '../screens/Accueil';
import { capabilityAllows, type Capability } from './capabilities';

export const GROUPS = [
  'Livres',
  'Banque et imports',
  'Comptabilité',
  'Immobilisations et financement',
  'États et fiscalité',
  'Clôture et contrôle',
  'Location',
  'Assistance',
  'Appareil',
] as const;

export type ScreenGroup = (typeof GROUPS)[number];

export interface ScreenDef {
  /** Address of the screen: #/id. Lowercase letters, digits and dashes. */
  id: string;
  title: string;
  group: ScreenGroup;
  /** Loaded on first visit when created with lazy(). */
  component: ComponentType;
  /** The frame shows a prompt instead of the screen while no company is selected. */
  needsCompany?: boolean;
  /** Shown only while the active company has this switch on. */
  capability?: Capability;
}

export const SCREENS: readonly ScreenDef[] = [
  // Home stays in the main bundle: it is the first thing every window shows.
  { id: 'accueil', title: 'Accueil', group: 'Livres', component: Accueil },
  { id: 'societe', title: 'Société', group: 'Livres', component: lazy(() => import('../screens/Societe')), needsCompany: true },
  { id: 'exercices', title: 'Exercices', group: 'Livres', component: lazy(() => import('../screens/Exercices')), needsCompany: true },
  { id: 'historique', title: 'Historique', group: 'Livres', component: lazy(() => import('../screens/Historique')), needsCompany: true },
  { id: 'banque', title: 'Banque', group: 'Banque et imports', component: lazy(() => import('../screens/Banque')), needsCompany: true },
  {
    id: 'regles',
    title: 'Règles de catégorisation',
    group: 'Banque et imports',
    component: lazy(() => import('../screens/Regles')),
    needsCompany: true,
  },
  {
    id: 'od',
    title: 'Écritures manuelles',
    group: 'Comptabilité',
    component: lazy(() => import('../screens/EcrituresManuelles')),
    needsCompany: true,
  },
  { id: 'journal', title: 'Journal', group: 'Comptabilité', component: lazy(() => import('../screens/Journal')), needsCompany: true },
  { id: 'balance', title: 'Balance', group: 'Comptabilité', component: lazy(() => import('../screens/Balance')), needsCompany: true },
  {
    id: 'grand-livre',
    title: 'Grand livre',
    group: 'Comptabilité',
    component: lazy(() => import('../screens/GrandLivre')),
    needsCompany: true,
  },
  {
    id: 'plan-comptable',
    title: 'Plan comptable',
    group: 'Comptabilité',
    component: lazy(() => import('../screens/PlanComptable')),
    needsCompany: true,
  },
  {
    id: 'immobilisations',
    title: 'Immobilisations',
    group: 'Immobilisations et financement',
    component: lazy(() => import('../screens/Immobilisations')),
    needsCompany: true,
    capability: 'immo',
  },
  { id: 'a-propos', title: 'À propos', group: 'Appareil', component: lazy(() => import('../screens/APropos')) },
];

export const HOME_SCREEN = 'accueil';

export function findScreen(id: string, screens: readonly ScreenDef[] = SCREENS): ScreenDef | undefined {
  return screens.find((s) => s.id === id);
}

export function screenAvailable(screen: ScreenDef, capabilities: CapabilityMap | undefined): boolean {
  return capabilityAllows(screen.capability, capabilities);
}

/** The navigation: groups in their fixed order, each with its available screens in registration order. */
export function navigationGroups(
  screens: readonly ScreenDef[] = SCREENS,
  capabilities?: CapabilityMap,
): { group: ScreenGroup; screens: ScreenDef[] }[] {
  return GROUPS.map((group) => ({
    group,
    screens: screens.filter((s) => s.group === group && screenAvailable(s, capabilities)),
  })).filter((g) => g.screens.length > 0);
}
