// Which installed model is the active one: the configuration's activeModelId,
// the model the inference server runs and every reply comes from. The
// models screen, the chat's model picker and the configuration must agree
// on it after every change from any of them, so the page keeps one copy of
// it (`activeModelId` of the models store) and reads it again from the
// configuration whenever it may have changed: when a screen that shows it
// mounts, when a switch of the page fails (it may have failed before or
// after the configuration was rewritten), and when the backend says that
// the runtime was started or switched or that another program made a model
// active through the local API.
import { useEffect } from 'react';
import { hasBridge } from '../../lib/bridge.js';
import { useBackendEvent } from '../../lib/useBackendEvent.js';
import { getConfig } from '../app/api.js';
import { ACTIVE_MODEL_CHANGED_EVENT, RUNTIME_STATUS_EVENT, switchModel } from './api.js';
import { useModelsStore } from './store.js';

// Counts the page's own writes of the active model: a read of the
// configuration that was asked for before a write is older than what that
// write set, and is dropped.
let writes = 0;

function setActive(id) {
  writes += 1;
  useModelsStore.getState().setActiveModelId(id || null);
}

// Reads the active model from the configuration into the store and answers
// it (null: none, or the configuration could not be read and nothing was
// known before). Never rejects.
export async function refreshActiveModel() {
  const started = writes;
  let id = null;
  let known = false;
  if (hasBridge()) {
    try {
      const config = await getConfig();
      id = typeof config?.activeModelId === 'string' && config.activeModelId ? config.activeModelId : null;
      known = true;
    } catch {
      // Nothing is learned; what the page knew stays.
    }
  }
  const store = useModelsStore.getState();
  if (started !== writes) return store.activeModelId ?? null;
  if (known) store.setActiveModelId(id);
  else if (store.activeModelId === undefined) store.setActiveModelId(null);
  return useModelsStore.getState().activeModelId ?? null;
}

// Makes `id` the active model through switch_model (which also restarts the
// inference server on it). Answers the active model afterwards: `id` on
// success, else what the configuration then says. Never rejects.
export async function switchActiveModel(id) {
  if (!hasBridge()) {
    setActive(id);
    return id;
  }
  try {
    await switchModel(id);
  } catch {
    return refreshActiveModel();
  }
  setActive(id);
  return id;
}

// The active model for a screen: read from the configuration at each
// mounting, and again on every event that may change it while mounted.
export function useActiveModel() {
  const activeModelId = useModelsStore((s) => s.activeModelId);
  useEffect(() => {
    refreshActiveModel();
  }, []);
  useBackendEvent(RUNTIME_STATUS_EVENT, () => refreshActiveModel());
  useBackendEvent(ACTIVE_MODEL_CHANGED_EVENT, () => refreshActiveModel());
  return activeModelId;
}
