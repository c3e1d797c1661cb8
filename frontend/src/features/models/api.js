// Typed wrappers over the model and runtime commands and events: the only
// place that names them.
import { invoke } from '../../lib/bridge.js';

/** The catalogue: list of Model. */
export const listModels = () => invoke('list_models');
/** List of InstalledModel. */
export const listInstalledModels = () => invoke('list_installed_models');
/** Resolves when the download has finished and the model is registered. */
export const installModel = (modelId) => invoke('install_model', { modelId });
export const uninstallModel = (modelId) => invoke('uninstall_model', { modelId });
export const updateModel = (modelId) => invoke('update_model', { modelId });
/** Makes the model active and restarts the runtime on it. */
export const switchModel = (modelId) => invoke('switch_model', { modelId });

/** The event of a download's progress; its payload is {modelId, progress, status}. */
export const MODEL_PROGRESS_EVENT = 'model-progress';

/** The runtime was started or switched; its payload is {modelId, status, pid?, port?}. */
export const RUNTIME_STATUS_EVENT = 'runtime_status_changed';
/** Another program made a model active through the local API; its payload is {modelId}. */
export const ACTIVE_MODEL_CHANGED_EVENT = 'active-model-changed';
