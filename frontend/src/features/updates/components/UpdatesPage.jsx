import { Check } from 'lucide-react';
import { Alert, Button, Card, ProgressBar, Spinner } from '../../../ui/index.js';
import { APP_VERSION } from '../api.js';
import { useUpdater } from '../useUpdater.js';

export default function UpdatesPage() {
  const { state, updateInfo, downloadProgress, error, checkForUpdate, downloadAndInstall, restart } = useUpdater();
  const busy = state === 'checking' || state === 'downloading';
  return (
    <div className="space-y-6">
      <p className="text-text-secondary">Check for and install application updates.</p>
      {error && <Alert>{error}</Alert>}
      <Card className="flex items-center justify-between gap-4 p-4">
        <div>
          <div className="text-sm text-text-secondary">Current Version</div>
          <div className="text-lg font-semibold">{`v${updateInfo?.currentVersion ?? APP_VERSION}`}</div>
        </div>
        <Button size="sm" variant="secondary" onClick={checkForUpdate} disabled={busy}>
          {state === 'checking' ? <><Spinner size="sm" label="Checking" /> Checking...</> : 'Check for Updates'}
        </Button>
      </Card>
      {state === 'available' && updateInfo && (
        <Card className="flex items-start justify-between gap-4 border-primary p-4">
          <div className="space-y-1">
            <div className="font-semibold">New version available</div>
            <div className="text-sm">{`v${updateInfo.latestVersion}`}</div>
            {updateInfo.releaseNotes && <p className="text-sm text-text-secondary">{updateInfo.releaseNotes}</p>}
            {!!updateInfo.downloadSize && (
              <p className="text-xs text-text-secondary">{`Download size: ${(updateInfo.downloadSize / 1_000_000).toFixed(1)} MB`}</p>
            )}
          </div>
          <Button onClick={downloadAndInstall}>Download &amp; Install</Button>
        </Card>
      )}
      {state === 'downloading' && (
        <Card className="space-y-2 p-4">
          <div className="font-semibold">Downloading update...</div>
          <ProgressBar percentage={downloadProgress} />
        </Card>
      )}
      {state === 'ready' && (
        <Card className="flex items-center justify-between gap-4 border-success p-4">
          <div>
            <div className="font-semibold">Update installed successfully</div>
            <p className="text-sm text-text-secondary">Restart the application to apply changes.</p>
          </div>
          <Button size="sm" onClick={restart}>Restart Now</Button>
        </Card>
      )}
      {state === 'idle' && updateInfo && updateInfo.available === false && (
        <Card className="flex items-center gap-2 p-4 font-medium text-success">
          <Check size={18} aria-hidden="true" />You&apos;re up to date
        </Card>
      )}
    </div>
  );
}
