import { Suspense, useEffect } from 'react';
import { Outlet, useLocation } from 'react-router';
import clsx from 'clsx';
import { useMinWidth } from '../../lib/useMinWidth.js';
import { useDrawer } from '../../lib/useDrawer.js';
import { ErrorBoundary } from '../../ui/index.js';
import { UpdateBannerSlot } from '../slots.jsx';
import { isFullWidth } from '../screens.jsx';
import Header from './Header.jsx';
import Sidebar from './Sidebar.jsx';

const SIDEBAR_MIN_PX = 768;

export const SCREEN_FAILED = 'Something went wrong while showing this screen.';

// The frame of every guarded screen: sidebar (a drawer below 768 px), header,
// update banner and the scrolling content area with the current screen.
export default function AppLayout() {
  const wide = useMinWidth(SIDEBAR_MIN_PX);
  const { pathname } = useLocation();
  const drawer = useDrawer(!wide);
  const { setOpen: setDrawerOpen } = drawer;

  // A new screen closes the drawer; the focus stays where the navigation
  // put it.
  useEffect(() => setDrawerOpen(false), [pathname, setDrawerOpen]);

  return (
    <div className="flex h-screen overflow-hidden bg-background">
      {wide && <Sidebar />}
      {drawer.open && (
        <div className="fixed inset-0 z-40">
          <div data-testid="drawer-backdrop" className="absolute inset-0 bg-black/30" onClick={drawer.close} />
          <div className="relative h-full w-48 shadow-xl">
            <Sidebar />
          </div>
        </div>
      )}
      <div className="flex min-w-0 flex-1 flex-col">
        <Header showDrawerButton={!wide} drawerButtonRef={drawer.buttonRef} onOpenDrawer={() => setDrawerOpen(true)} />
        <UpdateBannerSlot />
        <main className="min-h-0 flex-1 overflow-auto rounded-tl-2xl border-l border-t border-border bg-surface-secondary">
          <div className={clsx(isFullWidth(pathname) ? 'h-full w-full' : 'mx-auto w-full max-w-5xl p-6')}>
            <ErrorBoundary resetKey={pathname} label={`The screen ${pathname}`}
              message={SCREEN_FAILED} retryLabel="Reload screen">
              <Suspense fallback={null}>
                <Outlet />
              </Suspense>
            </ErrorBoundary>
          </div>
        </main>
      </div>
    </div>
  );
}
