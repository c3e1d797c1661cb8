// Typed wrappers over the update commands: the only place that names them.
import { invoke } from '../../lib/bridge.js';

/** UpdateInfo: available, currentVersion, latestVersion, releaseNotes, downloadSize. */
export const checkForUpdate = () => invoke('check_for_update');
export const downloadUpdate = () => invoke('download_update');
export const installUpdate = () => invoke('install_update');
/** Restarts the application; the call does not return. */
export const restartApp = () => invoke('restart_app');

export const APP_VERSION = '0.1.0';

export const updateService = {
  checkForUpdate, downloadUpdate, installUpdate, restartApp, getCurrentVersion: () => APP_VERSION,
};
