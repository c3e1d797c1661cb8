// The skill-pack screen's flows over its store: loading the registry and
// the installed ids, installing and uninstalling. None of them throws; a
// failure ends in the store's `error` with the flow's fixed text (the
// backend's own messages are never shown).
import * as api from './api.js';
import { loadRegistry } from './registry.js';
import { useSkillPacksStore } from './store.js';

const store = () => useSkillPacksStore.getState();

export const installFailedText = (pack) => `Failed to install ${pack.name}`;
export const UNINSTALL_FAILED = 'Failed to uninstall skill pack';

// A function that tells whether the store is still in the session it is in now.
function currentSession() {
  const session = store().session;
  return () => store().session === session;
}

// One entry of the screen: the state starts afresh, then the registry, then
// (when the registry could be reached) the installed ids; a failure to read
// them leaves every pack offering Install.
export async function loadSkillPacks() {
  store().reset();
  const live = currentSession();
  const registry = await loadRegistry();
  if (!live()) return;
  store().setPacks(registry.packs);
  store().setError(registry.error);
  if (registry.reachable) {
    try {
      const ids = await api.getInstalledSkillIds();
      if (live() && Array.isArray(ids)) store().setInstalledIds(ids);
    } catch {
      // Unknown installed packs: every card offers Install.
    }
  }
  if (live()) store().setLoading(false);
}

// There is one installing id: a second install moves it, and whichever
// install ends first clears it.
export async function installSkillPack(pack) {
  const live = currentSession();
  store().setInstallingId(pack.id);
  try {
    await api.installSkillPack(pack);
    if (live()) store().markInstalled(pack.id, true);
  } catch {
    if (live()) store().setError(installFailedText(pack));
  }
  if (live()) store().setInstallingId(null);
}

export async function uninstallSkillPack(id) {
  const live = currentSession();
  try {
    await api.uninstallSkillPack(id);
    if (live()) store().markInstalled(id, false);
  } catch {
    if (live()) store().setError(UNINSTALL_FAILED);
  }
}
