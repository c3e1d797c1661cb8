// The model flows over the store: load the lists and derive each catalogue
// model's status, install, update and uninstall, and follow model-progress.
// None of them throws; failures end in the store's `error`.
import { errorText } from '../../lib/errors.js';
import * as api from './api.js';
import { ModelStatus, useModelsStore } from './store.js';

const store = () => useModelsStore.getState();

export const modelService = {
  listModels: api.listModels,
  listInstalledModels: api.listInstalledModels,
  installModel: api.installModel,
  uninstallModel: api.uninstallModel,
  updateModel: api.updateModel,
};

// Install and update flows started from this page that have not ended: a
// reload of the lists (a return to the screen meanwhile) leaves their status
// and progress alone, since the model is not installed yet.
const runningFlows = new Set();

// How many times a flow or a model-progress event has set each model's
// status. A reload compares the counts from before its lists were read with
// those after: a model whose status was set meanwhile (an install or an
// uninstall that ended while the lists were on their way) keeps that newer
// status instead of the one derived from the older lists.
const statusWrites = new Map();
let allStatusWrites = 0;

function writeStatus(modelId, status) {
  statusWrites.set(modelId, (statusWrites.get(modelId) ?? 0) + 1);
  allStatusWrites += 1;
  store().setModelStatus(modelId, status);
}

// The status of a catalogue model from the installed list. A newer catalogue
// version is not offered as an update: the backend's update refreshes a
// model only from its built-in list, so for a model the registry lists it
// fails, and for the others it does not bring the catalogue's version.
function derivedStatus(record) {
  return record ? ModelStatus.INSTALLED : ModelStatus.NOT_INSTALLED;
}

export async function fetchModels() {
  useModelsStore.setState({ isLoading: true, error: null });
  const writesBefore = new Map(statusWrites);
  const allBefore = allStatusWrites;
  try {
    const [models, installed] = await Promise.all([modelService.listModels(), modelService.listInstalledModels()]);
    const catalogue = Array.isArray(models) ? models : [];
    const mine = Array.isArray(installed) ? installed : [];
    store().setModels(catalogue);
    store().setInstalledModels(mine);
    for (const model of catalogue) {
      if (runningFlows.has(model.id)) continue;
      if ((statusWrites.get(model.id) ?? 0) !== (writesBefore.get(model.id) ?? 0)) continue;
      store().setModelStatus(model.id, derivedStatus(mine.find((m) => m.id === model.id)));
    }
    // The installed list may be older than what a flow that ended meanwhile
    // read after its end: read it again.
    if (allStatusWrites !== allBefore) refreshInstalled();
  } catch (err) {
    store().setError(errorText(err, 'Failed to load models.'));
  }
  store().setLoading(false);
}

// A finished install, update or uninstall changes what is installed; the
// installed list is read again so the chat's model picker offers the new
// state at once (statuses are left as the flow set them).
function refreshInstalled() {
  modelService.listInstalledModels().then((list) => {
    if (Array.isArray(list)) store().setInstalledModels(list);
  }, () => {});
}

async function runFlow(modelId, { before, call, after, failedStatus, failedText }) {
  if (before) {
    writeStatus(modelId, before);
    store().setModelProgress(modelId, 0);
    runningFlows.add(modelId);
  }
  try {
    await call(modelId);
  } catch (err) {
    if (failedStatus) writeStatus(modelId, failedStatus);
    store().setError(errorText(err, failedText));
    return;
  } finally {
    if (before) runningFlows.delete(modelId);
  }
  writeStatus(modelId, after);
  if (after === ModelStatus.INSTALLED) store().setModelProgress(modelId, 100);
  refreshInstalled();
}

export const installModel = (modelId) => runFlow(modelId, {
  before: ModelStatus.INSTALLING, call: modelService.installModel, after: ModelStatus.INSTALLED,
  failedStatus: ModelStatus.NOT_INSTALLED, failedText: 'Installation failed.',
});

export const updateModel = (modelId) => runFlow(modelId, {
  before: ModelStatus.UPDATING, call: modelService.updateModel, after: ModelStatus.INSTALLED,
  failedStatus: ModelStatus.UPDATE_AVAILABLE, failedText: 'Update failed.',
});

export const uninstallModel = (modelId) => runFlow(modelId, {
  call: modelService.uninstallModel, after: ModelStatus.NOT_INSTALLED, failedText: 'Uninstall failed.',
});

// One model-progress event: the progress of an existing entry, then the
// event's status when it names one.
export function applyModelProgress({ modelId, progress, status }) {
  if (typeof modelId !== 'string') return;
  if (typeof progress === 'number') store().setModelProgress(modelId, progress);
  if (status) writeStatus(modelId, status);
}
