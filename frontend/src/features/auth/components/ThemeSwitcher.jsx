import { useThemeStore } from '../../../stores/themeStore.js';
import { ThemeButtons } from '../../../ui/index.js';

export default function ThemeSwitcher() {
  const mode = useThemeStore((s) => s.mode);
  const setMode = useThemeStore((s) => s.setMode);
  return (
    <div className="flex rounded-button border border-border bg-surface p-0.5">
      <ThemeButtons mode={mode} onSelect={setMode} labelled />
    </div>
  );
}
