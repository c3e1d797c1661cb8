import { useEffect } from 'react';
import { installSkillPack, loadSkillPacks, uninstallSkillPack } from './service.js';
import { useSkillPacksStore } from './store.js';

// The skill-pack store and flows for the screen: it loads at each entry and
// drops everything on leaving.
export function useSkillPacks() {
  const packs = useSkillPacksStore((s) => s.packs);
  const installedIds = useSkillPacksStore((s) => s.installedIds);
  const isLoading = useSkillPacksStore((s) => s.isLoading);
  const installingId = useSkillPacksStore((s) => s.installingId);
  const error = useSkillPacksStore((s) => s.error);
  const expandedId = useSkillPacksStore((s) => s.expandedId);
  const { setError, toggleExpanded, reset } = useSkillPacksStore.getState();

  useEffect(() => {
    loadSkillPacks();
    return reset;
  }, [reset]);

  return {
    packs,
    isLoading,
    installingId,
    error,
    expandedId,
    isInstalled: (id) => installedIds.has(id),
    installSkillPack,
    uninstallSkillPack,
    toggleExpanded,
    dismissError: () => setError(null),
  };
}
