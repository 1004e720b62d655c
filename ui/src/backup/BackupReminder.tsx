// The home screen's reminder: a month without a backup while bank lines are booked. "Sauvegarder" takes the
// quick backup of every company at once; the reminder can be put aside until the next start.
import { useState } from 'react';
import { useAppData } from '../app/AppData';
import { useApiGet } from '../app/useApiGet';
import { useAction } from '../ui/ActionDialogs';
import { saveBackupExport, type Reminder } from './api';
import './backup.css';

// Put aside for this run of the page only.
let dismissed = false;

export function BackupReminder() {
  const { stateVersion, reload } = useAppData();
  const { data } = useApiGet<{ reminder: Reminder }>('/api/backup-reminder', stateVersion);
  const [hidden, setHidden] = useState(dismissed);
  const [busy, run] = useAction();
  const reminder = data?.reminder;
  if (!reminder?.show || hidden) return null;

  const save = () =>
    void run(async () => {
      if ((await saveBackupExport({ company: 'all', selectedYear: false, analysis: false, quick: true })) === null) return;
      await reload();
    });

  return (
    <div className="notice notice--info backup-reminder" role="status">
      <p className="backup-reminder__text">
        {reminder.lead}
        <strong>{reminder.action}</strong>
        {reminder.tail}
      </p>
      <span className="backup-card__actions">
        <button type="button" className="btn btn--primary btn--small" onClick={save} aria-busy={busy}>
          Sauvegarder
        </button>
        <button
          type="button"
          className="btn btn--link btn--small"
          onClick={() => {
            dismissed = true;
            setHidden(true);
          }}
        >
          Plus tard
        </button>
      </span>
    </div>
  );
}
