// Categorisation rules of the active company: its own rules (applied first), the form that adds or changes
// one, the built-in packs, the tester that shows which rule takes a bank label, the learned rules.
import { useMemo, useRef, useState } from 'react';
import { useAppData } from '../app/AppData';
import { useAccountIndex } from '../chart/accounts';
import { useReloadable } from '../journal/useReloadable';
import { addRule, editRule, removeRule, reorderRules, rulesPath, type BuiltinRule, type Recategorised, type RulesView, type Sens, type UserRule } from '../rules/api';
import { draftOf, EMPTY_DRAFT, inputOf, RuleForm, type Draft, type RuleFormHandle } from '../rules/RuleForm';
import { BuiltinPackCard, LearnedRulesCard, UserRulesCard } from '../rules/RuleTables';
import { RuleTester, useRuleTest } from '../rules/RuleTester';
import { recategorisedText, statusesOf } from '../rules/texts';
import { ConfirmDialog, useAction } from '../ui/ActionDialogs';
import { Loading } from '../ui/Loading';
import '../rules/rules.css';

export default function Regles() {
  const { companyId } = useAppData();
  if (!companyId) return null;
  return <RulesScreen key={companyId} companyId={companyId} />;
}

function RulesScreen({ companyId }: { companyId: string }) {
  const { stateVersion } = useAppData();
  const view = useReloadable<RulesView>(rulesPath(companyId), stateVersion);
  const index = useAccountIndex(companyId, stateVersion);
  const data = view.data;

  const [text, setText] = useState('');
  const [direction, setDirection] = useState<Sens>('debit');
  const { test, error: testError } = useRuleTest(companyId, text, direction, data);
  const statuses = useMemo(() => statusesOf(test), [test]);

  const [draft, setDraft] = useState<Draft>(EMPTY_DRAFT);
  const form = useRef<RuleFormHandle>(null);
  const [removing, setRemoving] = useState<UserRule | null>(null);
  const [notice, setNotice] = useState('');
  const [busy, run] = useAction();

  const issues = useMemo(() => new Map((data?.issues ?? []).map((i) => [i.ruleId, i.message])), [data]);

  const changed = async ({ recategorised }: { recategorised: Recategorised }) => {
    setNotice(recategorisedText(recategorised.updated.length));
    await view.refresh();
  };

  const save = () =>
    void run(async () => {
      setNotice('');
      const input = inputOf(draft);
      await changed(draft.editing ? await editRule(companyId, draft.editing.id, input) : await addRule(companyId, input));
      setDraft(EMPTY_DRAFT);
    });

  const move = (i: number, step: -1 | 1) => {
    const ids = (data?.user ?? []).map((r) => r.id);
    [ids[i], ids[i + step]] = [ids[i + step], ids[i]];
    void run(async () => {
      setNotice('');
      await changed(await reorderRules(companyId, ids));
    });
  };

  const edit = (rule: UserRule) => {
    setDraft(draftOf(rule));
    form.current?.show();
  };

  const take = (rule: BuiltinRule) => {
    setDraft({ ...EMPTY_DRAFT, regex: true, pattern: rule.pattern, account: rule.account });
    form.current?.show();
  };

  if (!data) {
    return view.error ? (
      <div className="notice notice--error" role="alert">
        <p>
          <strong>Les règles n'ont pas pu être chargées.</strong> {view.error.message}
        </p>
      </div>
    ) : (
      <Loading />
    );
  }

  return (
    <div className="rules">
      <a className="btn btn--link rules__back" href="#/banque">
        ← Banque
      </a>

      <RuleTester text={text} onText={setText} direction={direction} onDirection={setDirection} test={test} error={testError} />

      {notice && (
        <div className="notice notice--info rules__notice" role="status">
          <p>{notice}</p>
          <button type="button" className="btn btn--icon btn--icon-small" onClick={() => setNotice('')} title="Masquer">
            <svg viewBox="0 0 20 20" aria-hidden="true">
              <path d="M5 5l10 10M15 5L5 15" />
            </svg>
            <span className="visually-hidden">Masquer le message</span>
          </button>
        </div>
      )}

      <UserRulesCard
        rules={data.user}
        statuses={statuses}
        test={test}
        issues={issues}
        editingId={draft.editing?.id ?? null}
        busy={busy}
        onMove={move}
        onEdit={edit}
        onRemove={setRemoving}
      />

      <RuleForm ref={form} companyId={companyId} draft={draft} onDraft={setDraft} index={index} biens={data.biens} busy={busy} onSubmit={save} />

      {data.packs.map((p) => (
        <BuiltinPackCard key={p.id} pack={p} statuses={statuses} issues={issues} onTake={take} />
      ))}

      <LearnedRulesCard learned={data.learned} />

      {removing && (
        <ConfirmDialog
          title={`Supprimer la règle « ${removing.label || removing.pattern} » ?`}
          confirmLabel="Supprimer la règle"
          busyLabel="Suppression…"
          keepOpenOnRefusal={false}
          onClose={() => setRemoving(null)}
          onConfirm={async () => {
            setNotice('');
            await changed(await removeRule(companyId, removing.id));
            if (draft.editing?.id === removing.id) setDraft(EMPTY_DRAFT);
          }}
        >
          <p>
            Les prochaines lignes importées ne seront plus catégorisées par cette règle ; la suppression s'annule comme toute modification.
          </p>
        </ConfirmDialog>
      )}
    </div>
  );
}
