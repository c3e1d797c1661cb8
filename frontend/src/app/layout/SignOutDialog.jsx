import { useNavigate } from 'react-router';
import { useAuth } from '../../features/auth/useAuth.js';
import { Button, Modal } from '../../ui/index.js';

// The confirmation shared by the sidebar and the header's user menu.
export default function SignOutDialog({ isOpen, onClose }) {
  const navigate = useNavigate();
  const { signOut } = useAuth();
  const confirm = async () => {
    await signOut();
    navigate('/sign-in');
    onClose();
  };
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Sign Out">
      <p className="text-sm text-text-secondary">
        Are you sure you want to sign out? You&apos;ll need to sign in again to access your account.
      </p>
      <div className="mt-6 flex justify-end gap-2">
        <Button variant="secondary" size="sm" onClick={onClose}>
          Cancel
        </Button>
        <Button size="sm" onClick={confirm}>
          Sign Out
        </Button>
      </div>
    </Modal>
  );
}
