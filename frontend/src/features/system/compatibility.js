// Whether this machine meets a model's hardware requirements, and which
// requirements it falls short of. All amounts are whole gigabytes or cores;
// a requirement is met by at least the required amount.
// "1 core", "8 cores".
export const coresText = (count) => `${count} ${count === 1 ? 'core' : 'cores'}`;

export function checkCompatibility(profile, requirements) {
  const shortfalls = [];
  const add = (component, required, available) => shortfalls.push({ component, required, available });
  if (profile.ramGb < requirements.minRamGb) add('RAM', `${requirements.minRamGb} GB`, `${profile.ramGb} GB`);
  if (profile.availableDiskGb < requirements.minDiskGb) {
    add('Disk', `${requirements.minDiskGb} GB`, `${profile.availableDiskGb} GB`);
  }
  if (profile.cpuCores < requirements.minCpuCores) {
    add('CPU', coresText(requirements.minCpuCores), coresText(profile.cpuCores));
  }
  if (requirements.gpuRequired) {
    if (profile.gpuAvailable) {
      const vram = profile.gpuVramGb ?? 0;
      if (requirements.minVramGb && vram < requirements.minVramGb) {
        add('GPU VRAM', `${requirements.minVramGb} GB`, `${vram} GB`);
      }
    } else {
      add('GPU', `GPU with ${requirements.minVramGb ?? 0} GB VRAM`, 'No GPU detected');
    }
  }
  return { compatible: shortfalls.length === 0, shortfalls };
}

export const NOT_CHECKED = Object.freeze({
  compatible: false,
  shortfalls: [{ component: 'system', required: 'Run check first', available: 'Unknown' }],
});
