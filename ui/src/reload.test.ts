import { describe, expect, it } from 'vitest';
import { isChunkLoadError, reloadAllowed } from './reload';

describe('reload after a new version', () => {
  it('recognises failed chunk loads from each engine, and nothing else', () => {
    expect(isChunkLoadError(new TypeError('Failed to fetch dynamically imported module: http://127.0.0.1/assets/a-1.js'))).toBe(true);
    expect(isChunkLoadError(new TypeError('error loading dynamically imported module: /assets/a.js'))).toBe(true);
    expect(isChunkLoadError(new TypeError('Importing a module script failed.'))).toBe(true);
    expect(isChunkLoadError(new Error('Unable to preload CSS for /assets/a.css'))).toBe(true);
    expect(isChunkLoadError(new TypeError("Cannot read properties of undefined (reading 'x')"))).toBe(false);
    expect(isChunkLoadError(undefined)).toBe(false);
  });

  it('reloads at most once a minute', () => {
    const now = 1_000_000;
    expect(reloadAllowed(now, null)).toBe(true);
    expect(reloadAllowed(now, String(now - 59_000))).toBe(false);
    expect(reloadAllowed(now, String(now - 60_000))).toBe(true);
    expect(reloadAllowed(now, 'abîmé')).toBe(true);
  });
});
