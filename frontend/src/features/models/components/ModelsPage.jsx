import { useEffect } from 'react';
import { Alert, Spinner } from '../../../ui/index.js';
import { switchActiveModel, useActiveModel } from '../activeModel.js';
import { useModels } from '../useModels.js';
import ModelCard from './ModelCard.jsx';

export default function ModelsPage() {
  const { models, isLoading, error, fetchModels, installModel, updateModel, uninstallModel, getStatus, getProgress } = useModels();
  const activeId = useActiveModel();

  useEffect(() => {
    fetchModels();
  }, []);

  if (isLoading && models.length === 0) {
    return <div className="flex justify-center py-16 text-primary"><Spinner size="lg" label="Loading models" /></div>;
  }
  return (
    <div className="space-y-6">
      <p className="text-text-secondary">Browse, install, and manage your AI models.</p>
      {error && <Alert>{error}</Alert>}
      {models.length === 0 ? (
        <p className="text-text-secondary">No models available. Check your connection and try again.</p>
      ) : (
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3">
          {models.map((model) => (
            <ModelCard key={model.id} model={model} status={getStatus(model.id)} progress={getProgress(model.id)}
              isActive={model.id === activeId}
              onInstall={() => installModel(model.id)} onUpdate={() => updateModel(model.id)}
              onUninstall={() => uninstallModel(model.id)} onSetActive={() => switchActiveModel(model.id)} />
          ))}
        </div>
      )}
    </div>
  );
}
