// After an account chosen by hand: the offer of a rule for the same counterpart, which goes away by itself
// unless the pointer or the focus is on it.
import { useEffect, useRef, useState } from 'react';
import { useAction } from '../ui/ActionDialogs';
import { acceptRuleProposal, type RuleProposal } from './api';
import { ruleCreatedText } from './texts';
import './rules.css';

export const PROPOSAL_MS = 12_000;
/** The confirmation is shorter: there is nothing left to decide. */
export const CREATED_MS = 5_000;

interface Props {
  companyId: string;
  proposal: RuleProposal;
  onClose: () => void;
}

export function RuleProposalToast({ companyId, proposal, onClose }: Props) {
  const [busy, run] = useAction();
  const [created, setCreated] = useState<string | null>(null);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const close = useRef(onClose);
  close.current = onClose;

  const held = hovered || focused || busy;
  useEffect(() => {
    if (held) return;
    const t = window.setTimeout(() => close.current(), created ? CREATED_MS : PROPOSAL_MS);
    return () => window.clearTimeout(t);
  }, [held, created]);

  const accept = () =>
    void run(async () => {
      const { updated } = await acceptRuleProposal(companyId, proposal.lineKey, proposal.account);
      setCreated(ruleCreatedText(updated.length));
      // The buttons are gone, and the focus with them.
      setFocused(false);
    });

  return (
    <div
      className="rule-toast"
      role="status"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      {created ? (
        <p className="rule-toast__done">
          <svg viewBox="0 0 16 16" aria-hidden="true">
            <path d="M3.5 8.5l3 3 6-7" />
          </svg>
          {created}
        </p>
      ) : (
        <>
          <p className="rule-toast__title">{proposal.title}</p>
          <p className="rule-toast__message">{proposal.message}</p>
          <div className="rule-toast__actions">
            <button type="button" className="btn btn--secondary btn--small" onClick={onClose} disabled={busy}>
              Plus tard
            </button>
            <button type="button" className="btn btn--primary btn--small" onClick={accept} aria-busy={busy}>
              Créer la règle
            </button>
          </div>
        </>
      )}
    </div>
  );
}
