import { useEffect, useState, type ReactNode } from 'react';
import { accessDeniedSoFar, onAccessDenied, type ApiError } from '../api';

export function AccessDenied({ message }: { message: string }) {
  // The title already says it.
  const reason = message.replace(/^Accès refusé\s*:\s*/i, '');
  return (
    <div className="page-center">
      <section className="card page-card" role="alert" aria-labelledby="acces-refuse">
        <h1 id="acces-refuse" className="page-card__title">
          Accès refusé
        </h1>
        <p>{reason.charAt(0).toUpperCase() + reason.slice(1)}</p>
        <p className="muted">
          Au démarrage, <code>corvanel serve</code> imprime cette adresse dans le terminal. Si corvanel a redémarré depuis,
          l'ancienne adresse ne vaut plus : reprenez la nouvelle.
        </p>
      </section>
    </div>
  );
}

/** Replaces the whole page by the access card as soon as any request is refused for lack of access. */
export function AccessGate({ children }: { children: ReactNode }) {
  const [denied, setDenied] = useState<ApiError | null>(accessDeniedSoFar);
  useEffect(() => onAccessDenied(setDenied), []);
  return denied ? <AccessDenied message={denied.message} /> : children;
}
