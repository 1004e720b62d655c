// A screen may show more in its heading than its name in the navigation (a count, the item shown).
import { createContext, useContext, useEffect } from 'react';

export const ScreenTitleContext = createContext<(title: string | null) => void>(() => {});

export function useScreenTitle(title: string | null): void {
  const set = useContext(ScreenTitleContext);
  useEffect(() => {
    set(title);
    return () => set(null);
  }, [set, title]);
}
