import { useAppData } from '../app/AppData';
import { screenHref } from '../app/route';
import { BackupReminder } from '../backup/BackupReminder';
import { openDemo } from '../companies/api';
import { useCompanyCreation } from '../companies/CompanyCreation';
import { FirstRunCompanyForm } from '../companies/CompanyForm';
import { formatDate } from '../format';
import { useAction } from '../ui/ActionDialogs';
import { Loading } from '../ui/Loading';
import './companies.css';

export default function Accueil() {
  const { workspace, loading } = useAppData();
  if (!workspace) return loading ? <Loading /> : null; // the frame already says why nothing loaded
  return workspace.companies.length === 0 ? <FirstRun /> : <ActiveCompany />;
}

function useOpenDemo(): [busy: boolean, open: () => void] {
  const { reload } = useAppData();
  const [busy, run] = useAction();
  const open = () =>
    void run(async () => {
      await openDemo();
      // Navigate before the reload shows the company, so a click made once it shows is not undone.
      window.location.hash = screenHref('accueil');
      await reload();
    });
  return [busy, open];
}

function FirstRun() {
  const [demoBusy, startDemo] = useOpenDemo();
  return (
    <div className="first-run">
      <header className="first-run__intro">
        <h2 className="first-run__title">Bienvenue dans corvanel</h2>
        <p className="first-run__lead">
          Commencez par la société dont vous tenez les livres. Son type de comptabilité fixe le plan comptable, les
          déclarations et les modules proposés. Tout reste sur cet ordinateur.
        </p>
      </header>
      <div className="first-run__grid">
        <section className="card first-run__form" aria-labelledby="premiere-societe">
          <h2 id="premiere-societe" className="card__title first-run__card-title">
            Créer votre société
          </h2>
          <FirstRunCompanyForm />
        </section>
        <aside className="card first-run__demo" aria-labelledby="demo-titre">
          <h2 id="demo-titre" className="card__title">
            Découvrir d'abord
          </h2>
          <p className="muted">Une SCI fictive avec une année d'écritures, pour explorer corvanel sans rien saisir.</p>
          <div className="actions">
            <button type="button" className="btn btn--secondary btn--block" onClick={startDemo} aria-busy={demoBusy}>
              {demoBusy ? 'Ouverture…' : 'Ouvrir la société de démonstration'}
            </button>
          </div>
        </aside>
      </div>
    </div>
  );
}

function ActiveCompany() {
  const { company, fiscalYears, fiscalYearId } = useAppData();
  const { openCreation } = useCompanyCreation();
  const [demoBusy, startDemo] = useOpenDemo();
  const year = fiscalYears.find((y) => y.id === fiscalYearId) ?? null;

  if (!company) return null;
  return (
    <div className="stack">
      <BackupReminder />
      <section className="card home-company" aria-labelledby="accueil-societe">
        <p className="home-company__eyebrow">Société active</p>
        <h2 id="accueil-societe" className="home-company__name">
          {company.denomination}
        </h2>
        <dl className="facts">
          <dt>Type de comptabilité</dt>
          <dd>{company.regimeLabel}</dd>
          <dt>Forme juridique</dt>
          <dd>{company.formeJuridique || '—'}</dd>
          <dt>Exercice</dt>
          <dd>
            {year ? (
              <>
                {year.label}{' '}
                {year.fiscalYearStart && year.fiscalYearEnd && (
                  <span className="muted num">
                    · du {formatDate(year.fiscalYearStart)} au {formatDate(year.fiscalYearEnd)}
                  </span>
                )}
              </>
            ) : (
              <span className="muted">Aucun exercice ouvert</span>
            )}
          </dd>
        </dl>
        <nav className="home-links" aria-label="Raccourcis">
          <a className="home-link" href={screenHref('societe')}>
            <span className="home-link__title">Société</span>
            <span className="home-link__text">Identité, régime, modules</span>
          </a>
          <a className="home-link" href={screenHref('plan-comptable')}>
            <span className="home-link__title">Plan comptable</span>
            <span className="home-link__text">Comptes, libellés, ajouts</span>
          </a>
        </nav>
      </section>
      <p className="home-more">
        <button type="button" className="btn btn--link" onClick={openCreation}>
          Nouvelle société…
        </button>
        <span className="muted" aria-hidden="true">
          ·
        </span>
        <button type="button" className="btn btn--link" onClick={startDemo} aria-busy={demoBusy}>
          Ouvrir la société de démonstration
        </button>
      </p>
    </div>
  );
}
