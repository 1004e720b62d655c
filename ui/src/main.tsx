// The shared building blocks come first so every screen's own rules can refine them.
import './styles/base.css';
import './ui/ui.css';
import { lazy, StrictMode, Suspense, useEffect, useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './app/App';
import { put } from './api';
import { chooseRoot, companyFromAddress, dependsOnDesktopView, vueRequest, type RootInput } from './entry';
import { installChunkReload } from './reload';
import { readSettings, SETTINGS, writeSetting } from './settings';
import { isShell } from './shell';
import { ShopReturn } from './ShopReturn';
import { AccessGate } from './ui/AccessDenied';
import { DialogProvider } from './ui/Dialog';
import { ErrorScreen } from './ui/ErrorScreen';
import { Loading } from './ui/Loading';

const LoginWindow = lazy(() => import('./login/LoginWindow'));

// How long the first paint may wait for the stored desktop-view choice.
const SETTING_WAIT_MS = 350;

// A page left open across an update reloads itself when its lazily loaded parts are gone.
installChunkReload();

// The offline worker keeps the interface available; the desktop shell has its own files. Not in
// development, where it would serve stale modules.
if (!isShell() && import.meta.env.PROD && 'serviceWorker' in navigator) {
  navigator.serviceWorker.register(`sw.js?v=${encodeURIComponent(__CORVANEL_VERSION__)}`).catch(() => {});
}

const inShell = isShell();
if (inShell) document.documentElement.classList.add('in-shell');

// Read before the `vue` parameter leaves the address: it decides this page.
const input: Omit<RootInput, 'desktopViewSetting'> = {
  search: window.location.search,
  width: window.innerWidth,
  inShell,
  hasOpener: window.opener != null,
};

// The `vue` parameter records the choice for the next visits, then leaves the address.
const vue = vueRequest(new URLSearchParams(window.location.search));
if (vue) {
  void writeSetting(SETTINGS.desktopView, vue === 'bureau' ? '1' : null).catch(() => {});
  const url = new URL(window.location.href);
  url.searchParams.delete('vue');
  history.replaceState(history.state, '', url.pathname + url.search + url.hash);
}

// A company named in the address (`dossier`) is shown first when it exists; the parameter then leaves the address.
const dossier = companyFromAddress(new URLSearchParams(window.location.search));
const companyChosen: Promise<unknown> = dossier ? put('/api/companies/active', { id: dossier }).catch(() => {}) : Promise.resolve();
if (new URLSearchParams(window.location.search).has('dossier')) {
  const url = new URL(window.location.href);
  url.searchParams.delete('dossier');
  history.replaceState(history.state, '', url.pathname + url.search + url.hash);
}

/** What every surface shares: its error screen, the access card, the dialogs. */
function Surface({ title, children }: { title: string; children: ReactNode }) {
  return (
    <ErrorScreen title={title}>
      <AccessGate>
        <DialogProvider>{children}</DialogProvider>
      </AccessGate>
    </ErrorScreen>
  );
}

function Root({ initialDesktopView, later }: { initialDesktopView: boolean | null; later: Promise<boolean | null> | null }) {
  const [desktopView, setDesktopView] = useState(initialDesktopView);
  useEffect(() => {
    // The setting came after first paint: switch if it asks for the desktop view.
    let live = true;
    void later?.then((v) => live && setDesktopView(v));
    return () => {
      live = false;
    };
  }, [later]);

  const choice = chooseRoot({ ...input, desktopViewSetting: desktopView });
  switch (choice.kind) {
    case 'auth':
      return (
        <Surface title="Connexion">
          <Suspense fallback={<Loading />}>
            <LoginWindow />
          </Suspense>
        </Surface>
      );
    case 'shop-return':
      return <ShopReturn />;
    case 'mobile':
      return (
        <Surface title="Mobile">
          <App compact />
        </Surface>
      );
    case 'main':
      return (
        <Surface title="corvanel">
          <App />
        </Surface>
      );
  }
}

async function start() {
  await companyChosen;
  const first = chooseRoot({ ...input, desktopViewSetting: null });
  if (first.kind === 'shop-return') {
    window.opener?.postMessage(first.message, window.location.origin);
    window.setTimeout(() => window.close(), 0);
  }

  let initial: boolean | null = null;
  let later: Promise<boolean | null> | null = null;
  if (dependsOnDesktopView(input)) {
    const setting = readSettings()
      .then((s) => s[SETTINGS.desktopView] === '1')
      .catch(() => null);
    const timedOut = Symbol();
    const raced = await Promise.race([
      setting,
      new Promise<typeof timedOut>((r) => window.setTimeout(() => r(timedOut), SETTING_WAIT_MS)),
    ]);
    if (raced === timedOut) later = setting;
    else initial = raced;
  }

  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Root initialDesktopView={initial} later={later} />
    </StrictMode>,
  );
}

void start();
