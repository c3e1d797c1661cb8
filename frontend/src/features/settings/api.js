// Typed wrappers over the settings commands: the only place that names them.
import { invoke } from '../../lib/bridge.js';

/** The stored AppSettings, or null when none is stored. */
export const readSettings = () => invoke('read_settings');
/** Stores the whole record. */
export const writeSettings = (settings) => invoke('write_settings', { settings });
