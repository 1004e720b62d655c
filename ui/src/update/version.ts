// Versions compare on their first three dot-separated numbers. A part reads as its leading digits (so
// "10-rc1" is 10, as the desktop program reads it too); a missing part or one without leading digits is 0.

export type VersionParts = [number, number, number];

export function versionParts(version: string): VersionParts {
  const parts = version.split('.');
  const at = (i: number) => {
    const m = /^\s*(\d+)/.exec(parts[i] ?? '');
    return m ? Number(m[1]) : 0;
  };
  return [at(0), at(1), at(2)];
}

/** < 0 when `a` is older than `b`, 0 when they are the same, > 0 when `a` is newer. */
export function compareVersions(a: string, b: string): number {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}
