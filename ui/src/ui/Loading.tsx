/** Shown only if the wait lasts (the delay is in CSS), so quick loads do not flash. */
export function Loading({ label = 'Chargement…' }: { label?: string }) {
  return (
    <p className="loading" role="status">
      {label}
    </p>
  );
}
