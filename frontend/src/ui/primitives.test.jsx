import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Trash2 } from 'lucide-react';
import { Alert, Button, IconButton, Modal, ProgressBar, Spinner, StatusBadge } from './index.js';

describe('Alert', () => {
  it('is scrolled into view when it appears and when its text changes, not on every render', () => {
    const scrolled = [];
    Element.prototype.scrollIntoView = function scrollIntoView(options) { scrolled.push([this.textContent, options]); };
    try {
      const view = render(<Alert>Installation failed.</Alert>);
      view.rerender(<Alert>Installation failed.</Alert>);
      view.rerender(<Alert>Uninstall failed.</Alert>);
      expect(scrolled).toEqual([['Installation failed.', { block: 'nearest' }], ['Uninstall failed.', { block: 'nearest' }]]);
      expect(screen.getByRole('alert').textContent).toBe('Uninstall failed.');
    } finally {
      delete Element.prototype.scrollIntoView;
    }
  });
});

describe('ProgressBar', () => {
  it.each([
    [140, '100%', 100],
    [-5, '0%', 0],
    [42.6, '43%', 42.6],
    [Number.NaN, '0%', 0],
  ])('for %s shows %s', (value, label, now) => {
    render(<ProgressBar percentage={value} />);
    const bar = screen.getByRole('progressbar');
    expect(screen.getByText(label)).toBeTruthy();
    expect(bar.getAttribute('aria-valuenow')).toBe(String(now));
    expect(bar.getAttribute('aria-label')).toBe(`Progress: ${label}`);
    expect(bar.firstChild.style.width).toBe(`${now}%`);
  });

  it('hides the label on request', () => {
    render(<ProgressBar percentage={10} showLabel={false} />);
    expect(screen.queryByText('10%')).toBeNull();
  });
});

describe('IconButton', () => {
  it('is named by its label, shows it as the tooltip and hides the icon from assistive technology', async () => {
    const onClick = vi.fn();
    render(<IconButton label="Delete chat" icon={Trash2} aria-label="ignored" className="p-1" onClick={onClick} />);
    const button = screen.getByRole('button', { name: 'Delete chat' });
    expect(button.getAttribute('title')).toBe('Delete chat');
    expect(button.getAttribute('type')).toBe('button');
    expect(button.querySelector('svg').getAttribute('aria-hidden')).toBe('true');
    expect(button.className.split(' ')).toEqual(expect.arrayContaining(['focus-visible:ring-2', 'focus-visible:ring-primary', 'p-1']));
    await userEvent.setup().click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('keeps a tooltip of its own when given one', () => {
    render(<IconButton label="Light mode" title="Light" icon={Trash2} />);
    expect(screen.getByRole('button', { name: 'Light mode' }).getAttribute('title')).toBe('Light');
  });

  it.each([['no label', undefined], ['an empty label', ''], ['a blank label', '  ']])('refuses %s', (_l, label) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      expect(() => render(<IconButton label={label} icon={Trash2} />)).toThrow('IconButton needs a label');
    } finally {
      console.error.mockRestore();
    }
  });
});

describe('StatusBadge', () => {
  it.each([
    ['installed', 'Installed'],
    ['update_available', 'Update Available'],
    ['not_installed', 'Not Installed'],
    ['installing', 'Installing'],
    ['updating', 'Updating'],
  ])('shows %s as %s', (status, text) => {
    render(<StatusBadge status={status} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe('Spinner', () => {
  it('is a status named by its label, which stays hidden', () => {
    render(<Spinner label="Loading..." />);
    const s = screen.getByRole('status', { name: 'Loading...' });
    expect(s.querySelector('.sr-only').textContent).toBe('Loading...');
    render(<Spinner />);
    expect(screen.getByRole('status', { name: 'Loading' })).toBeTruthy();
  });
});

describe('Button', () => {
  it('is a plain button of the primary variant unless told otherwise', async () => {
    const onClick = vi.fn();
    render(
      <form onSubmit={() => onClick('submitted')}>
        <Button onClick={() => onClick('clicked')}>Go</Button>
      </form>,
    );
    await userEvent.setup().click(screen.getByRole('button', { name: 'Go' }));
    expect(onClick.mock.calls).toEqual([['clicked']]);
    expect(screen.getByRole('button').className).toContain('bg-primary');
  });
});

function Harness({ title = 'Title' }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      <Modal isOpen={open} onClose={() => setOpen(false)} title={title}>
        <p>Body</p>
      </Modal>
    </>
  );
}

describe('Modal', () => {
  it.each([
    ['Escape', (user) => user.keyboard('{Escape}')],
    ['the close button', (user) => user.click(screen.getByRole('button', { name: 'Close modal' }))],
    ['the backdrop', (user) => user.click(screen.getByTestId('modal-backdrop'))],
  ])('closes on %s and gives the page its scrolling back', async (_l, close) => {
    document.body.style.overflow = 'auto';
    render(<Harness />);
    const dialog = screen.getByRole('dialog', { name: 'Title' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById('modal-title').tagName).toBe('H2');
    expect(document.body.style.overflow).toBe('hidden');
    await close(userEvent.setup());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.body.style.overflow).toBe('auto');
  });

  it('takes the focus, keeps Tab inside the panel and gives the focus back on close', async () => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>open</button>
          <Modal isOpen={open} onClose={() => setOpen(false)} title="T">
            <button type="button">One</button>
            <button type="button">Two</button>
          </Modal>
        </>
      );
    }
    render(<Opener />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'open' }));
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      seen.push(document.activeElement.getAttribute('aria-label') ?? document.activeElement.textContent);
    }
    expect(seen).toEqual(['Close modal', 'One', 'Two', 'Close modal']);
    await user.tab({ shift: true });
    expect(document.activeElement.textContent).toBe('Two');
    await user.keyboard('{Escape}');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'open' }));
  });

  it('has no label without a title and keeps clicks inside the panel', async () => {
    render(<Harness title="" />);
    const dialog = screen.getByRole('dialog');
    expect(dialog.hasAttribute('aria-labelledby')).toBe(false);
    await userEvent.setup().click(screen.getByText('Body'));
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});
