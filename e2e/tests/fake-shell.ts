import type { Page } from '@playwright/test';

export type ShellCall = [string, Record<string, unknown> | null];

// The desktop program as the page sees it: a bridge that records each command (kept across reloads of the
// page) and answers from `answers`; a command answered by a string starting with "!" fails with the rest as
// its text, one not named answers null. `setAnswer` changes an answer while the page runs.
export async function withFakeShell(page: Page, answers: Record<string, unknown>) {
  await page.addInitScript((initial: Record<string, unknown>) => {
    const w = window as unknown as { __answers: Record<string, unknown>; __CORVANEL_SHELL__: unknown };
    w.__answers = { ...initial, ...JSON.parse(sessionStorage.getItem('fake-shell-answers') ?? '{}') };
    w.__CORVANEL_SHELL__ = {
      invoke: async (cmd: string, args?: object) => {
        const calls = JSON.parse(sessionStorage.getItem('fake-shell-calls') ?? '[]') as unknown[];
        calls.push([cmd, args ?? null]);
        sessionStorage.setItem('fake-shell-calls', JSON.stringify(calls));
        const answer = cmd in w.__answers ? w.__answers[cmd] : null;
        if (typeof answer === 'string' && answer.startsWith('!')) throw new Error(answer.slice(1));
        return answer;
      },
    };
  }, answers);
}

export async function setAnswer(page: Page, cmd: string, answer: unknown) {
  await page.evaluate(
    ([c, a]) => {
      const w = window as unknown as { __answers: Record<string, unknown> };
      w.__answers[c as string] = a;
      const kept = JSON.parse(sessionStorage.getItem('fake-shell-answers') ?? '{}') as Record<string, unknown>;
      sessionStorage.setItem('fake-shell-answers', JSON.stringify({ ...kept, [c as string]: a }));
    },
    [cmd, answer],
  );
}

export const shellCalls = (page: Page) =>
  page.evaluate(() => JSON.parse(sessionStorage.getItem('fake-shell-calls') ?? '[]') as ShellCall[]);

export const shellCommands = async (page: Page) => (await shellCalls(page)).map(([cmd]) => cmd);

/** Forgets the calls so far (the next ones are then the whole list). */
export const clearShellCalls = (page: Page) => page.evaluate(() => sessionStorage.removeItem('fake-shell-calls'));
