import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, sampleSession } from '../../../test/render.jsx';
import { installFakeAccount } from '../../../test/fakeAccount.js';
import { useSessionStore } from '../../../stores/sessionStore.js';
import { DELETE_NOT_AVAILABLE, PASSWORD_NOT_AVAILABLE, PROFILE_NOT_AVAILABLE } from './AccountPage.jsx';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function openAccount(session = sampleSession()) {
  const fake = installFakeAccount({ stored: session });
  renderApp('/account');
  await screen.findByRole('heading', { level: 1, name: 'Account' });
  return fake;
}

describe('the account screen', () => {
  it('shows the session in its three cards', async () => {
    await openAccount();
    expect(screen.getByText('Manage your personal information and security settings.')).toBeTruthy();
    for (const h of ['Profile Information', 'Change Password', 'Danger Zone']) {
      expect(screen.getByRole('heading', { level: 2, name: h })).toBeTruthy();
    }
    expect(screen.getByLabelText('Full Name').value).toBe('Ada Lovelace');
    const email = screen.getByLabelText('Email Address');
    expect([email.value, email.type, email.disabled]).toEqual(['ada@example.com', 'email', true]);
    const phone = screen.getByLabelText('Phone Number');
    expect([phone.value, phone.type, phone.disabled]).toEqual(['+441234567890', 'tel', true]);
    expect(screen.getByText('Email cannot be changed')).toBeTruthy();
    expect(screen.getByText('Once you delete your account, there is no going back. Please be certain.')).toBeTruthy();
    const fields = ['current-pw', 'new-pw', 'confirm-pw'].map((id) => {
      const el = document.getElementById(id);
      return [el.type, el.placeholder, el.getAttribute('autocomplete')];
    });
    expect(fields).toEqual([
      ['password', 'Enter current password', 'current-password'],
      ['password', 'At least 8 characters', 'new-password'],
      ['password', 'Confirm new password', 'new-password'],
    ]);
  });

  it.each([
    ['null', null],
    ['empty', ''],
  ])('shows an empty phone field for a %s phone, with its hint', async (_l, phone) => {
    await openAccount(sampleSession({ phone, displayName: null }));
    expect(screen.getByLabelText('Phone Number').value).toBe('');
    expect(screen.getByLabelText('Full Name').value).toBe('');
    expect(screen.getByText('Verified phone number')).toBeTruthy();
  });

  it('takes the name once: a later session change leaves the field alone', async () => {
    await openAccount();
    act(() => useSessionStore.getState().setSession(sampleSession({ displayName: 'Someone Else' })));
    expect(screen.getByLabelText('Full Name').value).toBe('Ada Lovelace');
  });

  it('"Save Changes" says saving is not available yet, keeps the edited name and calls nothing', async () => {
    const fake = await openAccount();
    // The layout's update banner checks by itself; only the screen's own calls count.
    const screenCalls = () => fake.calls.filter((c) => c.name !== 'check_for_update').length;
    const callsBefore = screenCalls();
    const user = userEvent.setup();
    await user.clear(screen.getByLabelText('Full Name'));
    await user.type(screen.getByLabelText('Full Name'), 'Ada King');
    await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    expect(screen.getByRole('status').textContent).toBe(PROFILE_NOT_AVAILABLE);
    expect(screen.queryByText('Changes saved successfully.')).toBeNull();
    expect(screen.getByLabelText('Full Name').value).toBe('Ada King');
    expect(useSessionStore.getState().session.displayName).toBe('Ada Lovelace');
    expect(screenCalls()).toBe(callsBefore);
  });

  it.each([
    ['differing passwords, mismatch first whatever the length', 'short', 'other', 'Passwords do not match.'],
    ['a 7-character match', 'seven77', 'seven77', 'Password must be at least 8 characters.'],
  ])('alerts for %s and keeps the fields', async (_l, next, confirm, text) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await openAccount();
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Current Password'), 'old');
    await user.type(screen.getByLabelText('New Password'), next);
    await user.type(screen.getByLabelText('Confirm New Password'), confirm);
    await user.click(screen.getByRole('button', { name: 'Update Password' }));
    expect(alert).toHaveBeenCalledWith(text);
    expect(screen.getByLabelText('New Password').value).toBe(next);
    expect(screen.queryByText('Changes saved successfully.')).toBeNull();
  });

  it.each([
    ['an empty current password', ''],
    ['a filled current password', 'old-password'],
  ])('a valid new password with %s: the note says changing is not available yet, the fields stay', async (_l, current) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const fake = await openAccount();
    const before = fake.calls.filter((c) => c.name !== 'check_for_update').length;
    const user = userEvent.setup();
    if (current) await user.type(screen.getByLabelText('Current Password'), current);
    await user.type(screen.getByLabelText('New Password'), 'long-enough');
    await user.type(screen.getByLabelText('Confirm New Password'), 'long-enough');
    await user.click(screen.getByRole('button', { name: 'Update Password' }));
    expect(alert).not.toHaveBeenCalled();
    expect(screen.getByRole('status').textContent).toBe(PASSWORD_NOT_AVAILABLE);
    expect(screen.queryByText('Changes saved successfully.')).toBeNull();
    expect(['Current Password', 'New Password', 'Confirm New Password'].map((l) => screen.getByLabelText(l).value))
      .toEqual([current, 'long-enough', 'long-enough']);
    expect(fake.calls.filter((c) => c.name !== 'check_for_update').length).toBe(before);
  });

  it('"Delete Account" says deleting is not available yet, calls nothing and keeps the session', async () => {
    const fake = await openAccount();
    const before = fake.calls.filter((c) => c.name !== 'check_for_update').length;
    await userEvent.setup().click(screen.getByRole('button', { name: 'Delete Account' }));
    expect(screen.getByRole('status').textContent).toBe(DELETE_NOT_AVAILABLE);
    expect(fake.calls.filter((c) => c.name !== 'check_for_update').length).toBe(before);
    expect(useSessionStore.getState().isAuthenticated).toBe(true);
  });

  it.each([
    ['Save Changes', 'Profile Information', PROFILE_NOT_AVAILABLE],
    ['Update Password', 'Change Password', PASSWORD_NOT_AVAILABLE],
    ['Delete Account', 'Danger Zone', DELETE_NOT_AVAILABLE],
  ])('the note for "%s" stands beside that button in its card and is scrolled into view', async (label, card, text) => {
    vi.spyOn(window, 'alert').mockImplementation(() => {});
    const scrolled = [];
    Element.prototype.scrollIntoView = function scrollIntoView() { scrolled.push(this); };
    try {
      await openAccount();
      const user = userEvent.setup();
      if (label === 'Update Password') {
        await user.type(screen.getByLabelText('New Password'), 'long-enough');
        await user.type(screen.getByLabelText('Confirm New Password'), 'long-enough');
      }
      // Another button's note first: one note at a time, the latest.
      await user.click(screen.getByRole('button', { name: label === 'Delete Account' ? 'Save Changes' : 'Delete Account' }));
      const button = screen.getByRole('button', { name: label });
      await user.click(button);
      const notes = screen.getAllByRole('status');
      expect(notes.map((n) => n.textContent)).toEqual([text]);
      expect(notes[0].parentElement).toBe(button.parentElement);
      expect(within(screen.getByRole('heading', { level: 2, name: card }).parentElement).getByRole('status')).toBe(notes[0]);
      expect(scrolled[scrolled.length - 1]).toBe(notes[0]);
    } finally {
      delete Element.prototype.scrollIntoView;
    }
  });
});
