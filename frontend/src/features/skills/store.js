// The skill-pack screen's state: the registry's packs, the installed ids,
// the install that runs, the error text and the card whose details show.
// It lives only while the screen is open: the screen resets it at each
// entry and on leaving (useSkillPacks).
//
// `session` counts the resets: a flow notes it when it starts and writes
// nothing once it has changed, so a call that ends after the screen was
// left (or entered again) leaves the next entry's state alone.
import { create } from 'zustand';

const initialState = () => ({
  packs: [],
  installedIds: new Set(),
  isLoading: true,
  installingId: null,
  error: null,
  expandedId: null,
});

export const useSkillPacksStore = create((set) => ({
  ...initialState(),
  session: 0,
  setPacks: (packs) => set({ packs }),
  setInstalledIds: (ids) => set({ installedIds: new Set(ids) }),
  markInstalled: (id, installed) => set((s) => {
    const installedIds = new Set(s.installedIds);
    if (installed) installedIds.add(id); else installedIds.delete(id);
    return { installedIds };
  }),
  setLoading: (isLoading) => set({ isLoading }),
  setInstallingId: (installingId) => set({ installingId }),
  setError: (error) => set({ error }),
  // At most one card shows its details; choosing the shown one hides it.
  toggleExpanded: (id) => set((s) => ({ expandedId: s.expandedId === id ? null : id })),
  reset: () => set((s) => ({ ...initialState(), session: s.session + 1 })),
}));
