// Opens the creation dialog from anywhere in the frame (switcher, home screen).
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { loadRegimes } from './api';
import { NewCompanyDialog } from './CompanyForm';

interface CompanyCreation {
  openCreation(): void;
}

const CompanyCreationContext = createContext<CompanyCreation | null>(null);

export function useCompanyCreation(): CompanyCreation {
  const ctx = useContext(CompanyCreationContext);
  if (!ctx) throw new Error('useCompanyCreation() hors de <CompanyCreationProvider>');
  return ctx;
}

export function CompanyCreationProvider({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    // Fetched ahead so the dialog opens complete.
    loadRegimes().catch(() => {});
  }, []);
  const value = useMemo(() => ({ openCreation: () => setOpen(true) }), []);
  return (
    <CompanyCreationContext.Provider value={value}>
      {children}
      {open && <NewCompanyDialog onClose={() => setOpen(false)} />}
    </CompanyCreationContext.Provider>
  );
}
