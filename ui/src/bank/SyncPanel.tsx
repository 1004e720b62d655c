// "Synchroniser": the bank and payment-provider connectors of the company, fetched through the cloud
// backend and merged into the books by the server; the panel shows what the last synchronisation did.
import { useCallback, useEffect, useState } from 'react';
import { ApiError, get, post } from '../api';
import { useAction } from '../ui/ActionDialogs';
import './sync.css';

const enc = encodeURIComponent;

export interface Connection {
  provider: string;
  /** The provider's display name. */
  nom: string;
  /** The server's last synchronisation (ISO timestamp), null when never. */
  lastSyncAt: string | null;
  ibanMasked: string;
  portee: string;
  /** Synchronised by "Synchroniser". */
  eligible: boolean;
}

export interface Connections {
  configured: boolean;
  /** Why nothing can be synchronised, when not configured. */
  message?: string;
  connections: Connection[];
}

export interface SyncReport {
  totalNouveaux: number;
  totalDoublons: number;
  comptes: { label: string; nouveaux: number; total: number; cree: boolean }[];
  ignoresAutreSociete: { societe: string; accountLabel: string; overlap: number; incoming: number }[];
  /** Lines of a connector kept out of the books (impossible date, amount not in cents). */
  nonLues?: { provider: string; fitid: string; date: string; motif: string }[];
}

export interface SyncAnswer {
  providers: string[];
  report: SyncReport;
  changed: boolean;
  undoLabel: string | null;
  selectedAccountId: string;
  erreurs: { provider: string; nom: string; message: string }[];
}

export const fetchConnections = (companyId: string) => get<Connections>(`/api/companies/${enc(companyId)}/connections`);
export const synchronise = (companyId: string) => post<SyncAnswer>(`/api/companies/${enc(companyId)}/sync`, {});

const s = (n: number) => (n > 1 ? 's' : '');

/** "15/12/2026 à 10:05" in the local time, or the text as it came when unreadable. */
export function instantText(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const p = (n: number) => String(n).padStart(2, '0');
  return `${p(d.getDate())}/${p(d.getMonth() + 1)}/${d.getFullYear()} à ${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function connectionText(c: Connection): string {
  const when = c.lastSyncAt ? `dernière synchronisation le ${instantText(c.lastSyncAt)}` : 'jamais synchronisé';
  return `${c.nom}${c.ibanMasked ? ` (${c.ibanMasked})` : ''} — ${when}`;
}

/** The lines of the report, first the summary. */
export function reportLines(r: SyncReport): string[] {
  const lines = [
    r.totalNouveaux === 0
      ? 'Aucune nouvelle opération.'
      : `${r.totalNouveaux} nouvelle${s(r.totalNouveaux)} opération${s(r.totalNouveaux)} importée${s(r.totalNouveaux)}.`,
  ];
  if (r.totalDoublons > 0) lines.push(`${r.totalDoublons} opération${s(r.totalDoublons)} déjà présente${s(r.totalDoublons)}, ignorée${s(r.totalDoublons)}.`);
  for (const c of r.comptes) {
    const news = c.nouveaux === 0 ? 'rien de nouveau' : `${c.nouveaux} nouvelle${s(c.nouveaux)} sur ${c.total}`;
    lines.push(`« ${c.label} » : ${news}${c.cree ? ' · compte bancaire créé' : ''}.`);
  }
  for (const i of r.ignoresAutreSociete)
    lines.push(
      `Relevé ignoré : ${i.overlap} des ${i.incoming} opérations sont déjà dans « ${i.societe} » (compte « ${i.accountLabel} »). Synchronisez-le depuis cette société.`,
    );
  for (const u of r.nonLues ?? []) lines.push(`Opération ${u.fitid || 'sans identifiant'} non importée : ${u.motif}.`);
  return lines;
}

interface Props {
  companyId: string;
  /** After a synchronisation that went through (the bank screen may show the selected account). */
  onSynced?: (answer: SyncAnswer) => void;
}

export function SyncPanel({ companyId, onSynced }: Props) {
  const [connections, setConnections] = useState<Connections | null>(null);
  const [listError, setListError] = useState('');
  const [answer, setAnswer] = useState<SyncAnswer | null>(null);
  const [busy, run] = useAction();

  const refresh = useCallback(
    (signal?: AbortSignal) =>
      fetchConnections(companyId).then(
        (c) => {
          if (signal?.aborted) return;
          setConnections(c);
          setListError('');
        },
        (err: unknown) => {
          if (signal?.aborted) return;
          // The screen stays usable without the backend: the reason is shown here, not in a dialog.
          setListError(err instanceof ApiError ? err.message : 'Les connecteurs bancaires sont indisponibles.');
        },
      ),
    [companyId],
  );

  useEffect(() => {
    const ctl = new AbortController();
    setAnswer(null);
    setConnections(null);
    void refresh(ctl.signal);
    return () => ctl.abort();
  }, [refresh]);

  const syncNow = () =>
    void run(async () => {
      const a = await synchronise(companyId);
      setAnswer(a);
      onSynced?.(a);
      void refresh();
    });

  const notConfigured = connections !== null && !connections.configured;
  return (
    <section className="sync-panel card" aria-label="Connecteurs bancaires">
      <div className="sync-panel__head">
        <h3 className="sync-panel__title">Connecteurs bancaires</h3>
        <button
          type="button"
          className="btn btn--secondary"
          onClick={syncNow}
          aria-busy={busy}
          disabled={busy || notConfigured}
          title={notConfigured ? connections?.message : 'Récupère les opérations des connecteurs et les ajoute sans doublons'}
        >
          {busy ? 'Synchronisation…' : 'Synchroniser'}
        </button>
      </div>
      {notConfigured && <p className="hint">{connections?.message}</p>}
      {listError && <p className="hint">{listError}</p>}
      {connections?.configured && (
        <ul className="sync-panel__connections">
          {connections.connections.length === 0 && <li className="muted">Aucun connecteur relié à cette société.</li>}
          {connections.connections.map((c) => (
            <li key={c.provider} className={c.eligible ? undefined : 'muted'}>
              {connectionText(c)}
              {!c.eligible && ' · affichage seulement'}
            </li>
          ))}
        </ul>
      )}
      {answer && (
        <div className="sync-panel__report" role="status">
          {reportLines(answer.report).map((line, i) => (
            <p key={i}>{line}</p>
          ))}
          {answer.erreurs.map((e) => (
            <p key={e.provider} className="sync-panel__error">
              {e.nom} : {e.message}
            </p>
          ))}
        </div>
      )}
    </section>
  );
}
