import { Button, ProgressBar } from '../../../ui/index.js';
import { useUpdater } from '../useUpdater.js';

// The strip under the header of every signed-in screen.
export default function UpdateBanner() {
  const { state, updateInfo, downloadProgress, error, downloadAndInstall, restart, dismiss } = useUpdater();
  if (state === 'idle' || state === 'checking') return null;
  if (state === 'error' && !error) return null;
  if (state === 'available' && !updateInfo) return null;
  return (
    <div className="border-b border-border bg-surface px-4 py-2 text-sm">
      {state === 'available' && (
        <div className="flex items-center justify-between gap-4">
          <div className="min-w-0">
            <div className="font-medium">{`Update available: v${updateInfo.latestVersion}`}</div>
            {updateInfo.releaseNotes && <div className="truncate text-xs text-text-secondary">{updateInfo.releaseNotes}</div>}
          </div>
          <div className="flex shrink-0 gap-2">
            <Button size="sm" onClick={downloadAndInstall}>Download &amp; Install</Button>
            <Button size="sm" variant="secondary" onClick={dismiss}>Later</Button>
          </div>
        </div>
      )}
      {state === 'downloading' && (
        <div className="space-y-1">
          <div className="flex justify-between"><span>Downloading update...</span><span>{`${downloadProgress}%`}</span></div>
          <ProgressBar percentage={downloadProgress} showLabel={false} />
        </div>
      )}
      {state === 'ready' && (
        <div className="flex items-center justify-between gap-4">
          <span>Update installed. Restart to apply changes.</span>
          <div className="flex shrink-0 gap-2">
            <Button size="sm" onClick={restart}>Restart Now</Button>
            <Button size="sm" variant="secondary" onClick={dismiss}>Later</Button>
          </div>
        </div>
      )}
      {state === 'error' && (
        <div className="flex items-center justify-between gap-4">
          <span className="text-error">{error}</span>
          <Button size="sm" variant="secondary" onClick={dismiss}>Dismiss</Button>
        </div>
      )}
    </div>
  );
}
