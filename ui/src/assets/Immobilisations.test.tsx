import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import Immobilisations from '../screens/Immobilisations';
import type { BuildingsAnswer, ScheduleAnswer } from './api';
import { EMPTY_SCHEDULE } from './ScheduleTable';

vi.mock('../app/AppData', () => ({
  useAppData: () => ({
    companyId: 'c1',
    stateVersion: 1,
    fiscalYearId: 'fy25',
    fiscalYears: [{ id: 'fy25', label: 'Exercice 2025', fiscalYearStart: '2025-01-01', fiscalYearEnd: '2025-12-31' }],
  }),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const TYPOLOGIES: BuildingsAnswer['typologies'] = [
  {
    id: 'maison',
    label: 'Maison individuelle (résidentiel)',
    land: 0.3,
    components: [
      { id: 'c_gros_oeuvre', label: 'Gros œuvre / Structure', quotePart: 0.6, duree: 40 },
      { id: 'c_toiture', label: 'Toiture / Couverture / Étanchéité', quotePart: 0.15, duree: 25 },
    ],
  },
  { id: 'appartement', label: 'Appartement (résidentiel en copropriété)', land: 0.15, components: [] },
  { id: 'terrain', label: 'Terrain seul (non amortissable)', land: 1, components: [] },
];

const summary = (valBrute: number, vnc: number, dotation: number) => ({
  valBrute,
  baseAmortissable: valBrute * 0.85,
  prorata: 7 / 12,
  dotationCurrent: dotation,
  cumulCurrent: valBrute - vnc,
  vncCurrent: vnc,
});

const LIST: BuildingsAnswer = {
  buildings: [
    {
      bien: {
        id: 'b1',
        label: 'Rue des Lilas',
        typologie: 'appartement',
        prix: 200000,
        frais: 15000,
        acquisitionDate: '2024-06-13',
        quotePartTerrain: 0.15,
        prorataTemporis: 'mensuel',
        composants: [
          { id: 'c_gros_oeuvre', label: 'Gros œuvre / Structure', quotePart: 0.65, duree: 50 },
          { id: 'c_facades', label: 'Façades / Étanchéité (quote-part copro)', quotePart: 0.1, duree: 25 },
          { id: 'c_igt', label: 'IGT (chauffage, plomberie, électricité)', quotePart: 0.15, duree: 18 },
          { id: 'c_agencements', label: 'Agencements intérieurs', quotePart: 0.1, duree: 12 },
        ],
      },
      statut: 'actif',
      summary: summary(215000, 200000.5, 7000.25),
    },
    {
      bien: { id: 'b2', label: 'Quai Sud', typologie: 'maison', prix: 100000, acquisitionDate: '2010-01-01', dateCession: '2025-06-30' },
      statut: 'cede',
      summary: summary(100000, 50000, 1000),
    },
  ],
  travauxItems: [{ id: 't_1', bienId: 'b1', label: 'Cuisine', montant: 12000, duree: 10, dateMiseEnService: '2025-02-01' }],
  mobilierItems: [
    { id: 'm_1', bienId: 'b1', label: 'Canapé', montant: 1500, duree: 5 },
    { id: 'm_2', bienId: 'b1', label: 'Lit', montant: 800, duree: 5 },
    { id: 'm_3', bienId: 'b2', label: 'Table', montant: 300, duree: 5 },
  ],
  typologies: TYPOLOGIES,
  amortissable: true,
  impot: 'is',
  year: { id: 'fy25', start: '2025-01-01', end: '2025-12-31' },
};

const SCHEDULE: ScheduleAnswer = {
  schedule: [
    { annee: 2024, dotation: 1986.36, cumul: 1986.36, vnc: 213013.64 },
    { annee: 2025, dotation: 5109.18, cumul: 7095.54, vnc: 207904.46, exerciceDemande: true },
    { annee: 2026, dotation: 5109.18, cumul: 12204.72, vnc: 202795.28 },
  ],
  items: [],
  summary: { ...summary(215000, 207904.46, 5109.18), baseAmortissable: 182750, prorata: 7 / 12 },
  conformite: {
    conforme: false,
    categorie: 'logements',
    categorieLabel: 'Logements / immeubles d\'habitation',
    composants: [
      {
        id: 'c_gros_oeuvre',
        label: 'Gros œuvre / Structure',
        conforme: false,
        duree: 50,
        quotePart: 0.65,
        dureeOk: true,
        quotePartOk: false,
        fourchette: { dureeMin: 50, dureeMax: null, quotePartMin: 0.4, quotePartMax: 0.5 },
      },
      { id: 'c_facades', label: 'Façades / Étanchéité (quote-part copro)', conforme: true },
    ],
    dureeMoyennePonderee: 36,
  },
};

let list: BuildingsAnswer;
let schedule: ScheduleAnswer;
let calls: { method: string; path: string; body: unknown }[];
let answers: Record<string, () => Response>;
let container: HTMLDivElement;
let root: Root;

/** The books' reader as the server runs it, for the amounts these tests type. */
const readTyped = (t: string) => {
  const v = Number(t.replace(/[\s\u202f\u00a0]/g, '').replace(',', '.'));
  return Number.isFinite(v) ? { value: v } : { message: `Montant illisible : « ${t} ».` };
};

beforeEach(async () => {
  list = LIST;
  schedule = SCHEDULE;
  calls = [];
  answers = {};
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init?: RequestInit) => {
      const method = init?.method ?? 'GET';
      const body = init?.body ? JSON.parse(String(init.body)) : undefined;
      if (path === '/api/amounts/read') return json({ ok: true, amounts: (body.texts as string[]).map(readTyped) });
      calls.push({ method, path, body });
      const answer = answers[`${method} ${path}`];
      if (answer) return answer();
      if (path === '/api/companies/c1/buildings?year=fy25') return json({ ok: true, ...list });
      if (path === '/api/companies/c1/buildings/b1/schedule?year=fy25') return json({ ok: true, ...schedule });
      if (path === '/api/companies/c1/buildings/b2/schedule?year=fy25') return json({ ok: true, ...schedule, schedule: [] });
      if (path === '/api/companies/c1/bank-accounts')
        return json({ ok: true, accounts: [{ id: 'ba1', label: 'Compte courant', compte: '512000', isPrimary: true }] });
      return json({ ok: false, code: 'INCONNU', message: `${method} ${path}` }, 404);
    }),
  );
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <DialogProvider>
        <Immobilisations />
      </DialogProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
  history.replaceState(null, '', '#/');
});

