import { describe, expect, it } from 'vitest';
import { CHECK_INTERVAL_MS, checkDue, offerFromShellAnswer, offerFromVersionFile, progressView, type InstallProgress } from './check';

const NOW = 1_750_000_000_000;

describe('the 6-hour pace of the browser check', () => {
  it.each([
    [undefined, true],
    ['', true],
    ['pas un nombre', true],
    [String(NOW - CHECK_INTERVAL_MS + 1), false],
    [String(NOW - CHECK_INTERVAL_MS), true],
    [String(NOW + 60_000), true], // the clock was put back
  ])('last completed check %s → due %s', (last, due) => {
    expect(checkDue(last, NOW)).toBe(due);
  });
});

describe('version.json as an offer', () => {
  it.each([
    ['an older version', { version: '1.41.9' }, undefined, null],
    ['the same version written shorter', { version: '1.42' }, undefined, null],
    ['the version put off', { version: '1.42.1' }, '1.42.1', null],
    ['something else than a version', { notes: 'x' }, undefined, null],
  ])('nothing for %s', (_what, data, dismissed, expected) => {
    expect(offerFromVersionFile(data, '1.42.0', dismissed)).toBe(expected);
  });

  it('reads the notes (or the body), a major version and the migration step', () => {
    expect(offerFromVersionFile({ version: '2.0.0', body: 'Nouveau format', type: 'major', min_from: '1.50.0' }, '1.42.0', '1.43.0')).toEqual({
      version: '2.0.0',
      current: '1.42.0',
      notes: 'Nouveau format',
      major: true,
      blocked: true,
      inShell: false,
      installable: true,
    });
    expect(offerFromVersionFile({ version: '1.42.10', notes: 'Corrections', min_from: '1.42.0' }, '1.42.9', undefined)).toMatchObject({
      notes: 'Corrections',
      major: false,
      blocked: false,
    });
  });
});

describe("the program's answer as an offer", () => {
  it.each([
    ['no update', { ok: true as const, controle: true, disponible: false }],
    ['a skipped check', { ok: true as const, controle: false }],
    ['a failed check', { ok: true as const, controle: false, erreur: 'Serveur injoignable' }],
    ['a version put off', { ok: true as const, controle: true, disponible: true, version: '1.43.0', reportee: true }],
  ])('nothing for %s', (_what, answer) => {
    expect(offerFromShellAnswer(answer, '1.42.0')).toBeNull();
  });

  it('follows what the program says about installing', () => {
    const answer = { ok: true as const, courante: '1.42.0', disponible: true, version: '1.43.0', majeure: true, bloqueeMigration: true, installable: false };
    expect(offerFromShellAnswer(answer, '9.9.9')).toMatchObject({ current: '1.42.0', major: true, blocked: true, inShell: true, installable: false });
  });
});

describe('install progress', () => {
  it.each<[InstallProgress, string, boolean, string | null, string?]>([
    [{ etat: 'verification' }, 'Installation…', false, null],
    [{ etat: 'telechargement', recu: 0, total: 0 }, 'Installation…', false, null],
    [{ etat: 'telechargement', recu: 512, total: 2048, pourcent: 25 }, '25 %', false, null],
    [{ etat: 'telechargement', recu: 1023, total: 1024 }, '99 %', false, null],
    [{ etat: 'installation' }, 'Installation…', false, null],
    [{ etat: 'termine', message: 'Mise à jour installée. corvanel redémarre…' }, 'Installation…', true, null, 'Mise à jour installée. corvanel redémarre…'],
    [{ etat: 'erreur', message: "Mise à jour refusée : Journal d'empreintes injoignable." }, 'Réessayer', true, "Mise à jour refusée : Journal d'empreintes injoignable."],
    [{ etat: 'erreur', message: '' }, 'Réessayer', true, 'Installation impossible.'],
  ])('%o → %s', (p, text, finished, failed, note = '') => {
    expect(progressView(p)).toEqual({ text, finished, failed, note });
  });
});
