// What the company screen offers: a module or extension shows only once the screen it feeds exists, and only
// for the kind of business it serves; a closing day that no longer matches the year says what it changes.
import type { Exercise } from '../api';
import { SCREENS, findScreen, type ScreenDef } from '../app/screens';
import type { CompanyDetail, CompanyModule, CompanyPlugin } from './api';

/** The screen each switch feeds; without it the switch would promise something that cannot be used. */
const MODULE_SCREEN: Record<string, string> = { gestionLocative: 'locatif', tva: 'tva' };
const PLUGIN_SCREEN: Record<string, string> = {
  pspVentilation: 'ventilation-psp',
  margeTva: 'tva-marge',
  ca3Import: 'tva',
  stockSync: 'stocks',
  erpQualif: 'erp',
};
/** Sales tools: only for a company that sells, not for a landlord. */
const SELLING_PLUGINS = new Set(['pspVentilation', 'margeTva', 'stockSync', 'erpQualif']);

const hasScreen = (id: string | undefined, screens: readonly ScreenDef[]) => id !== undefined && findScreen(id, screens) !== undefined;

export function offeredModules(company: CompanyDetail, screens: readonly ScreenDef[] = SCREENS): CompanyModule[] {
  return company.modules.filter((m) => hasScreen(MODULE_SCREEN[m.name], screens));
}

export function offeredPlugins(company: CompanyDetail, screens: readonly ScreenDef[] = SCREENS): CompanyPlugin[] {
  const selling = company.regime.familleProduits === 'commercial';
  return company.plugins.filter(
    (p) =>
      hasScreen(PLUGIN_SCREEN[p.key], screens) &&
      (SELLING_PLUGINS.has(p.key) ? selling : p.key !== 'ca3Import' || company.capabilities.tva === true),
  );
}

/**
 * The company's closing day is a fact of its statutes; the fiscal years keep their own dates. When the day typed
 * differs from the end of the selected year, say so and where the year's dates change.
 */
export function closingDayNote(closing: string, year: Exercise | undefined): string | null {
  const typed = /^\s*(\d{1,2})\/(\d{1,2})\s*$/.exec(closing);
  const end = year && /^(\d{4})-(\d{2})-(\d{2})$/.exec(year.fiscalYearEnd);
  if (!typed || !end || !year) return null;
  const day = typed[1].padStart(2, '0');
  const month = typed[2].padStart(2, '0');
  // Not a day of the year (the save refuses it): nothing to say about the year yet. 2024 accepts 29/02.
  const probe = new Date(Date.UTC(2024, Number(month) - 1, Number(day)));
  if (probe.getUTCMonth() !== Number(month) - 1 || probe.getUTCDate() !== Number(day)) return null;
  if (day === end[3] && month === end[2]) return null;
  return (
    `L'exercice « ${year.label} » garde ses dates : il se clôt toujours le ${end[3]}/${end[2]}/${end[1]}, et l'exercice suivant ` +
    `commencera le lendemain pour 12 mois. Pour le clore au ${day}/${month}, modifiez ses dates sur l'écran Exercices.`
  );
}
