import { useBackendEvent } from '../../lib/useBackendEvent.js';
import { MODEL_PROGRESS_EVENT } from './api.js';
import {
  applyModelProgress, fetchModels, installModel, uninstallModel, updateModel,
} from './service.js';
import { ModelStatus, useModelsStore } from './store.js';

// The models store and flows for a screen; while mounted it follows
// model-progress, so download progress moves only while a models screen is open.
export function useModels() {
  const models = useModelsStore((s) => s.models);
  const installedModels = useModelsStore((s) => s.installedModels);
  const statusMap = useModelsStore((s) => s.statusMap);
  const isLoading = useModelsStore((s) => s.isLoading);
  const error = useModelsStore((s) => s.error);

  useBackendEvent(MODEL_PROGRESS_EVENT, (e) => applyModelProgress(e.payload ?? {}));

  return {
    models,
    installedModels,
    isLoading,
    error,
    fetchModels,
    installModel,
    uninstallModel,
    updateModel,
    getStatus: (id) => statusMap[id]?.status ?? ModelStatus.NOT_INSTALLED,
    getProgress: (id) => statusMap[id]?.progress ?? 0,
  };
}
