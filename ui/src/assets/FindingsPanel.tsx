import { useAppData } from '../app/AppData';
import { useApiGet } from '../app/useApiGet';
import { findingsPath, type Finding } from './api';

/** What the books and the buildings disagree on over the year; nothing when they agree. */
export function FindingsPanel({ companyId, yearId }: { companyId: string; yearId: string | null }) {
  const { stateVersion } = useAppData();
  const findings = useApiGet<{ findings: Finding[] }>(findingsPath(companyId, yearId), stateVersion).data?.findings ?? [];
  if (findings.length === 0) return null;
  return (
    <section className="card assets-findings" aria-label="Constats sur les immobilisations">
      <ul className="assets-findings__list">
        {findings.map((f) => (
          <li key={f.code + f.titre} className={`assets-findings__item assets-findings__item--${f.severite}`}>
            <strong>{f.titre}</strong>
            <span className="assets-findings__detail">{f.detail}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
