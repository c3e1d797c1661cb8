import { useThemeStore } from '../stores/themeStore.js';

// The product's logo in the current theme's colours.
export default function Logo({ className = 'h-14' }) {
  const isDark = useThemeStore((s) => s.isDark);
  return <img src={isDark ? '/Rect Logo.png' : '/Rectangle Light Logo.png'} alt="Zolvar" className={className} />;
}
