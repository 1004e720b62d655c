// The lines of a FEC the server could not read, as the import dialog, the takeover and the notice after an
// import list them.
import type { FecUnread } from './api';
import './fec.css';

/** The lines of the file not read, with their number and reason, and the entries they left incomplete. */
export function FecUnreadLines({ unread }: { unread: FecUnread | undefined }) {
  if (!unread?.titre) return null;
  return (
    <div className="fec-unread" role="group" aria-label="Lignes non lues">
      <strong className="fec-unread__title">⚠ {unread.titre}</strong>
      <ul className="fec-unread__lines">
        {unread.lignes.map((line, i) => (
          <li key={`l${i}`}>{line}</li>
        ))}
        {unread.ecritures.map((line, i) => (
          <li key={`e${i}`}>{line}</li>
        ))}
      </ul>
    </div>
  );
}
