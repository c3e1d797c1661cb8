// Typed wrappers over the update commands: the only place that names them.
import { hasBridge, invoke } from '../../lib/bridge.js';

/** UpdateInfo: available, currentVersion, latestVersion, releaseNotes, downloadSize. */
export const checkForUpdate = () => invoke('check_for_update');
export const downloadUpdate = () => invoke('download_update');
export const installUpdate = () => invoke('install_update');
/** Restarts the application; the call does not return. */
export const restartApp = () => invoke('restart_app');

export const APP_VERSION = '0.1.0';

const desktop = {
  checkForUpdate, downloadUpdate, installUpdate, restartApp, getCurrentVersion: () => APP_VERSION,
};

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The plain-browser twin: a newer version is always offered, the download
// shows stepped progress, and a restart reloads the page.
const browser = {
  checkForUpdate: () => wait(500).then(() => ({
    available: true, currentVersion: APP_VERSION, latestVersion: '0.2.0',
    releaseNotes: 'Faster replies and smaller fixes.', downloadSize: 45_000_000,
  })),
  downloadUpdate: () => wait(100),
  installUpdate: () => wait(300),
  restartApp: async () => window.location.reload(),
  getCurrentVersion: () => APP_VERSION,
  stepsProgress: true,
};

// Chosen per call, so a test's fake bridge counts as the desktop window.
export const updateService = new Proxy({}, { get: (_t, key) => (hasBridge() ? desktop : browser)[key] });
