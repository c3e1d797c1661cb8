// Which installed model is the active one: the configuration's activeModelId,
// the model the inference server runs and every reply comes from. The
// models screen, the chat's model picker and the configuration must agree
// on it after every change from any of them, so the page keeps one copy of
// it (`activeModelId` of the models store) and reads it again from the
// configuration whenever it may have changed: when a screen that shows it
// mounts, when a switch of the page ends (it may have failed before or
// after the configuration was rewritten, and another program may have
// chosen meanwhile), and when the backend says that
// the runtime was started or switched or that another program made a model
// active through the local API. The newest choice wins: a switch of the page
// that ends after a newer one (of the page or of another program) does not
// write its own model over it.
import { useEffect } from 'react';
import { hasBridge } from '../../lib/bridge.js';
import { useBackendEvent } from '../../lib/useBackendEvent.js';
import { getConfig } from '../app/api.js';
import { ACTIVE_MODEL_CHANGED_EVENT, RUNTIME_STATUS_EVENT, switchModel } from './api.js';
import { useModelsStore } from './store.js';

// Every choice of the page and every read of the configuration takes the
// next number. A read writes what it learned only while its number is the
// newest: a newer read or choice overtook it otherwise, and its answer may
// be older than what the page now means.
let generation = 0;
// The number of the page's newest choice: a switch that ends settles the
// active model only while its choice is the newest, else the later one
// settles it.
let newestChoice = 0;
// The model that the page's newest choice is bringing, while its switch runs
// and the configuration has not been read since it was made (what a later
// read says, another program's choice included, comes after the choice).
let coming = null;

function setActive(id) {
  useModelsStore.getState().setActiveModelId(id || null);
}

// The configuration's active model: { known: false } when it could not be
// read.
async function readActive() {
  if (!hasBridge()) return { known: false };
  try {
    const config = await getConfig();
    const id = typeof config?.activeModelId === 'string' && config.activeModelId ? config.activeModelId : null;
    return { known: true, id };
  } catch {
    return { known: false };
  }
}

// Reads the active model from the configuration into the store and answers
// it (null: none, or the configuration could not be read and nothing was
// known before). `fallback` is written when the configuration cannot be
// read. Never rejects.
async function readIntoStore(fallback) {
  const ticket = ++generation;
  const read = await readActive();
  const store = useModelsStore.getState();
  if (ticket === generation) {
    if (read.known) {
      setActive(read.id);
      coming = null;
    } else if (fallback !== undefined) setActive(fallback);
    else if (store.activeModelId === undefined) setActive(null);
  }
  return useModelsStore.getState().activeModelId ?? null;
}

export function refreshActiveModel() {
  return readIntoStore(undefined);
}

// The model the page means to run: the newest choice while its switch
// runs and nothing newer was learned from the configuration, else the
// active model as last learned (undefined before the first read).
export function intendedActiveModel() {
  return coming ? coming.id : useModelsStore.getState().activeModelId;
}

// Makes `id` the active model through switch_model (which also restarts the
// inference server on it). When the switch ends, the configuration says
// which model is active (another program may have chosen one meanwhile, or
// a failed switch may have left either model there): the store takes it
// from there, or takes `id` after a switch that succeeded when the
// configuration cannot be read. Answers the active model afterwards, or
// null when a newer choice of the page was made meanwhile (that one
// settles it). Never rejects.
export async function switchActiveModel(id) {
  if (!hasBridge()) {
    setActive(id);
    return id;
  }
  const ticket = ++generation;
  newestChoice = ticket;
  const choice = { id };
  coming = choice;
  let switched = true;
  try {
    await switchModel(id);
  } catch {
    switched = false;
  }
  if (newestChoice !== ticket) return null;
  const active = await readIntoStore(switched ? id : undefined);
  if (newestChoice !== ticket) return null;
  if (coming === choice) coming = null;
  return active;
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
