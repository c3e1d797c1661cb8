// Typed wrappers over the diagnostics commands: the only place that names them.
import { invoke } from '../../lib/bridge.js';

/** HardwareProfile: ramGb, availableDiskGb, cpuCores, gpuAvailable, gpuVramGb, cpuModel, gpuModel. */
export const getHardwareProfile = () => invoke('get_hardware_profile');
/** SystemCheckResult: timestamp, components (ram, disk, cpu, gpu), overallPass. */
export const runDiagnostics = () => invoke('run_diagnostics');

export const systemService = { getHardwareProfile, runDiagnostics };
