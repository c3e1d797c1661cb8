import clsx from 'clsx';
import { Monitor, Moon, Sun } from 'lucide-react';
import IconButton from './IconButton.jsx';

const CHOICES = [
  { mode: 'light', label: 'Light mode', title: 'Light', Icon: Sun },
  { mode: 'system', label: 'System theme', title: 'System', Icon: Monitor },
  { mode: 'dark', label: 'Dark mode', title: 'Dark', Icon: Moon },
];

// The three theme buttons, the current mode filled. With `labelled`, each
// button is named "Light mode", "System theme", "Dark mode"; otherwise it is
// named by its tooltip text.
export default function ThemeButtons({ mode, onSelect, labelled = false }) {
  return CHOICES.map(({ mode: m, label, title, Icon }) => (
    <IconButton
      key={m}
      label={labelled ? label : title}
      title={title}
      icon={Icon}
      aria-pressed={mode === m}
      onClick={() => onSelect(m)}
      className={clsx('p-1.5', mode === m ? 'bg-primary text-white' : 'text-text-secondary hover:text-text-primary')}
    />
  ));
}
