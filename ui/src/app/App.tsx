import { Suspense, useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { isAccessDenied } from '../api';
import { createNextYear } from '../books/api';
import { UndoButton } from '../books/UndoButton';
import { CompanyCreationProvider, useCompanyCreation } from '../companies/CompanyCreation';
import { useConnectionStatus } from '../events';
import { useAction } from '../ui/ActionDialogs';
import { BrandMark } from '../ui/BrandMark';
import { SaveNotices } from '../persistence/SaveNotices';
import { SavedFileToast } from '../desktop/SavedFileToast';
import { UpdateOffer } from '../update/UpdateOffer';
import { ErrorScreen } from '../ui/ErrorScreen';
import { Loading } from '../ui/Loading';
import { AppDataProvider, useAppData } from './AppData';
import { screenHref, useRoute } from './route';
import { ScreenTitleContext } from './screenTitle';
import { findScreen, HOME_SCREEN, navigationGroups, screenAvailable, type ScreenDef } from './screens';
import './app.css';

const UI_VERSION = __CORVANEL_VERSION__;

/** The application frame; `compact` puts the navigation in a drawer for narrow windows. */
export default function App({ compact = false }: { compact?: boolean }) {
  return (
    <AppDataProvider>
      <CompanyCreationProvider>
        <Frame compact={compact} />
      </CompanyCreationProvider>
    </AppDataProvider>
  );
}

function Frame({ compact }: { compact: boolean }) {
  const route = useRoute();
  const screen = findScreen(route.screenId) ?? findScreen(HOME_SCREEN)!;
  const main = useRef<HTMLElement>(null);
  const menuButton = useRef<HTMLButtonElement>(null);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [titleOverride, setTitleOverride] = useState<string | null>(null);

  useEffect(() => {
    document.title = screen.id === HOME_SCREEN ? 'corvanel' : `${screen.title} · corvanel`;
  }, [screen]);

  // Focus moves once the page behind the drawer is no longer inert.
  const focusAfterClose = useRef<'menu' | 'content' | null>(null);
  useEffect(() => {
    if (drawerOpen || !focusAfterClose.current) return;
    (focusAfterClose.current === 'content' ? main.current : menuButton.current)?.focus();
    focusAfterClose.current = null;
  }, [drawerOpen]);

  const closeDrawer = (focusTo: 'menu' | 'content') => {
    focusAfterClose.current = focusTo;
    setDrawerOpen(false);
  };

  return (
    <div className={compact ? 'app app--compact' : 'app'}>
      <div className="app__page" inert={drawerOpen ? true : undefined}>
        <button type="button" className="skip-link" onClick={() => main.current?.focus()}>
          Aller au contenu
        </button>
        <header className="topbar">
          {compact && (
            <button
              ref={menuButton}
              type="button"
              className="btn btn--icon topbar__menu"
              aria-expanded={drawerOpen}
              aria-controls="nav-tiroir"
              onClick={() => setDrawerOpen(true)}
            >
              <svg viewBox="0 0 20 20" aria-hidden="true">
                <path d="M3 5.5h14M3 10h14M3 14.5h14" />
              </svg>
              <span className="visually-hidden">Menu</span>
            </button>
          )}
          <Brand />
          <UpdateOffer />
          {!compact && <Switchers />}
          <UndoButton compact={compact} />
          <ConnectionIndicator />
        </header>
        <div className="app__body">
          {!compact && (
            <aside className="app__nav">
              <Navigation current={screen.id} />
            </aside>
          )}
          <main ref={main} id="contenu" className="app__main" tabIndex={-1} aria-labelledby="titre-ecran">
            <header className="screen-header">
              <h1 id="titre-ecran" className="screen-header__title">
                {titleOverride ?? screen.title}
              </h1>
            </header>
            <Notices />
            <ScreenTitleContext.Provider value={setTitleOverride}>
              <ErrorScreen key={screen.id} title={screen.title}>
                <Suspense fallback={<Loading />}>
                  <ScreenView screen={screen} />
                </Suspense>
              </ErrorScreen>
            </ScreenTitleContext.Provider>
          </main>
        </div>
      </div>
      <SavedFileToast />
      {compact && (
        <Drawer open={drawerOpen} onClose={() => closeDrawer('menu')} onNavigate={() => closeDrawer('content')} current={screen.id} />
      )}
    </div>
  );
}

function ScreenView({ screen }: { screen: ScreenDef }) {
  const { companyId, workspace, capabilities } = useAppData();
  if (screen.needsCompany && !companyId) {
    if (!workspace) return <Loading />;
    const none = workspace.companies.length === 0;
    return (
      <div className="empty-state">
        <h2 className="empty-state__title">Aucune société sélectionnée</h2>
        <p className="empty-state__text">
          {none
            ? "Cet écran porte sur une société, et il n'en existe aucune pour l'instant."
            : 'Choisissez une société dans la barre du haut pour afficher cet écran.'}
        </p>
        {none && (
          <p className="empty-state__text">
            <a href={screenHref(HOME_SCREEN)}>Créer une société</a>
          </p>
        )}
      </div>
    );
  }
  if (!screenAvailable(screen, capabilities)) {
    return (
      <div className="empty-state">
        <h2 className="empty-state__title">Module non activé</h2>
        <p className="empty-state__text">
          Le type de comptabilité de cette société ne comprend pas cet écran. Les modules optionnels se règlent sur
          l'écran <a href={screenHref('societe')}>Société</a>.
        </p>
      </div>
    );
  }
  const Component = screen.component;
  return <Component />;
}

function Brand() {
  return (
    <div className="brand">
      <BrandMark />
      <span className="brand__name">corvanel</span>
      <span className="brand__version num">v{UI_VERSION}</span>
    </div>
  );
}

function Switchers() {
  const { workspace, companyId, setCompanyId, fiscalYears, fiscalYearId, setFiscalYearId, reload } = useAppData();
  const { openCreation } = useCompanyCreation();
  const companyField = useId();
  const yearField = useId();
  // The choice stays shown while the server takes it in.
  const [pendingCompany, setPendingCompany] = useState<string | null>(null);
  const [pendingYear, setPendingYear] = useState<string | null>(null);
  const [creatingYear, runYear] = useAction();
  const companies = workspace?.companies ?? [];

  const chooseCompany = async (id: string) => {
    setPendingCompany(id);
    await setCompanyId(id);
    setPendingCompany(null);
  };
  const chooseYear = async (id: string) => {
    setPendingYear(id);
    await setFiscalYearId(id);
    setPendingYear(null);
  };

  return (
    <div className="switchers">
      <div className="switcher">
        <label htmlFor={companyField} className="switcher__label">
          Société
        </label>
        <div className="switcher__group">
          <select
            id={companyField}
            className="select switcher__select"
            value={pendingCompany ?? companyId ?? ''}
            disabled={companies.length === 0}
            onChange={(e) => void chooseCompany(e.target.value)}
          >
            {companies.length === 0 ? (
              <option value="" disabled>
                {workspace ? 'Aucune société' : '—'}
              </option>
            ) : (
              companies.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.denomination}
                </option>
              ))
            )}
          </select>
          <button
            type="button"
            className="btn btn--secondary switcher__add"
            onClick={openCreation}
            title="Nouvelle société…"
            disabled={!workspace}
          >
            <svg viewBox="0 0 20 20" aria-hidden="true">
              <path d="M10 4.5v11M4.5 10h11" />
            </svg>
            <span className="visually-hidden">Nouvelle société…</span>
          </button>
        </div>
      </div>
      <div className="switcher">
        <label htmlFor={yearField} className="switcher__label">
          Exercice
        </label>
        <div className="switcher__group">
          <select
            id={yearField}
            className="select switcher__select switcher__select--year"
            value={pendingYear ?? fiscalYearId ?? ''}
            disabled={fiscalYears.length === 0}
            onChange={(e) => void chooseYear(e.target.value)}
          >
            {fiscalYears.length === 0 ? (
              <option value="">—</option>
            ) : (
              fiscalYears.map((y) => (
                <option key={y.id} value={y.id}>
                  {y.label}
                </option>
              ))
            )}
          </select>
          <button
            type="button"
            className="btn btn--secondary switcher__add"
            title="Nouvel exercice (suite)"
            disabled={!companyId}
            aria-busy={creatingYear}
            onClick={() =>
              void runYear(async () => {
                await createNextYear(companyId!);
                await reload();
              })
            }
          >
            <svg viewBox="0 0 20 20" aria-hidden="true">
              <path d="M10 4.5v11M4.5 10h11" />
            </svg>
            <span className="visually-hidden">Nouvel exercice (suite)</span>
          </button>
        </div>
      </div>
    </div>
  );
}

