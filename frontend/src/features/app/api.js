// Typed wrappers over the application commands.
import { invoke } from '../../lib/bridge.js';

/** @returns {Promise<object>} the in-memory configuration */
export const getConfig = () => invoke('get_config');

/** @returns {Promise<boolean>} whether the application was started with --from-cli */
export const isLaunchedFromCli = () => invoke('is_launched_from_cli');

/** Asks the application to exit; the answer is never awaited by a screen. */
export const closeApp = () => invoke('close_app');
