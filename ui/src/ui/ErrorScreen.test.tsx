import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorScreen } from './ErrorScreen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.restoreAllMocks();
});

describe('ErrorScreen', () => {
  it('replaces a screen that throws, keeps its siblings, and retries', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    let broken = true;
    function Fragile() {
      if (broken) throw new Error('solde introuvable');
      return <p>Grand livre</p>;
    }

    act(() =>
      root.render(
        <>
          <nav>Navigation</nav>
          <ErrorScreen title="Grand livre">
            <Fragile />
          </ErrorScreen>
        </>,
      ),
    );

    const text = container.textContent ?? '';
    expect(text).toContain('Navigation');
    expect(text).toContain("Cet écran n'a pas pu s'afficher");
    expect(text).toContain("L'écran « Grand livre » a levé une erreur pendant son rendu.");
    expect(text).toContain("Rien n'a été modifié dans votre comptabilité.");
    expect(container.querySelector('pre')?.textContent).toContain('solde introuvable');
    expect(logged).toHaveBeenCalledWith('[corvanel] écran en erreur', expect.any(Error), expect.anything());

    broken = false;
    const retry = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Réessayer');
    act(() => retry!.click());
    expect(container.textContent).toContain('Grand livre');
    expect(container.textContent).not.toContain("n'a pas pu s'afficher");
  });
});
