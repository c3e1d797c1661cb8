import clsx from 'clsx';
import { Check } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Card, ProgressBar, focusRing } from '../../../ui/index.js';
import { formatModelSize } from '../format.js';
import ModelActionButton from './ModelActionButton.jsx';
import ModelStatusPill from './ModelStatusPill.jsx';

export default function ModelCard({ model, status, progress, isActive, onInstall, onUpdate, onUninstall, onSetActive }) {
  const navigate = useNavigate();
  const running = status === 'installing' || status === 'updating';
  return (
    <Card className={clsx('flex flex-col p-4', isActive && 'border-primary ring-1 ring-primary')}>
      <button type="button" aria-label={`View details for ${model.name}`} onClick={() => navigate(`/models/${model.id}`)}
        className={clsx('-m-1 rounded p-1 text-left', focusRing)}>
        <div className="flex items-center justify-between gap-2">
          <h3 className="min-w-0 break-words font-semibold">{model.name}</h3>
          <ModelStatusPill status={status} isActive={isActive} />
        </div>
        <p className="mt-1 text-xs text-text-secondary">{`v${model.version} · ${formatModelSize(model.size)}`}</p>
        <p className="mt-2 line-clamp-2 text-sm text-text-secondary">{model.description}</p>
      </button>
      {running && <div className="mt-3"><ProgressBar percentage={progress} showLabel={false} /></div>}
      <div className="mt-4 flex items-center justify-between gap-2">
        {isActive ? (
          <span className="flex items-center gap-1 text-sm text-success"><Check size={16} aria-hidden="true" />Currently in use</span>
        ) : status === 'installed' ? (
          <>
            <button type="button" onClick={onSetActive} className={clsx('rounded text-sm font-medium text-primary hover:underline', focusRing)}>
              Set as Active
            </button>
            <ModelActionButton status={status} onInstall={onInstall} onUpdate={onUpdate} onUninstall={onUninstall} />
          </>
        ) : (
          <div className="ml-auto">
            <ModelActionButton status={status} onInstall={onInstall} onUpdate={onUpdate} onUninstall={onUninstall} />
          </div>
        )}
      </div>
      {(status === 'installed' || isActive) && (
        <p className="mt-2 text-xs text-text-secondary">{`${formatModelSize(model.size)} on disk`}</p>
      )}
    </Card>
  );
}
