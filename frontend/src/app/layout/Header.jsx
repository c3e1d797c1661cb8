import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import clsx from 'clsx';
import { ChevronDown, LogOut, Menu, Settings } from 'lucide-react';
import { useEscapeKey } from '../../lib/useEscapeKey.js';
import { useSessionStore } from '../../stores/sessionStore.js';
import { useThemeStore } from '../../stores/themeStore.js';
import { IconButton, ThemeButtons, focusRing } from '../../ui/index.js';
import { titleFor } from '../screens.jsx';
import SignOutDialog from './SignOutDialog.jsx';

export function initialOf(session) {
  const source = session?.displayName || session?.email || 'U';
  return source.charAt(0).toUpperCase();
}

export function nameOf(session) {
  return session?.displayName || session?.email?.split('@')[0] || 'User';
}

function UserMenu({ session, onSignOut }) {
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const box = useRef(null);
  const button = useRef(null);
  const mode = useThemeStore((s) => s.mode);
  const setMode = useThemeStore((s) => s.setMode);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (e) => {
      if (box.current && !box.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);
  // Escape closes the menu and puts the focus back on its button, which is
  // also where the sign-out dialog returns it: the menu's rows are gone.
  const closeToButton = () => {
    setOpen(false);
    button.current?.focus();
  };
  useEscapeKey(open, closeToButton);

  const name = nameOf(session);
  const rowClass = clsx('flex w-full items-center gap-2 rounded-button px-3 py-2 text-left text-sm', focusRing);
  return (
    <div ref={box} className="relative">
      <button
        ref={button}
        type="button"
        aria-expanded={open}
        aria-controls="user-menu"
        onClick={() => setOpen((o) => !o)}
        className={clsx('flex items-center gap-2 rounded-button px-2 py-1 hover:bg-surface-secondary', focusRing)}
      >
        <span
          aria-hidden="true"
          className="flex h-8 w-8 items-center justify-center rounded-full bg-primary text-sm font-semibold text-white"
        >
          {initialOf(session)}
        </span>
        <span className="sr-only sm:not-sr-only sm:max-w-40 sm:truncate sm:text-sm sm:font-medium">{name}</span>
        <ChevronDown
          size={16}
          aria-hidden="true"
          className={clsx('text-text-secondary transition-transform', open && 'rotate-180')}
        />
      </button>
      {open && (
        <div
          id="user-menu"
          className="absolute right-0 top-full z-40 mt-2 w-64 rounded-card border border-border bg-background p-2 shadow-lg"
        >
          <div className="border-b border-border px-3 pb-2">
            <p className="truncate text-sm font-medium">{name}</p>
            <p className="truncate text-xs text-text-secondary">{session?.email}</p>
          </div>
          <button
            type="button"
            className={clsx(rowClass, 'mt-1 hover:bg-surface-secondary')}
            onClick={() => {
              setOpen(false);
              navigate('/account');
            }}
          >
            <Settings size={16} aria-hidden="true" />
            Account Settings
          </button>
          <div className="flex items-center justify-between px-3 py-2 text-sm">
            <span>Theme</span>
            <div className="flex gap-1">
              <ThemeButtons mode={mode} onSelect={setMode} />
            </div>
          </div>
          <div className="my-1 border-t border-border" />
          <button
            type="button"
            className={clsx(rowClass, 'text-error hover:bg-surface-secondary')}
            onClick={() => {
              closeToButton();
              onSignOut();
            }}
          >
            <LogOut size={16} aria-hidden="true" />
            Sign Out
          </button>
        </div>
      )}
    </div>
  );
}

export default function Header({ showDrawerButton, drawerButtonRef, onOpenDrawer }) {
  const { pathname } = useLocation();
  const session = useSessionStore((s) => s.session);
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  const [signingOut, setSigningOut] = useState(false);
  return (
    <header className="flex h-14 shrink-0 items-center justify-between gap-3 px-4">
      <div className="flex min-w-0 items-center gap-2">
        {showDrawerButton && (
          <IconButton
            ref={drawerButtonRef}
            label="Open navigation menu"
            icon={Menu}
            size={20}
            onClick={onOpenDrawer}
            className="p-1.5 text-text-secondary hover:text-text-primary"
          />
        )}
        <h1 className="truncate text-lg font-semibold">{titleFor(pathname)}</h1>
      </div>
      {isAuthenticated && <UserMenu session={session} onSignOut={() => setSigningOut(true)} />}
      <SignOutDialog isOpen={signingOut} onClose={() => setSigningOut(false)} />
    </header>
  );
}
