import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, installFakeBridge } from '../../test/fakeBridge.js';
import { useModelsStore } from '../models/store.js';
import { checkCompatibility } from './compatibility.js';
import SystemCheckPage from './components/SystemCheckPage.jsx';

const machine = { ramGb: 16, availableDiskGb: 100, cpuCores: 8, gpuAvailable: false, gpuVramGb: null, cpuModel: 'Test CPU', gpuModel: null };
const req = (over = {}) => ({ minRamGb: 16, minDiskGb: 100, minCpuCores: 8, gpuRequired: false, minVramGb: null, ...over });

describe('checkCompatibility', () => {
  it.each([
    ['exactly the required amounts', machine, req(), []],
    ['one gigabyte of memory short', machine, req({ minRamGb: 17 }), [['RAM', '17 GB', '16 GB']]],
    ['disk and cores short, in rule order', machine, req({ minDiskGb: 101, minCpuCores: 12 }),
      [['Disk', '101 GB', '100 GB'], ['CPU', '12 cores', '8 cores']]],
    ['a GPU required, none detected', machine, req({ gpuRequired: true, minVramGb: 6 }), [['GPU', 'GPU with 6 GB VRAM', 'No GPU detected']]],
    ['a GPU required without VRAM amount, none detected', machine, req({ gpuRequired: true }), [['GPU', 'GPU with 0 GB VRAM', 'No GPU detected']]],
    ['too little VRAM', { ...machine, gpuAvailable: true, gpuVramGb: 4 }, req({ gpuRequired: true, minVramGb: 6 }), [['GPU VRAM', '6 GB', '4 GB']]],
    ['unknown VRAM counts as 0', { ...machine, gpuAvailable: true }, req({ gpuRequired: true, minVramGb: 2 }), [['GPU VRAM', '2 GB', '0 GB']]],
    ['a GPU with no VRAM minimum', { ...machine, gpuAvailable: true }, req({ gpuRequired: true, minVramGb: 0 }), []],
    ['a GPU not required is never checked', machine, req({ minVramGb: 24 }), []],
    ['one core against two', { ...machine, cpuCores: 1 }, req({ minCpuCores: 2 }), [['CPU', '2 cores', '1 core']]],
    ['two cores against one', machine, req({ minCpuCores: 9 }), [['CPU', '9 cores', '8 cores']]],
  ])('%s', (_l, profile, requirements, expected) => {
    const result = checkCompatibility(profile, requirements);
    expect(result.shortfalls.map((s) => [s.component, s.required, s.available])).toEqual(expected);
    expect(result.compatible).toBe(expected.length === 0);
  });
});

const diagnostics = (overallPass) => ({
  timestamp: '2026-12-16T12:00:00Z', overallPass,
  components: [
    { component: 'ram', detected: '16 GB', required: '8 GB', passed: true, details: null },
    { component: 'disk', detected: '100 GB', required: '10 GB', passed: overallPass, details: overallPass ? null : 'Free some space' },
    { component: 'cpu', detected: '8 cores', required: '4 cores', passed: true, details: null },
    { component: 'npu', detected: 'x', required: 'y', passed: true, details: null },
  ],
});

const initialModels = useModelsStore.getState();
beforeEach(() => useModelsStore.setState(initialModels, true));

describe('SystemCheckPage', () => {
  it('runs on entry and shows results, hardware and the compatibility of the loaded catalogue', async () => {
    useModelsStore.setState({ models: [
      { id: 'a', name: 'Small', hardwareRequirements: req({ minRamGb: 8 }) },
      { id: 'b', name: 'Gpu', hardwareRequirements: req({ gpuRequired: true }) },
      { id: 'c', name: 'Tiny', hardwareRequirements: req({ minCpuCores: 1 }) },
    ] });
    installFakeBridge({ get_hardware_profile: () => machine, run_diagnostics: () => diagnostics(false) });
    render(<SystemCheckPage />);
    expect(await screen.findByText('Some Checks Failed')).toBeTruthy();
    expect(screen.getByText('Memory (RAM)')).toBeTruthy();
    expect(screen.getByText('npu')).toBeTruthy();
    expect(screen.getByText('Free some space')).toBeTruthy();
    expect(screen.getByText('Not detected').previousSibling.textContent).toBe('GPU');
    expect(screen.queryByText('GPU VRAM')).toBeNull();
    const rows = screen.getAllByRole('row').slice(1).map((r) => within(r).getAllByRole('cell').map((c) => c.textContent));
    expect(rows).toEqual([
      ['Small', '8 GB', '100 GB', '8 cores', 'Optional', 'Compatible'],
      ['Gpu', '16 GB', '100 GB', '8 cores', '0 GB VRAM', 'Incompatible'],
      ['Tiny', '16 GB', '100 GB', '1 core', 'Optional', 'Compatible'],
    ]);
    expect(within(screen.getAllByRole('row')[2]).getByText('0 GB VRAM').className).toContain('text-error');
    expect(within(screen.getAllByRole('row')[2]).getByText('16 GB').className).toContain('text-success');
  });

  it('without a loaded catalogue shows no table; a failure keeps the earlier results with its text', async () => {
    const second = deferred();
    const answers = [() => diagnostics(true), () => second.promise];
    installFakeBridge({ get_hardware_profile: () => machine, run_diagnostics: () => answers.shift()() });
    render(<SystemCheckPage />);
    expect(await screen.findByText('All Checks Passed')).toBeTruthy();
    expect(screen.queryByText('Model Compatibility')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Run Check' }));
    expect(screen.getByRole('button', { name: /Running Check/ }).disabled).toBe(true);
    await act(async () => second.reject({ code: 'GENERIC', message: 'no' }));
    expect(screen.getByRole('alert').textContent).toBe('System check failed.');
    expect(screen.getByText('All Checks Passed')).toBeTruthy();
  });
});
