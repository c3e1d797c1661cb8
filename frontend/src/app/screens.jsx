// The guarded screens, one entry each, in sidebar order. An entry gives its
// path, the header title (none: the title comes from the first entry whose
// path begins the current path), the sidebar item when it has one, and the
// screen itself. `fullWidth` lets a screen take the whole content area
// instead of the centred 64rem column.
import { Box, Download, MessageSquare, Monitor, Puzzle } from 'lucide-react';
import { lazyScreen } from './lazyScreen.js';

// Each screen is loaded when first shown (see lazyScreen.js).
const AccountPage = lazyScreen(() => import('../features/account/components/AccountPage.jsx'));
const ChatPage = lazyScreen(() => import('../features/chat/components/ChatPage.jsx'));
const ModelDetailPage = lazyScreen(() => import('../features/models/components/ModelDetailPage.jsx'));
const ModelsPage = lazyScreen(() => import('../features/models/components/ModelsPage.jsx'));
const SettingsPage = lazyScreen(() => import('../features/settings/components/SettingsPage.jsx'));
const SkillPacksPage = lazyScreen(() => import('../features/skills/components/SkillPacksPage.jsx'));
const SystemCheckPage = lazyScreen(() => import('../features/system/components/SystemCheckPage.jsx'));
const UpdatesPage = lazyScreen(() => import('../features/updates/components/UpdatesPage.jsx'));

export const screens = [
  { path: '/', title: 'Chat', nav: { label: 'Chat', Icon: MessageSquare }, fullWidth: true,
    element: <ChatPage /> },
  { path: '/models', title: 'Models', nav: { label: 'Models', Icon: Box },
    element: <ModelsPage /> },
  { path: '/models/:id',
    element: <ModelDetailPage /> },
  { path: '/extensions', title: 'Skill Packs', nav: { label: 'Skill Packs', Icon: Puzzle },
    element: <SkillPacksPage /> },
  { path: '/system-check', title: 'System Check', nav: { label: 'System Check', Icon: Monitor },
    element: <SystemCheckPage /> },
  { path: '/updates', title: 'Updates', nav: { label: 'Updates', Icon: Download },
    element: <UpdatesPage /> },
  { path: '/settings', title: 'Settings',
    element: <SettingsPage /> },
  { path: '/account', title: 'Account',
    element: <AccountPage /> },
];

export const navItems = screens.filter((s) => s.nav).map((s) => ({ path: s.path, ...s.nav }));

const titled = screens.filter((s) => s.title);

// The header title: the exact path's, else that of the first entry (other
// than "/") whose path begins the current path, else empty.
export function titleFor(pathname) {
  const exact = titled.find((s) => s.path === pathname);
  if (exact) return exact.title;
  return titled.find((s) => s.path !== '/' && pathname.startsWith(s.path))?.title ?? '';
}

// "/" is active only on "/" itself; every other item on paths it begins.
export function isActivePath(itemPath, pathname) {
  return itemPath === '/' ? pathname === '/' : pathname.startsWith(itemPath);
}

export function isFullWidth(pathname) {
  return screens.some((s) => s.fullWidth && s.path === pathname);
}
