import { useState } from 'react';
import { Link, useLocation } from 'react-router';
import clsx from 'clsx';
import { LogOut, Settings } from 'lucide-react';
import { useSessionStore } from '../../stores/sessionStore.js';
import { focusRing, Logo } from '../../ui/index.js';
import { isActivePath, navItems } from '../screens.jsx';
import SignOutDialog from './SignOutDialog.jsx';

const itemClass = (active) =>
  clsx(
    'flex w-full items-center gap-3 rounded-button px-3 py-2 text-sm font-medium',
    focusRing,
    active ? 'bg-primary text-white' : 'text-text-secondary hover:bg-surface-secondary hover:text-text-primary',
  );

function NavItem({ to, label, Icon, active }) {
  return (
    <Link to={to} className={itemClass(active)} aria-current={active ? 'page' : undefined}>
      <Icon size={20} aria-hidden="true" />
      <span className="truncate">{label}</span>
    </Link>
  );
}

export default function Sidebar() {
  const { pathname } = useLocation();
  const isAuthenticated = useSessionStore((s) => s.isAuthenticated);
  const [signingOut, setSigningOut] = useState(false);
  return (
    <aside className="flex h-full w-48 shrink-0 flex-col bg-background px-3 py-4">
      <div className="mb-6 px-2">
        <Logo className="h-12 max-w-full object-contain object-left" />
      </div>
      <nav aria-label="Main" className="flex flex-col gap-1">
        {navItems.map((item) => (
          <NavItem key={item.path} to={item.path} label={item.label} Icon={item.Icon} active={isActivePath(item.path, pathname)} />
        ))}
      </nav>
      <div className="mt-auto flex flex-col gap-1">
        <NavItem to="/settings" label="Settings" Icon={Settings} active={pathname.startsWith('/settings')} />
        {isAuthenticated && (
          <button type="button" className={itemClass(false)} onClick={() => setSigningOut(true)}>
            <LogOut size={20} aria-hidden="true" />
            <span className="truncate">Sign Out</span>
          </button>
        )}
      </div>
      <SignOutDialog isOpen={signingOut} onClose={() => setSigningOut(false)} />
    </aside>
  );
}
