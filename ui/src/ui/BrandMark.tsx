/** The product mark (same drawing as public/favicon.svg): a "c" above a ledger line. */
export function BrandMark({ className = 'brand__mark' }: { className?: string }) {
  return (
    <svg className={className} viewBox="0 0 32 32" aria-hidden="true">
      <rect width="32" height="32" rx="8" />
      <path d="M21.5 10.4A6.6 6.6 0 1 0 21.5 18.6" />
      <path d="M9.5 24.8h13" />
    </svg>
  );
}
