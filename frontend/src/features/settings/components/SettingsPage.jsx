import clsx from 'clsx';
import { ChevronDown } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Alert, Button, Card, Modal, focusRing } from '../../../ui/index.js';
import { loadSettings, resetSettings, updateSetting } from '../service.js';
import { useSettingsStore } from '../store.js';

const FREQUENCIES = [['startup', 'On Startup'], ['hourly', 'Hourly'], ['daily', 'Daily'], ['weekly', 'Weekly'], ['never', 'Never']];
const VIEWS = [['chat', 'Chat'], ['models', 'Models'], ['extensions', 'Extensions']];

export function SettingsSection({ title, children }) {
  return (
    <Card className="p-4">
      <h2 className="mb-3 text-sm font-semibold">{title}</h2>
      <div className="space-y-4">{children}</div>
    </Card>
  );
}

export function SettingRow({ label, description, id, children }) {
  return (
    <div className="flex items-center justify-between gap-4">
      <div>
        <label htmlFor={id} id={`${id}-label`} className="text-sm font-medium">{label}</label>
        {description && <p id={`${id}-description`} className="text-xs text-text-secondary">{description}</p>}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

function Switch({ id, checked, onChange }) {
  return (
    <button type="button" role="switch" id={id} aria-checked={checked} aria-labelledby={`${id}-label`}
      aria-describedby={`${id}-description`} onClick={() => onChange(!checked)}
      className={clsx('relative inline-flex h-6 w-11 items-center rounded-full transition-colors', focusRing,
        checked ? 'bg-primary' : 'bg-gray-400 dark:bg-gray-600')}>
      <span aria-hidden="true" className={clsx('inline-block h-4 w-4 rounded-full bg-white transition-transform',
        checked ? 'translate-x-6' : 'translate-x-1')} />
    </button>
  );
}

// A drop-down drawn by the page itself: a select that keeps the system's
// look has its box shadow dropped by the webview, and with it the focus ring
// that every other control shows; the arrow is ours too.
function Select({ id, value, options, onChange }) {
  return (
    <div className="relative inline-flex items-center">
      <select id={id} value={value} onChange={(e) => onChange(e.target.value)} aria-describedby={`${id}-description`}
        className={clsx('appearance-none rounded-button border border-border bg-background py-1.5 pl-2 pr-8 text-sm text-text-primary', focusRing)}>
        {options.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
      </select>
      <ChevronDown size={16} aria-hidden="true" className="pointer-events-none absolute right-2 text-text-secondary" />
    </div>
  );
}

export default function SettingsPage() {
  const settings = useSettingsStore((s) => s.settings);
  const error = useSettingsStore((s) => s.error);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    loadSettings();
  }, []);

  const flip = (flag) => updateSetting('notifications', { ...settings.notifications, [flag]: !settings.notifications[flag] });

  return (
    <div className="space-y-6">
      <p className="text-text-secondary">Configure application preferences and behavior.</p>
      {error && <Alert>{error}</Alert>}
      <SettingsSection title="Updates">
        <SettingRow id="update-frequency" label="Check Frequency" description="How often to check for application updates">
          <Select id="update-frequency" value={settings.updateCheckFrequency} options={FREQUENCIES}
            onChange={(v) => updateSetting('updateCheckFrequency', v)} />
        </SettingRow>
      </SettingsSection>
      <SettingsSection title="Startup">
        <SettingRow id="launch-at-startup" label="Launch at Startup" description="Start Zolvar when your computer boots">
          <Switch id="launch-at-startup" checked={settings.launchAtStartup} onChange={(v) => updateSetting('launchAtStartup', v)} />
        </SettingRow>
        <SettingRow id="default-view" label="Default View" description="Which page to show when the app opens">
          <Select id="default-view" value={settings.defaultView} options={VIEWS} onChange={(v) => updateSetting('defaultView', v)} />
        </SettingRow>
      </SettingsSection>
      <SettingsSection title="Notifications">
        <SettingRow id="update-alerts" label="Update Alerts" description="Notify when application updates are available">
          <Switch id="update-alerts" checked={settings.notifications.updateAlerts} onChange={() => flip('updateAlerts')} />
        </SettingRow>
        <SettingRow id="download-complete" label="Download Complete" description="Notify when model downloads finish">
          <Switch id="download-complete" checked={settings.notifications.downloadComplete} onChange={() => flip('downloadComplete')} />
        </SettingRow>
      </SettingsSection>
      <Button variant="danger" onClick={() => setConfirming(true)}>Reset to Defaults</Button>
      <Modal isOpen={confirming} onClose={() => setConfirming(false)} title="Reset Settings">
        <p className="text-sm">Are you sure you want to reset all settings to their default values? This cannot be undone.</p>
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="secondary" size="sm" onClick={() => setConfirming(false)}>Cancel</Button>
          <Button variant="danger" size="sm" onClick={async () => { await resetSettings(); setConfirming(false); }}>Reset</Button>
        </div>
      </Modal>
    </div>
  );
}
