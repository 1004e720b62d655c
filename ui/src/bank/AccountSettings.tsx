// The bank account's own settings on the bank screen: its name, which an import may have left as "Compte 1".
import { useState } from 'react';
import { useAppData } from '../app/AppData';
import { PromptDialog } from '../ui/ActionDialogs';
import { renameBankAccount, type NamedBankAccount } from './api';

export function AccountSettings({ companyId, account }: { companyId: string; account: NamedBankAccount | undefined }) {
  const { reload } = useAppData();
  const [renaming, setRenaming] = useState(false);
  if (!account) return null;
  return (
    <>
      <button type="button" className="btn btn--secondary" onClick={() => setRenaming(true)} title={`Renommer le compte ${account.name}`}>
        Renommer le compte…
      </button>
      {renaming && (
        <PromptDialog
          title="Renommer le compte bancaire"
          label="Nom du compte"
          initial={account.name}
          submitLabel="Renommer"
          onClose={() => setRenaming(false)}
          onSubmit={async (name) => {
            await renameBankAccount(companyId, account.id, name);
            await reload();
          }}
        />
      )}
    </>
  );
}
