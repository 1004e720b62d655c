import { describe, expect, it } from 'vitest';
import { compareVersions } from './version';

describe('compareVersions', () => {
  it.each([
    ['1.42.10', '1.42.9', 1],
    ['1.42.9', '1.42.10', -1],
    ['1.43', '1.43.0', 0],
    ['1', '1.0.0', 0],
    ['2.0.0', '1.99.99', 1],
    ['1.42.0.7', '1.42.0', 0], // only three parts count
    ['1.42.x', '1.42.0', 0], // a part without digits is 0
    ['', '0.0.0', 0],
    ['1.42.10-rc1', '1.42.10', 0], // leading digits are the number
    ['1.42.10-rc1', '1.42.9', 1],
    ['01.042.0', '1.42', 0],
  ])('%s against %s → %i', (a, b, expected) => {
    expect(Math.sign(compareVersions(a, b))).toBe(expected);
  });
});
