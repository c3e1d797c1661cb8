// The signed-in user, in memory only: every start of the page learns the
// session from the backend (the guard in app/RequireAuth.jsx). Read it with
// useSessionStore(selector) in components and useSessionStore.getState()
// elsewhere.
import { create } from 'zustand';

export const useSessionStore = create((set) => ({
  session: null,
  isAuthenticated: false,
  isLoading: false,
  error: null,
  setSession: (session) => set({ session, isAuthenticated: true, error: null }),
  clearSession: () => set({ session: null, isAuthenticated: false, error: null }),
  setLoading: (isLoading) => set({ isLoading }),
  setError: (error) => set({ error, isLoading: false }),
}));

export const sessionStore = useSessionStore;
