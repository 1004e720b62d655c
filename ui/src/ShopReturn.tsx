/** Shown in the shop authorisation popup after its result went back to the window that opened it. */
export function ShopReturn() {
  return (
    <div className="page-center">
      <p className="card page-card page-card--small" role="status">
        ✓ Boutique autorisée. Vous pouvez fermer cette fenêtre…
      </p>
    </div>
  );
}
