// The model catalogue, the installed models and each catalogue model's
// install state, shared by the models screens, the chat's model picker and
// the system check. In memory only.
import { create } from 'zustand';

export const ModelStatus = Object.freeze({
  NOT_INSTALLED: 'not_installed',
  INSTALLING: 'installing',
  INSTALLED: 'installed',
  UPDATE_AVAILABLE: 'update_available',
  UPDATING: 'updating',
});

const RUNNING = new Set([ModelStatus.INSTALLING, ModelStatus.UPDATING]);

export const useModelsStore = create((set, get) => ({
  models: [],
  installedModels: [],
  statusMap: {},
  isLoading: false,
  error: null,
  // The active model as the page last learned it from get_config or a
  // switch it made: undefined until first read, null when none is active
  // (or the configuration could not be read).
  activeModelId: undefined,
  setActiveModelId: (activeModelId) => set({ activeModelId }),
  setModels: (models) => set({ models }),
  setInstalledModels: (installedModels) => set({ installedModels }),
  // A running install keeps its progress across status changes; any other
  // status resets it.
  setModelStatus: (modelId, status) => set((state) => {
    const current = state.statusMap[modelId];
    const progress = RUNNING.has(status) ? (current?.progress ?? 0) : 0;
    return { statusMap: { ...state.statusMap, [modelId]: { modelId, status, progress } } };
  }),
  setModelProgress: (modelId, progress) => set((state) => {
    const current = state.statusMap[modelId];
    if (!current) return {};
    return { statusMap: { ...state.statusMap, [modelId]: { ...current, progress } } };
  }),
  getModelStatus: (modelId) => get().statusMap[modelId]?.status ?? ModelStatus.NOT_INSTALLED,
  setLoading: (isLoading) => set({ isLoading }),
  setError: (error) => set({ error, isLoading: false }),
}));
