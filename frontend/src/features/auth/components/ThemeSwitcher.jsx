import clsx from 'clsx';
import { Monitor, Moon, Sun } from 'lucide-react';
import { useThemeStore } from '../../../stores/themeStore.js';
import { focusRing } from '../../../ui/index.js';

const CHOICES = [
  { mode: 'light', label: 'Light mode', title: 'Light', Icon: Sun },
  { mode: 'system', label: 'System theme', title: 'System', Icon: Monitor },
  { mode: 'dark', label: 'Dark mode', title: 'Dark', Icon: Moon },
];

export default function ThemeSwitcher() {
  const mode = useThemeStore((s) => s.mode);
  const setMode = useThemeStore((s) => s.setMode);
  return (
    <div className="flex rounded-button border border-border bg-surface p-0.5">
      {CHOICES.map(({ mode: m, label, title, Icon }) => (
        <button
          key={m}
          type="button"
          aria-label={label}
          title={title}
          aria-pressed={mode === m}
          onClick={() => setMode(m)}
          className={clsx(
            'rounded-button p-1.5',
            focusRing,
            mode === m ? 'bg-primary text-white' : 'text-text-secondary hover:text-text-primary',
          )}
        >
          <Icon size={16} aria-hidden="true" />
        </button>
      ))}
    </div>
  );
}
