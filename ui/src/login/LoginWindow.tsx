import { useEffect, useId, useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { readSettings, SETTINGS, writeSetting } from '../settings';
import { isShell } from '../shell';
import { BrandMark } from '../ui/BrandMark';
import { chooseFolder, currentFolder, finishLogin, openFolder, startWindowMove } from './folder';
import './login.css';

type Mode = 'compte' | 'coffre';

// The online accounts are not part of this build yet.
async function cloudSignIn(): Promise<never> {
  throw new Error('Ce build ne contient pas la configuration cloud.');
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// A press on the header moves the window, unless it lands on one of its controls.
function dragFromHeader(e: MouseEvent<HTMLElement>) {
  if (e.button !== 0) return;
  if (e.target instanceof Element && e.target.closest('button, input, select, textarea, a, label')) return;
  e.preventDefault();
  startWindowMove();
}

export default function LoginWindow() {
  const [mode, setMode] = useState<Mode>('compte');
  const [folder, setFolder] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const body = useRef<HTMLDivElement>(null);
  const switched = useRef(false);

  useEffect(() => {
    // Lets the shell's window show through around the card.
    document.documentElement.classList.add('login-window');
    return () => document.documentElement.classList.remove('login-window');
  }, []);

  useEffect(() => {
    let live = true;
    void (async () => {
      const noSettings: Awaited<ReturnType<typeof readSettings>> = {};
      const [settings, chosen] = await Promise.all([readSettings().catch(() => noSettings), currentFolder()]);
      if (!live) return;
      setFolder(chosen);
      // Only a folder that is really there can be reopened; otherwise the account form is the way in.
      if (settings[SETTINGS.withoutAccount] === '1' && chosen) setMode('coffre');
    })();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    // The button that switched modes is gone: focus the first control of the new mode.
    if (!switched.current) return;
    switched.current = false;
    body.current?.querySelector<HTMLElement>('input, button:not([disabled])')?.focus();
  }, [mode]);

  const switchTo = (next: Mode) => {
    switched.current = true;
    setError('');
    setMode(next);
  };

  return (
    <div className={isShell() ? 'login login--shell' : 'login'}>
      <div className="login__card card">
        <header className="login__header" data-drag-region onMouseDown={dragFromHeader}>
          <BrandMark />
          <div>
            <h1 className="login__title">corvanel</h1>
            <p className="login__subtitle">{mode === 'compte' ? 'Connexion à votre compte' : 'Comptabilité sans compte'}</p>
          </div>
        </header>
        <div ref={body} className="login__body">
          {mode === 'compte' ? (
            <AccountForm busy={busy} setBusy={setBusy} setError={setError} onWithoutAccount={() => switchTo('coffre')} />
          ) : (
            <FolderForm
              folder={folder}
              setFolder={setFolder}
              busy={busy}
              setBusy={setBusy}
              setError={setError}
              onUseAccount={() => switchTo('compte')}
            />
          )}
          <p className="login__error" role="alert">
            {error}
          </p>
        </div>
      </div>
    </div>
  );
}

interface Common {
  busy: boolean;
  setBusy(b: boolean): void;
  setError(e: string): void;
}

function AccountForm({ busy, setBusy, setError, onWithoutAccount }: Common & { onWithoutAccount(): void }) {
  const [creating, setCreating] = useState(false);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const emailId = useId();
  const passwordId = useId();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (!email.trim()) return setError('Indiquez votre adresse e-mail.');
    if (!password) return setError('Indiquez votre mot de passe.');
    setError('');
    setBusy(true);
    try {
      await cloudSignIn();
    } catch (err) {
      setError(message(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="login__form" onSubmit={(e) => void submit(e)} noValidate>
      <div className="field">
        <label htmlFor={emailId} className="field__label">
          Adresse e-mail
        </label>
        <input
          id={emailId}
          className="input"
          type="email"
          autoComplete="email"
          autoFocus
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
      </div>
      <div className="field">
        <label htmlFor={passwordId} className="field__label">
          Mot de passe
        </label>
        <input
          id={passwordId}
          className="input"
          type="password"
          autoComplete={creating ? 'new-password' : 'current-password'}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </div>
      <button type="submit" className="btn btn--primary btn--block" disabled={busy}>
        {creating ? (busy ? 'Création…' : 'Créer') : busy ? 'Connexion…' : 'Se connecter'}
      </button>
      <div className="login__links">
        <button
          type="button"
          className="btn btn--link"
          onClick={() => {
            setCreating(!creating);
            setError('');
          }}
        >
          {creating ? "J'ai déjà un compte" : 'Créer un compte'}
        </button>
        <button type="button" className="btn btn--link" onClick={onWithoutAccount}>
          Sans compte
        </button>
      </div>
    </form>
  );
}

interface FolderProps extends Common {
  folder: string | null;
  setFolder(path: string | null): void;
  onUseAccount(): void;
}

function FolderForm({ folder, setFolder, busy, setBusy, setError, onUseAccount }: FolderProps) {
  const inShell = isShell();

  const choose = async () => {
    setError('');
    try {
      const path = await chooseFolder();
      if (path) setFolder(path);
    } catch (err) {
      setError(message(err));
    }
  };

  const open = async () => {
    if (busy) return;
    if (!folder) return setError('Aucun dossier choisi : corvanel ne saurait pas où ranger votre comptabilité.');
    setError('');
    setBusy(true);
    try {
      await openFolder(folder);
      // Next time the window opens on this folder; failing to note it only costs a click then.
      await writeSetting(SETTINGS.withoutAccount, '1').catch(() => {});
      await finishLogin();
    } catch (err) {
      setError(message(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="login__form">
      <p className="login__text">
        Ta comptabilité sera écrite dans un dossier de <strong>cet ordinateur</strong>. Elle ne sera pas dans la version en
        ligne, elle ne sera pas partageable, et personne ne la sauvegarde à ta place — ce dossier <strong>est</strong> ta
        sauvegarde.
      </p>
      <div className="login__folder">
        <div className="login__folder-info">
          {folder && <span className="login__folder-label">Dossier choisi</span>}
          <span className="login__folder-path mono" title={folder ?? undefined}>
            {folder ?? 'Aucun dossier choisi'}
          </span>
        </div>
        <button
          type="button"
          className="btn btn--secondary"
          disabled={!inShell || busy}
          title={inShell ? undefined : 'Choisir un dossier demande le programme corvanel installé sur cet ordinateur.'}
          onClick={() => void choose()}
        >
          Choisir mon dossier
        </button>
      </div>
      {!inShell && <p className="hint">Choisir un dossier demande le programme corvanel installé sur cet ordinateur.</p>}
      <button type="button" className="btn btn--primary btn--block" disabled={busy} onClick={() => void open()}>
        {busy ? 'Ouverture…' : 'Ouvrir'}
      </button>
      <div className="login__links">
        <button type="button" className="btn btn--link" onClick={onUseAccount}>
          Utiliser un compte
        </button>
      </div>
    </div>
  );
}
