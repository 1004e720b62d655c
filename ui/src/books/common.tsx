// Pieces shared by the books screens.
import { ApiError } from '../api';
import { Loading } from '../ui/Loading';

/** A refusal sent without a title gets the one the screen expects ("Suppression impossible", …). */
export function withTitle(err: unknown, title: string): unknown {
  return err instanceof ApiError && !err.title ? new ApiError(err.status, err.code, err.message, err.entries, title) : err;
}

/** What a screen shows until its first answer: the failure, else a loading line. */
export function Pending({ error, failed }: { error: ApiError | null; failed: string }) {
  return error ? (
    <div className="notice notice--error" role="alert">
      <p>
        <strong>{failed}</strong> {error.message}
      </p>
    </div>
  ) : (
    <Loading />
  );
}

export function DownloadIcon() {
  return (
    <svg className="btn__icon" viewBox="0 0 20 20" aria-hidden="true">
      <path d="M10 3.5v9M6 9l4 4 4-4M4 16.5h12" />
    </svg>
  );
}
