// Per-device settings kept by the server (the only keys the page may read or write).
import { get, put, type RequestOptions } from './api';

export const SETTINGS = {
  desktopView: 'corvanel:vueBureau',
  theme: 'corvanel:theme',
  withoutAccount: 'corvanel:sansCompte',
  updateLastCheck: 'corvanel_upd_lastcheck',
  updateDismissed: 'corvanel_upd_dismissed',
  navCollapsed: 'corvanel:navReduite',
} as const;

export type SettingKey = (typeof SETTINGS)[keyof typeof SETTINGS];

export async function readSettings(opts?: RequestOptions): Promise<Partial<Record<SettingKey, string>>> {
  const res = await get<{ ok: true; settings: Record<string, string> }>('/api/settings', opts);
  return res.settings ?? {};
}

/** null removes the setting. */
export async function writeSetting(key: SettingKey, value: string | null): Promise<void> {
  await put(`/api/settings/${encodeURIComponent(key)}`, { value });
}