async function remount() {
  act(() => root.unmount());
  root = createRoot(container);
  await act(async () =>
    root.render(
      <DialogProvider>
        <Immobilisations />
      </DialogProvider>,
    ),
  );
  await pause();
}

function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

function choose(select: HTMLSelectElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(select, value);
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

const pause = (ms = 50) => act(() => new Promise((r) => setTimeout(r, ms)));
/** The button of that name, in the open dialog first (the page behind has its own "Supprimer", "Enregistrer"). */
const button = (name: string) => {
  const named = (root: ParentNode) =>
    [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name);
  const open = document.querySelector('[role="dialog"], [role="alertdialog"]');
  return (open && named(open)) || named(document)!;
};
const field = (label: string, root: ParentNode = document) => {
  const l = [...root.querySelectorAll('label')].find((x) => x.textContent === label)!;
  return document.getElementById(l.htmlFor) as HTMLInputElement;
};
const dialog = () => document.querySelector<HTMLElement>('[role="dialog"], [role="alertdialog"]')!;
const cells = (tr: Element) => [...tr.querySelectorAll('td')].map((td) => td.textContent);
const writes = () => calls.filter((c) => c.method !== 'GET');

async function open(label: string) {
  await act(async () => button(label).click());
  await pause();
}

describe('buildings screen', () => {
  it('lists the buildings with the figures of the year, the disposed one marked', () => {
    const rows = [...container.querySelectorAll('.assets-list tbody tr')];
    expect(cells(rows[0])).toEqual([
      'Rue des Lilas',
      'Appartement (résidentiel en copropriété)',
      '13/06/2024',
      '215\u202f000,00',
      '200\u202f000,50',
      '7\u202f000,25',
      '',
    ]);
    expect(cells(rows[1])[6]).toBe('Cédé');
    expect(cells(container.querySelector('.assets-list tfoot tr')!)).toEqual(['Total · 2 biens', '315\u202f000,00', '250\u202f000,50', '8\u202f000,25', '']);
    expect(container.querySelector('.assets-list thead')!.textContent).toContain('VNC · Exercice 2025');
  });

  it('creates a building with the land share its type proposes and the amounts as the books read them', async () => {
    answers['POST /api/companies/c1/buildings'] = () => json({ ok: true, bien: { id: 'b3', label: 'Les Tilleuls' } });
    await open('Nouveau bien');
    const d = dialog();
    act(() => type(field('Nom du bien', d), ' Les Tilleuls '));
    act(() => choose(d.querySelector('select')!, 'maison'));
    expect(field('Quote-part terrain', d).value).toBe('30');
    act(() => type(field("Prix d'acquisition (net vendeur)", d), '250 000'));
    act(() => type(field("Frais d'acquisition capitalisés", d), '18 000,50'));
    act(() => type(field("Date de l'acte", d), '15/03/2024'));
    act(() => (d.querySelector('input[value="jours360"]') as HTMLInputElement).click());
    await act(async () => button('Créer le bien').click());
    await pause();
    expect(writes()).toEqual([
      {
        method: 'POST',
        path: '/api/companies/c1/buildings',
        body: {
          label: 'Les Tilleuls',
          typologie: 'maison',
          prix: 250000,
          frais: 18000.5,
          acquisitionDate: '2024-03-15',
          quotePartTerrain: 0.3,
          prorataTemporis: 'jours360',
        },
      },
    ]);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('refuses an amount the books cannot read, naming the field, and keeps the form', async () => {
    await open('Nouveau bien');
    const d = dialog();
    act(() => type(field('Nom du bien', d), 'X'));
    act(() => type(field("Prix d'acquisition (net vendeur)", d), 'deux cents'));
    act(() => type(field("Date de l'acte", d), '15/03/2024'));
    await act(async () => button('Créer le bien').click());
    await pause();
    const refusal = document.querySelector('[role="alertdialog"]')!;
    expect(refusal.querySelector('h2')!.textContent).toBe('Création du bien impossible');
    expect(refusal.textContent).toContain("Prix d'acquisition : Montant illisible : « deux cents ».");
    expect(writes()).toEqual([]);
  });

  it('shows the share sum green at 100 % and red otherwise, with the conformity notice and figures', async () => {
    await open('Rue des Lilas');
    const sum = () => container.querySelector('[data-testid="share-sum"]')!;
    expect(sum().textContent).toBe('100,00 %');
    expect(sum().className).toContain('assets-sum--ok');
    act(() => type(container.querySelector<HTMLInputElement>('input[aria-label="Quote-part du composant 4"]')!, '5'));
    expect(sum().textContent).toBe('95,00 % ≠ 100%');
    expect(sum().className).toContain('assets-sum--bad');
    // Within a thousandth counts as complete.
    act(() => type(container.querySelector<HTMLInputElement>('input[aria-label="Quote-part du composant 4"]')!, '10,05'));
    expect(sum().className).toContain('assets-sum--ok');

    const notice = container.querySelector('.assets-conformity')!;
    expect(notice.className).toContain('assets-conformity--warn');
    expect(notice.querySelector('p')!.textContent).toBe("⚠ Hors des fourchettes de l'administration fiscale — Logements / immeubles d'habitation :");
    expect([...notice.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'Gros œuvre / Structure : quote-part 65,00 % (fourchette 40 % à 50 %)',
    ]);
    const head = container.querySelector('.assets-components__head')!.textContent;
    expect(head).toContain('Durée moyenne pondérée : 36 ans');
    expect(head).toContain('Prorata 1ère année : 58,33 %');
  });

  it('saves the building with its edited components', async () => {
    answers['PUT /api/companies/c1/buildings/b1'] = () => json({ ok: true, bien: LIST.buildings[0].bien });
    await open('Rue des Lilas');
    act(() => type(container.querySelector<HTMLInputElement>('input[aria-label="Durée du composant 4"]')!, '15'));
    act(() => button('Retirer le composant Façades / Étanchéité (quote-part copro)').click());
    act(() => button('Ajouter un composant').click());
    act(() => type(container.querySelector<HTMLInputElement>('input[aria-label="Libellé du composant 4"]')!, 'Ascenseur'));
    act(() => type(container.querySelector<HTMLInputElement>('input[aria-label="Quote-part du composant 4"]')!, '0'));
    act(() => type(container.querySelector<HTMLInputElement>('input[aria-label="Durée du composant 4"]')!, '20'));
    await act(async () => button('Enregistrer').click());
    await pause();
    const put = writes()[0];
    expect(put.method).toBe('PUT');
    expect(put.body).toMatchObject({
      label: 'Rue des Lilas',
      typologie: 'appartement',
      prix: 200000,
      frais: 15000,
      acquisitionDate: '2024-06-13',
      quotePartTerrain: 0.15,
      prorataTemporis: 'mensuel',
      crlAssujetti: false,
      composants: [
        { id: 'c_gros_oeuvre', label: 'Gros œuvre / Structure', quotePart: 0.65, duree: 50 },
        { id: 'c_igt', label: 'IGT (chauffage, plomberie, électricité)', quotePart: 0.15, duree: 18 },
        { id: 'c_agencements', label: 'Agencements intérieurs', quotePart: 0.1, duree: 15 },
        { label: 'Ascenseur', quotePart: 0, duree: 20 },
      ],
    });
    // A blank account keeps the default one; a new component gets its id from the books.
    expect(put.body).not.toHaveProperty('compte');
    expect((put.body as { composants: object[] }).composants[3]).not.toHaveProperty('id');
  });

  it('highlights the row of the fiscal year shown, and says what an empty or invalid schedule lacks', async () => {
    await open('Rue des Lilas');
    const rows = [...container.querySelectorAll('.assets-schedule tbody tr')];
    expect(rows.map((r) => r.getAttribute('aria-current'))).toEqual([null, 'true', null]);
    expect(cells(rows[1]).slice(0, 4)).toEqual(['2025', '5\u202f109,18', '7\u202f095,54', '207\u202f904,46']);

    await open('Quai Sud');
    expect(container.querySelector('[aria-label="Tableau d\'amortissement"]')!.textContent).toContain(EMPTY_SCHEDULE);
  });

  it.each([
    ['a fiscal mesh', { schedule: [{ annee: 2026, debut: '2025-07-01', fin: '2026-06-30', dotation: 10, cumul: 10, vnc: 90 }] }, '01/07/2025 – 30/06/2026'],
    ['an invalid range', { schedule: [], error: "Durée d'amortissement invalide ou aberrante (>300 ans). Vérifiez les paramètres du bien." }, "Durée d'amortissement invalide ou aberrante (>300 ans). Vérifiez les paramètres du bien."],
  ])('shows %s as the server gives it', async (_, patch, text) => {
    schedule = { ...SCHEDULE, ...patch };
    await open('Rue des Lilas');
    expect(container.querySelector('[aria-label="Tableau d\'amortissement"]')!.textContent).toContain(text);
  });

  it('keeps the open building in the address, so that a reload opens it again', async () => {
    await open('Quai Sud');
    expect(window.location.hash).toBe('#/immobilisations?id=b2');
    await remount();
    expect(container.querySelector('.assets-selected__title')!.textContent).toBe('Quai Sud');
  });

  it('says nothing is depreciated under property income', async () => {
    list = { ...LIST, amortissable: false, impot: 'ir_foncier' };
    await remount();
    await open('Rue des Lilas');
    expect(container.querySelector('[aria-label="Tableau d\'amortissement"]')!.textContent).toContain("l'immeuble ne s'amortit pas : aucune dotation n'est comptabilisée");
  });

  it('adds works replacing a component, which take its life by default', async () => {
    answers['POST /api/companies/c1/buildings/b1/items'] = () => json({ ok: true, item: { id: 't_2' } });
    await open('Rue des Lilas');
    expect([...container.querySelectorAll('.assets-items tbody tr')].map((r) => cells(r).slice(0, 5))).toEqual([
      ['Cuisine', 'Travaux', '12\u202f000,00', '10 ans', '01/02/2025'],
      ['Canapé', 'Mobilier', '1\u202f500,00', '5 ans', '13/06/2024'],
      ['Lit', 'Mobilier', '800,00', '5 ans', '13/06/2024'],
    ]);
    await open('Ajouter des travaux');
    const d = dialog();
    act(() => type(field('Libellé', d), 'Toiture neuve'));
    act(() => type(field('Montant', d), '30 000'));
    act(() => type(field('Mise en service', d), '01/04/2025'));
    act(() => choose(field('Remplace le composant', d) as unknown as HTMLSelectElement, 'c_facades'));
    expect(field("Durée d'amortissement", d).value).toBe('25');
    await act(async () => button('Enregistrer').click());
    await pause();
    expect(writes()).toEqual([
      {
        method: 'POST',
        path: '/api/companies/c1/buildings/b1/items',
        body: { kind: 'travaux', label: 'Toiture neuve', montant: 30000, duree: 25, dateMiseEnService: '2025-04-01', remplaceComposantId: 'c_facades' },
      },
    ]);
  });
});

describe('disposal', () => {
  const FIGURES = { ok: true, totalValBruteCedee: 217300, totalCumul: 9000, totalDotationExercice: 2500.5, totalVnc: 208300, pvBrute: -8300.4, isPlusValue: false };

  it('previews the figures of what is typed, then generates the entry with the same request', async () => {
    answers['POST /api/companies/c1/buildings/b1/disposal/preview'] = () => json({ ok: true, figures: FIGURES });
    answers['POST /api/companies/c1/buildings/b1/disposal'] = () => json({ ok: true, figures: FIGURES, entry: { id: 'od1', label: 'Cession Rue des Lilas (-8 300,40)' } });
    await open('Rue des Lilas');
    await open('Céder ou mettre au rebut…');
    const d = dialog();
    expect(button("Générer l'OD de cession").disabled).toBe(true);
    act(() => type(field('Date de cession', d), '30/06/2025'));
    act(() => type(field('Prix de cession', d), '210 000'));
    act(() => type(field('Frais de cession', d), '10 000'));
    act(() => (d.querySelector('.assets-furniture input') as HTMLInputElement).click());
    await pause(400);
    const preview = calls.filter((c) => c.path.endsWith('/disposal/preview'));
    expect(preview.at(-1)!.body).toEqual({
      dateCession: '2025-06-30',
      cessionMode: 'vente',
      prixCession: 210000,
      fraisCession: 10000,
      cessionMobiliersInclus: ['m_2'],
    });
    const figures = [...d.querySelectorAll('.figure')].map((f) => [f.querySelector('dt')!.textContent, f.querySelector('dd')!.textContent]);
    expect(figures).toEqual([
      ['Valeur brute cédée', '217\u202f300,00\u00a0€'],
      ['Amortissements cumulés', '9\u202f000,00\u00a0€'],
      ["Dotation de l'exercice", '2\u202f500,50\u00a0€'],
      ['VNC', '208\u202f300,00\u00a0€'],
      ['Moins-value', '8\u202f300,40\u00a0€'],
    ]);
    await act(async () => button("Générer l'OD de cession").click());
    await pause();
    expect(calls.filter((c) => c.method === 'POST' && c.path.endsWith('/disposal')).map((c) => c.body)).toEqual([
      { ...preview.at(-1)!.body!, bankAccountId: 'ba1' },
    ]);
    expect(container.querySelector('.notice--info[role="status"]')!.textContent).toContain('OD de cession générée : Cession Rue des Lilas (-8 300,40).');
  });

  it('shows why the figures cannot be computed, and sends nothing but zeros for a scrapping', async () => {
    answers['POST /api/companies/c1/buildings/b1/disposal/preview'] = () =>
      json({ ok: true, figures: { ok: false, reason: "La date de cession précède la date d'acquisition." } });
    await open('Rue des Lilas');
    await open('Céder ou mettre au rebut…');
    const d = dialog();
    act(() => type(field('Date de cession', d), '01/01/2020'));
    act(() => type(field('Prix de cession', d), '1 000'));
    act(() => (d.querySelector('input[value="rebut"]') as HTMLInputElement).click());
    await pause(400);
    expect(d.querySelector('.assets-preview')!.textContent).toBe("La date de cession précède la date d'acquisition.");
    expect(button("Générer l'OD de cession").disabled).toBe(true);
    expect(calls.filter((c) => c.path.endsWith('/disposal/preview')).at(-1)!.body).toMatchObject({ cessionMode: 'rebut', prixCession: 0, fraisCession: 0 });
  });

  it('shows a refused cancellation under its title', async () => {
    answers['DELETE /api/companies/c1/buildings/b2/disposal'] = () =>
      json({ ok: false, code: 'ECRITURE_VALIDEE', message: "L'écriture de cession est validée : passez une extourne." }, 409);
    await open('Quai Sud');
    await open('Cession du bien…');
    await act(async () => button('Annuler la cession').click());
    await pause();
    const refusal = document.querySelector('[role="alertdialog"]')!;
    expect(refusal.querySelector('h2')!.textContent).toBe("La cession de « Quai Sud » ne s'annule pas d'un trait");
    expect(refusal.textContent).toContain("L'écriture de cession est validée : passez une extourne.");
  });
});

describe('deletion', () => {
  it('shows the refusal with its title, message and the entries it lists', async () => {
    answers['DELETE /api/companies/c1/buildings/b1?year=fy25'] = () =>
      json(
        {
          ok: false,
          code: 'SUPPRESSION_IMPOSSIBLE',
          title: 'Suppression impossible — 2 écritures rattachées',
          message: 'Ce bien est référencé par des écritures.',
          entries: ['OD du 13/06/2024 — Acquisition', 'OD du 31/12/2024 — Réclassement'],
        },
        409,
      );
    await open('Rue des Lilas');
    await open('Supprimer le bien');
    await act(async () => button('Supprimer').click());
    await pause();
    const refusal = document.querySelector('[role="alertdialog"]')!;
    expect(refusal.querySelector('h2')!.textContent).toBe('Suppression impossible — 2 écritures rattachées');
    expect([...refusal.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['OD du 13/06/2024 — Acquisition', 'OD du 31/12/2024 — Réclassement']);
    expect(button('Ouvrir la sortie du bien')).toBeUndefined();
  });

  it('offers the disposal form when the building belongs to a closed year', async () => {
    answers['DELETE /api/companies/c1/buildings/b1?year=fy25'] = () =>
      json({ ok: false, code: 'SUPPRESSION_IMPOSSIBLE', title: 'Exercice 2024 clôturé', message: 'Les biens sortent par une cession ou une mise au rebut.' }, 409);
    await open('Rue des Lilas');
    await open('Supprimer le bien');
    await act(async () => button('Supprimer').click());
    await pause();
    expect(dialog().querySelector('h2')!.textContent).toBe('Exercice 2024 clôturé');
    await open('Ouvrir la sortie du bien');
    expect(dialog().querySelector('h2')!.textContent).toBe('Sortie du bien « Rue des Lilas »');
  });
});

describe('paying works and furniture', () => {
  it('shows each item’s status, then saves a bank-line part and a manual payment in one request', async () => {
    list = {
      ...LIST,
      itemStatus: {
        t_1: { state: 'partial', paid: 4000, expected: 12000, text: '⚠ Partiel · 4 000,00 € / 12 000,00 €' },
        m_1: { state: 'done', paid: 1500, expected: 1500, text: '✓ Comptabilisé' },
      },
    };
    answers['GET /api/companies/c1/items/t_1/payments'] = () =>
      json({
        ok: true,
        item: LIST.travauxItems[0],
        kind: 'travaux',
        status: { state: 'partial', paid: 4000, expected: 12000, text: '⚠ Partiel · 4 000,00 € / 12 000,00 €' },
        bank: [],
        manual: [{ date: '2025-03-01', compte: '4551', montant: 4000 }],
        loans: [],
        reclass: null,
        sourceAccounts: ['4551', '401', '512000', '530', '164100', '467'],
      });
    answers['GET /api/companies/c1/bank-lines?year=fy25&offset=0&limit=2000'] = () =>
      json({
        ok: true,
        total: 2,
        offset: 0,
        counts: {},
        lines: [
          { key: 'ba1::F1', date: '20250310', name: 'VIR CUISINISTE', memo: '', bankAccountId: 'ba1', bankCompte: '512000', amount: -8000, state: 'brute', entry: null },
          { key: 'ba1::F2', date: '20250320', name: 'LOYER', memo: '', bankAccountId: 'ba1', bankCompte: '512000', amount: 900, state: 'brute', entry: null },
        ],
      });
    answers['PUT /api/companies/c1/items/t_1/payments'] = () => json({ ok: true });
    await remount();
    await open('Rue des Lilas');
    const rows = [...container.querySelectorAll('.assets-items tbody tr')].map((r) => cells(r)[5]);
    expect(rows).toEqual(['⚠ Partiel · 4 000,00 € / 12 000,00 €', '✓ Comptabilisé', '']);

    await open('Comptabiliser Cuisine');
    const d = dialog();
    // Money in is not offered; the manual payment already booked is read back.
    expect(d.textContent).toContain('VIR CUISINISTE');
    expect(d.textContent).not.toContain('LOYER');
    expect(field('Montant', d).value).toBe('4\u202f000,00');
    const box = d.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    await act(async () => box.click());
    const part = d.querySelector<HTMLInputElement>('input[aria-label="Part de VIR CUISINISTE"]')!;
    expect(part.value).toBe('8\u202f000,00');
    act(() => type(part, '7 500'));
    await act(async () => button('Enregistrer').click());
    await pause();
    expect(writes()).toEqual([
      {
        method: 'PUT',
        path: '/api/companies/c1/items/t_1/payments',
        body: { bank: [{ key: 'ba1::F1', montant: 7500 }], manual: [{ date: '2025-03-01', compte: '4551', montant: 4000 }], loans: [] },
      },
    ]);
  });
});
