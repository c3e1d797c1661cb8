import { useEffect, useRef, useState } from 'react';
import { useSettingsStore } from '../settings/store.js';
import { updateService } from './api.js';
import { INITIAL, createUpdater } from './updater.js';

// One updater per component: checks on mounting and on the schedule of the
// stored check frequency; a change of the frequency restarts the schedule.
export function useUpdater() {
  const [view, setView] = useState(INITIAL);
  const machine = useRef(null);
  if (!machine.current) machine.current = createUpdater({ service: updateService, onChange: setView });
  const frequency = useSettingsStore((s) => s.settings.updateCheckFrequency);

  useEffect(() => {
    machine.current.schedule(frequency);
    return () => machine.current.stop();
  }, [frequency]);

  const m = machine.current;
  return {
    ...view,
    checkForUpdate: m.checkForUpdate,
    downloadAndInstall: m.downloadAndInstall,
    restart: m.restart,
    dismiss: m.dismiss,
  };
}
