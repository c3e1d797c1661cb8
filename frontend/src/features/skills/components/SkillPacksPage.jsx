import clsx from 'clsx';
import { Check } from 'lucide-react';
import { Alert, Button, Card, Spinner, focusRing } from '../../../ui/index.js';
import { useSkillPacks } from '../useSkillPacks.js';

const SHOWN_KEYWORDS = 5;

function PackCard({ pack, installed, installing, expanded, onToggle, onInstall, onUninstall }) {
  const extra = pack.keywords.length - SHOWN_KEYWORDS;
  return (
    <Card className={clsx('flex flex-col gap-3 p-4', installed && 'border-success ring-1 ring-success')}>
      <div className="flex items-center justify-between gap-2">
        <h3 className="font-semibold">{pack.name}</h3>
        <span className={clsx('rounded-full border border-border px-2 py-0.5 text-xs',
          pack.type === 'language' ? 'text-primary' : 'text-success')}>{pack.type}</span>
      </div>
      <p className="text-xs text-text-secondary">{`v${pack.version}`}</p>
      <p className="text-sm text-text-secondary">{pack.description}</p>
      <div className="flex flex-wrap items-center gap-1.5">
        {pack.keywords.slice(0, SHOWN_KEYWORDS).map((k) => (
          <span key={k} className="rounded-full bg-surface-tertiary px-2 py-0.5 text-xs">{k}</span>
        ))}
        {extra > 0 && <span className="text-xs text-text-secondary">{`+${extra} more`}</span>}
      </div>
      <button type="button" onClick={onToggle} aria-expanded={expanded}
        className={clsx('self-start rounded text-sm font-medium text-primary hover:underline', focusRing)}>
        {expanded ? 'Hide details' : 'View prompt & rules'}
      </button>
      {expanded && (
        <div className="space-y-2">
          <div className="text-xs font-semibold">System Prompt</div>
          <div className="rounded bg-surface-tertiary p-2 text-xs">{pack.systemPrompt}</div>
          <div className="text-xs font-semibold">Rules</div>
          <div className="whitespace-pre-wrap break-words rounded bg-surface-tertiary p-2 text-xs">{pack.rules}</div>
        </div>
      )}
      <div className="mt-auto flex items-center justify-end gap-3">
        {installed ? (
          <>
            <span className="flex items-center gap-1 text-sm text-success"><Check size={16} aria-hidden="true" />Installed</span>
            <Button size="sm" variant="danger" onClick={onUninstall}>Uninstall</Button>
          </>
        ) : (
          <Button size="sm" onClick={onInstall} disabled={installing}>
            {installing ? <><Spinner size="sm" label="Installing" /> Installing...</> : 'Install'}
          </Button>
        )}
      </div>
    </Card>
  );
}

export default function SkillPacksPage() {
  const {
    packs, isLoading, installingId, error, expandedId, isInstalled,
    installSkillPack, uninstallSkillPack, toggleExpanded, dismissError,
  } = useSkillPacks();

  if (isLoading) return <div className="flex justify-center py-16 text-primary"><Spinner size="lg" label="Loading skill packs" /></div>;
  return (
    <div className="space-y-6">
      <div>
        <p className="text-text-secondary">Skill packs enhance your AI&apos;s responses with domain-specific expertise. Install the ones you need.</p>
        <p className="mt-1 text-sm text-text-secondary">✨ Installed skill packs are automatically detected and applied based on your query.</p>
      </div>
      {error && (
        <Alert action={<button type="button" onClick={dismissError} className={clsx('rounded underline', focusRing)}>dismiss</button>}>
          {error}
        </Alert>
      )}
      {packs.length === 0 ? <p className="text-text-secondary">No skill packs available.</p> : (
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3">
          {packs.map((pack) => (
            <PackCard key={pack.id} pack={pack} installed={isInstalled(pack.id)} installing={installingId === pack.id}
              expanded={expandedId === pack.id} onToggle={() => toggleExpanded(pack.id)}
              onInstall={() => installSkillPack(pack)} onUninstall={() => uninstallSkillPack(pack.id)} />
          ))}
        </div>
      )}
    </div>
  );
}