function ConnectionIndicator() {
  const status = useConnectionStatus();
  // The live region stays in the page so screen readers announce the change.
  return (
    <div className="conn" role="status">
      {status === 'down' && (
        <span className="conn__lost">
          <span className="conn__dot" aria-hidden="true" />
          Connexion au serveur perdue — nouvelle tentative…
        </span>
      )}
    </div>
  );
}

function Notices() {
  const { app, workspace, error, loading, reload } = useAppData();
  return (
    <>
      <SaveNotices fallbackError={workspace?.saveError ?? ''} />
      {error && !isAccessDenied(error) && (
        <div className="notice notice--error" role="alert">
          <p>
            <strong>Les données n'ont pas pu être chargées.</strong> {error.message}
          </p>
          <button type="button" className="btn btn--secondary btn--small" onClick={() => void reload()} disabled={loading}>
            {loading ? 'Nouvel essai…' : 'Réessayer'}
          </button>
        </div>
      )}
      {app && app.version !== UI_VERSION && (
        <div className="notice notice--info" role="status">
          <p>
            Le serveur fait tourner corvanel <span className="num">v{app.version}</span> ; cette fenêtre affiche encore la{' '}
            <span className="num">v{UI_VERSION}</span>.
          </p>
          <button type="button" className="btn btn--secondary btn--small" onClick={() => window.location.reload()}>
            Recharger
          </button>
        </div>
      )}
    </>
  );
}

