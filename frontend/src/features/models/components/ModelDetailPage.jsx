import { ChevronLeft } from 'lucide-react';
import { useEffect } from 'react';
import { useNavigate, useParams } from 'react-router';
import clsx from 'clsx';
import { Button, Card, DetailPair as Pair, ProgressBar, Spinner, StatusBadge, focusRing } from '../../../ui/index.js';
import { formatModelDate, formatModelSize } from '../format.js';
import { useModels } from '../useModels.js';
import ModelActionButton from './ModelActionButton.jsx';

export default function ModelDetailPage() {
  const { id } = useParams();
  const navigate = useNavigate();
  const { models, installedModels, isLoading, fetchModels, installModel, updateModel, uninstallModel, getStatus, getProgress } = useModels();

  useEffect(() => {
    if (models.length === 0) fetchModels();
  }, [models.length]);

  const model = models.find((m) => m.id === id);
  const installed = installedModels.find((m) => m.id === id);
  if (!model) {
    if (isLoading) return <div className="flex justify-center py-16 text-primary"><Spinner size="lg" label="Loading model details" /></div>;
    return (
      <div className="space-y-4 py-8 text-center">
        <p>Model not found.</p>
        <Button variant="secondary" size="sm" onClick={() => navigate('/models')}>Back to Models</Button>
      </div>
    );
  }
  const status = getStatus(id);
  const running = status === 'installing' || status === 'updating';
  const hw = model.hardwareRequirements ?? {};
  const extensions = installed?.installedExtensions?.length ?? 0;
  return (
    <div className="space-y-6">
      <button type="button" onClick={() => navigate('/models')}
        className={clsx('flex items-center gap-1 rounded text-sm text-primary hover:underline', focusRing)}>
        <ChevronLeft size={16} aria-hidden="true" />Back to Models
      </button>
      <div className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-bold">{model.name}</h1>
          <p className="mt-1 text-sm text-text-secondary">
            {`v${model.version} · ${formatModelSize(model.size)} · Released ${formatModelDate(model.releaseDate)}`}
          </p>
        </div>
        <StatusBadge status={status} />
      </div>
      {running && <ProgressBar percentage={getProgress(id)} />}
      <Card className="p-4">
        <h2 className="mb-2 font-semibold">Description</h2>
        <p className="text-sm text-text-secondary">{model.description}</p>
      </Card>
      <Card className="p-4">
        <h2 className="mb-3 font-semibold">Hardware Requirements</h2>
        <dl className="grid grid-cols-2 gap-3 sm:grid-cols-4">
          <Pair label="RAM" value={`${hw.minRamGb} GB`} />
          <Pair label="Disk Space" value={`${hw.minDiskGb} GB`} />
          <Pair label="CPU Cores" value={hw.minCpuCores} />
          <Pair label="GPU Required" value={hw.gpuRequired ? `Yes (${hw.minVramGb ?? 0} GB VRAM)` : 'No'} />
        </dl>
      </Card>
      {installed && (
        <Card className="p-4">
          <h2 className="mb-3 font-semibold">Installation Info</h2>
          <dl className="grid grid-cols-2 gap-3 sm:grid-cols-4">
            <Pair label="Storage Used" value={formatModelSize(installed.storageUsed)} />
            <Pair label="Installed" value={formatModelDate(installed.installDate)} />
            <Pair label="Last Used" value={formatModelDate(installed.lastUsedDate)} />
            <Pair label="Extensions" value={extensions === 0 ? 'None' : extensions} />
          </dl>
        </Card>
      )}
      <Card className="p-4">
        <h2 className="mb-3 font-semibold">Capabilities</h2>
        <div className="flex flex-wrap gap-2">
          {(model.capabilities ?? []).map((c) => (
            <span key={c} className="rounded-full bg-surface-tertiary px-2.5 py-0.5 text-xs">{c}</span>
          ))}
        </div>
      </Card>
      <ModelActionButton status={status} disabled={running}
        onInstall={() => installModel(id)} onUpdate={() => updateModel(id)} onUninstall={() => uninstallModel(id)} />
    </div>
  );
}
