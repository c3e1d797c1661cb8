import { Button } from '../../../ui/index.js';

// The install-state action of one model.
export default function ModelActionButton({ status, onInstall, onUpdate, onUninstall, disabled }) {
  switch (status) {
    case 'not_installed':
      return <Button size="sm" onClick={onInstall} disabled={disabled}>Install</Button>;
    case 'installing':
      return <Button size="sm" variant="secondary" disabled>Installing...</Button>;
    case 'installed':
      return <Button size="sm" variant="danger" onClick={onUninstall} disabled={disabled}>Uninstall</Button>;
    case 'update_available':
      return (
        <div className="flex gap-2">
          <Button size="sm" onClick={onUpdate} disabled={disabled}>Update</Button>
          <Button size="sm" variant="danger" onClick={onUninstall} disabled={disabled}>Uninstall</Button>
        </div>
      );
    case 'updating':
      return <Button size="sm" variant="secondary" disabled>Updating...</Button>;
    default:
      return null;
  }
}
