import clsx from 'clsx';
import { AlertTriangle, Check, CheckCircle2, X } from 'lucide-react';
import { useEffect } from 'react';
import { Alert, Button, Card, DetailPair as Pair, Spinner } from '../../../ui/index.js';
import { coresText } from '../compatibility.js';
import { useSystemCheck } from '../useSystemCheck.js';

const LABELS = { ram: 'Memory (RAM)', disk: 'Disk Space', cpu: 'CPU', gpu: 'GPU' };

export function ComponentResult({ result }) {
  return (
    <div className="flex items-start gap-3 border-b border-border py-3 last:border-b-0">
      {result.passed
        ? <Check size={18} aria-hidden="true" className="mt-0.5 text-success" />
        : <X size={18} aria-hidden="true" className="mt-0.5 text-error" />}
      <div className="min-w-0 flex-1">
        <div className="flex items-center justify-between gap-2">
          <span className="font-medium">{LABELS[result.component] ?? result.component}</span>
          <span className={clsx('text-sm font-medium', result.passed ? 'text-success' : 'text-error')}>{result.passed ? 'Pass' : 'Fail'}</span>
        </div>
        <div className="text-sm text-text-secondary">{`Detected: ${result.detected}`}</div>
        <div className="text-sm text-text-secondary">{`Required: ${result.required}`}</div>
        {result.details && <div className="text-sm text-warning">{result.details}</div>}
      </div>
    </div>
  );
}

export function HardwareCard({ hardware }) {
  return (
    <Card className="p-4">
      <h2 className="mb-3 font-semibold">Detected Hardware</h2>
      <dl className="grid grid-cols-2 gap-3">
        <Pair label="CPU" value={hardware.cpuModel} />
        <Pair label="CPU Cores" value={hardware.cpuCores} />
        <Pair label="RAM" value={`${hardware.ramGb} GB`} />
        <Pair label="Available Disk" value={`${hardware.availableDiskGb} GB`} />
        <Pair label="GPU" value={hardware.gpuAvailable ? hardware.gpuModel : 'Not detected'} />
        {hardware.gpuAvailable && !!hardware.gpuVramGb && <Pair label="GPU VRAM" value={`${hardware.gpuVramGb} GB`} />}
      </dl>
    </Card>
  );
}

export function CompatibilityTable({ models, getCompatibility }) {
  if (models.length === 0) return null;
  return (
    <Card className="p-4">
      <h2 className="mb-3 font-semibold">Model Compatibility</h2>
      <div className="overflow-x-auto">
        <table className="w-full text-left text-sm">
          <thead>
            <tr className="border-b border-border text-xs text-text-secondary">
              {['Model', 'RAM', 'Disk', 'CPU', 'GPU', 'Status'].map((h) => <th key={h} className="px-2 py-2 font-medium">{h}</th>)}
            </tr>
          </thead>
          <tbody>
            {models.map((model) => {
              const req = model.hardwareRequirements ?? {};
              const result = getCompatibility(model);
              const short = new Set(result.shortfalls.map((s) => s.component.toLowerCase()));
              const cell = (...names) => (names.some((n) => short.has(n)) ? 'text-error' : 'text-success');
              return (
                <tr key={model.id} className="border-b border-border last:border-b-0">
                  <td className="px-2 py-2 font-medium">{model.name}</td>
                  <td className={clsx('px-2 py-2', cell('ram'))}>{`${req.minRamGb} GB`}</td>
                  <td className={clsx('px-2 py-2', cell('disk'))}>{`${req.minDiskGb} GB`}</td>
                  <td className={clsx('px-2 py-2', cell('cpu'))}>{coresText(req.minCpuCores)}</td>
                  <td className={clsx('px-2 py-2', cell('gpu', 'gpu vram'))}>
                    {req.gpuRequired ? `${req.minVramGb ?? 0} GB VRAM` : 'Optional'}
                  </td>
                  <td className="px-2 py-2">
                    {result.compatible
                      ? <span className="flex items-center gap-1 text-success"><Check size={14} aria-hidden="true" />Compatible</span>
                      : <span className="flex items-center gap-1 text-error"><X size={14} aria-hidden="true" />Incompatible</span>}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </Card>
  );
}

export default function SystemCheckPage() {
  const { hardware, checkResult, isRunning, error, models, runCheck, getModelCompatibility } = useSystemCheck();

  useEffect(() => {
    runCheck();
  }, [runCheck]);

  return (
    <div className="space-y-6">
      <p className="text-text-secondary">Run diagnostics to verify hardware compatibility with AI models.</p>
      <Button onClick={runCheck} disabled={isRunning}>
        {isRunning ? <><Spinner size="sm" label="Running check" /> Running Check...</> : 'Run Check'}
      </Button>
      {error && <Alert>{error}</Alert>}
      {checkResult && (
        <>
          <Card className="p-4">
            {checkResult.overallPass ? (
              <div className="flex items-center gap-2 font-semibold text-success"><CheckCircle2 size={20} aria-hidden="true" />All Checks Passed</div>
            ) : (
              <div className="flex items-center gap-2 font-semibold text-error"><AlertTriangle size={20} aria-hidden="true" />Some Checks Failed</div>
            )}
            <p className="mt-1 text-sm text-text-secondary">{`Last checked: ${new Date(checkResult.timestamp).toLocaleString()}`}</p>
          </Card>
          <Card className="p-4">
            <h2 className="mb-1 font-semibold">Component Results</h2>
            {(checkResult.components ?? []).map((c) => <ComponentResult key={c.component} result={c} />)}
          </Card>
          {hardware && <HardwareCard hardware={hardware} />}
          {hardware && models.length > 0 && <CompatibilityTable models={models} getCompatibility={getModelCompatibility} />}
        </>
      )}
      {!checkResult && !isRunning && <p className="text-text-secondary">Click &quot;Run Check&quot; to analyze your system hardware.</p>}
    </div>
  );
}
