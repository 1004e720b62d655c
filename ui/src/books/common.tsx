// Pieces shared by the books screens.
import { ApiError } from '../api';
import { formatAmount } from '../format';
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

/** A debit or credit cell, left blank at zero so the side that carries the amount stands out. */
export function AmountCell({ value, zero = false }: { value: number; zero?: boolean }) {
  return <td className="num">{value || zero ? formatAmount(value) : ''}</td>;
}

/** A balance, credit balances marked. */
export function SoldeCell({ value }: { value: number }) {
  return <td className={value < 0 ? 'num amount--credit' : 'num'}>{formatAmount(value)}</td>;
}

/** The "Débit" and "Crédit" column heads, then the balance's when it is named. */
export function AmountHeads({ solde }: { solde?: string }) {
  return (
    <>
      <th scope="col" className="num">
        Débit
      </th>
      <th scope="col" className="num">
        Crédit
      </th>
      {solde && (
        <th scope="col" className="num">
          {solde}
        </th>
      )}
    </>
  );
}