function Navigation({ current, onNavigate }: { current: string; onNavigate?: () => void }) {
  const { capabilities } = useAppData();
  return (
    <nav className="nav" aria-label="Navigation principale">
      {navigationGroups(undefined, capabilities).map(({ group, screens }) => (
        <div key={group} className="nav__group">
          <h2 className="nav__group-title">{group}</h2>
          <ul className="nav__list">
            {screens.map((s) => (
              <li key={s.id}>
                <a className="nav__link" href={screenHref(s.id)} aria-current={s.id === current ? 'page' : undefined}
                  onClick={onNavigate}
                >
                  {s.title}
                </a>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </nav>
  );
}

interface DrawerProps {
  open: boolean;
  onClose: () => void;
  onNavigate: () => void;
  current: string;
}

function Drawer({ open, onClose, onNavigate, current }: DrawerProps) {
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (open) panel.current?.querySelector<HTMLElement>('select:not([disabled]), a[aria-current]')?.focus();
  }, [open]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
    }
  };

  return (
    <div id="nav-tiroir" className={open ? 'drawer drawer--open' : 'drawer'} inert={open ? undefined : true}>
      <div className="drawer__backdrop" onClick={onClose} />
      <div ref={panel} className="drawer__panel" role="dialog" aria-modal="true" aria-label="Menu" onKeyDown={onKeyDown}>
        <div className="drawer__head">
          <Brand />
          <button type="button" className="btn btn--icon" onClick={onClose}>
            <svg viewBox="0 0 20 20" aria-hidden="true">
              <path d="M5 5l10 10M15 5L5 15" />
            </svg>
            <span className="visually-hidden">Fermer le menu</span>
          </button>
        </div>
        <Switchers />
        <Navigation current={current} onNavigate={onNavigate} />
      </div>
    </div>
  );
}
