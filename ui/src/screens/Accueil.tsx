import { useAppData } from '../app/AppData';
import { screenHref } from '../app/route';
import { Loading } from '../ui/Loading';

export default function Accueil() {
  const { workspace, loading, companyId } = useAppData();

  if (!workspace) return loading ? <Loading /> : null; // the frame already says why nothing loaded

  if (workspace.companies.length === 0) {
    return (
      <section className="empty-state" aria-labelledby="accueil-vide">
        <svg className="empty-state__mark" viewBox="0 0 48 48" aria-hidden="true">
          <rect x="8" y="6" width="32" height="36" rx="4" />
          <path d="M15 16h18M15 23h18M15 30h11" />
        </svg>
        <h2 id="accueil-vide" className="empty-state__title">
          Aucune société pour l'instant
        </h2>
        <p className="empty-state__text">
          Les sociétés — SCI, SARL, SAS… — se créeront depuis cet écran quand la tenue des livres sera disponible. Cette
          version de corvanel ne permet pas encore d'en créer.
        </p>
        <p className="empty-state__text muted">
          <a href={screenHref('a-propos')}>Voir où corvanel range ses données</a>
        </p>
      </section>
    );
  }

  return (
    <section className="card card--flush" aria-labelledby="accueil-societes">
      <header className="card__header">
        <h2 id="accueil-societes" className="card__title">
          Sociétés
        </h2>
        <span className="badge">{workspace.companies.length}</span>
      </header>
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th scope="col">Dénomination</th>
              <th scope="col">Identifiant</th>
              <th scope="col" className="table__narrow">
                <span className="visually-hidden">État</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {workspace.companies.map((c) => (
              <tr key={c.id}>
                <td>{c.denomination}</td>
                <td className="mono muted">{c.id}</td>
                <td className="table__narrow">{c.id === companyId && <span className="badge badge--accent">Sélectionnée</span>}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}
