import { useCallback, useState } from 'react';
import { errorText } from '../../lib/errors.js';
import { useModelsStore } from '../models/store.js';
import { systemService } from './api.js';
import { NOT_CHECKED, checkCompatibility } from './compatibility.js';

// The system check of one visit to the screen: results start empty at each
// entry and are lost when the screen is left.
export function useSystemCheck() {
  const models = useModelsStore((s) => s.models);
  const [hardware, setHardware] = useState(null);
  const [checkResult, setCheckResult] = useState(null);
  const [isRunning, setRunning] = useState(false);
  const [error, setError] = useState(null);

  const runCheck = useCallback(async () => {
    setRunning(true);
    setError(null);
    try {
      const [profile, result] = await Promise.all([systemService.getHardwareProfile(), systemService.runDiagnostics()]);
      setHardware(profile);
      setCheckResult(result);
    } catch (err) {
      setError(errorText(err, 'System check failed.'));
    }
    setRunning(false);
  }, []);

  const getModelCompatibility = (model) => (hardware
    ? checkCompatibility(hardware, model.hardwareRequirements ?? {})
    : NOT_CHECKED);

  return { hardware, checkResult, isRunning, error, models, runCheck, getModelCompatibility };
}
