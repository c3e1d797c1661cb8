import { useEffect, useRef, useState } from 'react';
import clsx from 'clsx';
import { useSessionStore } from '../../../stores/sessionStore.js';
import { Button, Card, Field } from '../../../ui/index.js';

// No command stores a profile or a password: the screen says so instead of
// claiming a save, and leaves what was typed in place.
export const PROFILE_NOT_AVAILABLE = 'Saving profile changes is not available yet. Your name has not been changed.';
export const PASSWORD_NOT_AVAILABLE = 'Changing the password is not available yet. Your password has not been changed.';
export const DELETE_NOT_AVAILABLE = 'Deleting the account is not available yet. Your account has not been changed.';

// A button with the note that answers it, beside it (below it when the row
// is too narrow), where the user who pressed it is looking; a note that
// appears is scrolled into view.
function Answered({ note, children }) {
  const box = useRef(null);
  useEffect(() => {
    if (note) box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [note]);
  return (
    <div className="flex flex-wrap items-center gap-3">
      {children}
      {note && (
        <p ref={box} role="status" className="min-w-0 flex-1 basis-64 rounded-button border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-950/40 dark:text-amber-200">
          {note}
        </p>
      )}
    </div>
  );
}

function Section({ title, titleClass, children }) {
  return (
    <Card className="p-6">
      <h2 className={clsx('mb-4 text-lg font-semibold', titleClass)}>{title}</h2>
      {children}
    </Card>
  );
}

// The profile of the current session. The account service has no profile,
// password or deletion operation; the forms check what they can and then
// say, beside the button pressed, that the change is not available yet.
export default function AccountPage() {
  const session = useSessionStore((s) => s.session);
  const [fullName, setFullName] = useState(() => useSessionStore.getState().session?.displayName ?? '');
  const [currentPw, setCurrentPw] = useState('');
  const [newPw, setNewPw] = useState('');
  const [confirmPw, setConfirmPw] = useState('');
  // The one note shown: which button it answers and its text.
  const [note, setNote] = useState(null);
  const noteFor = (where) => (note?.where === where ? note.text : null);

  const updatePassword = () => {
    if (newPw !== confirmPw) {
      window.alert('Passwords do not match.');
      return;
    }
    if (newPw.length < 8) {
      window.alert('Password must be at least 8 characters.');
      return;
    }
    setNote({ where: 'password', text: PASSWORD_NOT_AVAILABLE });
  };

  return (
    <div className="space-y-6">
      <p className="text-text-secondary">Manage your personal information and security settings.</p>
      <Section title="Profile Information">
        <div className="space-y-4">
          <Field id="account-name" label="Full Name" type="text" value={fullName} onChange={(e) => setFullName(e.target.value)} />
          <Field id="account-email" label="Email Address" type="email" value={session?.email ?? ''} disabled readOnly hint="Email cannot be changed" />
          <Field id="account-phone" label="Phone Number" type="tel" value={session?.phone ?? ''} disabled readOnly hint="Verified phone number" />
          <Answered note={noteFor('profile')}>
            <Button onClick={() => setNote({ where: 'profile', text: PROFILE_NOT_AVAILABLE })}>Save Changes</Button>
          </Answered>
        </div>
      </Section>
      <Section title="Change Password">
        <div className="space-y-4">
          <Field id="current-pw" label="Current Password" type="password" placeholder="Enter current password"
            autoComplete="current-password" value={currentPw} onChange={(e) => setCurrentPw(e.target.value)} />
          <Field id="new-pw" label="New Password" type="password" placeholder="At least 8 characters"
            autoComplete="new-password" value={newPw} onChange={(e) => setNewPw(e.target.value)} />
          <Field id="confirm-pw" label="Confirm New Password" type="password" placeholder="Confirm new password"
            autoComplete="new-password" value={confirmPw} onChange={(e) => setConfirmPw(e.target.value)} />
          <Answered note={noteFor('password')}>
            <Button onClick={updatePassword}>Update Password</Button>
          </Answered>
        </div>
      </Section>
      <Section title="Danger Zone" titleClass="text-error">
        <p className="mb-4 text-sm text-text-secondary">
          Once you delete your account, there is no going back. Please be certain.
        </p>
        <Answered note={noteFor('delete')}>
          <Button variant="danger" onClick={() => setNote({ where: 'delete', text: DELETE_NOT_AVAILABLE })}>Delete Account</Button>
        </Answered>
      </Section>
    </div>
  );
}
