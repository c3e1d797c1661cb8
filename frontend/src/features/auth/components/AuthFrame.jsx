import { Logo } from '../../../ui/index.js';
import CodeRainBackground from './CodeRainBackground.jsx';
import ThemeSwitcher from './ThemeSwitcher.jsx';

// The frame of the sign-in and sign-up screens: the rain behind, the theme
// switch in the corner (unless hidden), and the card in the middle.
export default function AuthFrame({ children, showThemeSwitcher = true }) {
  return (
    <div className="relative flex min-h-screen items-center justify-center overflow-hidden p-4">
      <CodeRainBackground />
      {showThemeSwitcher && (
        <div className="fixed right-4 top-4 z-50">
          <ThemeSwitcher />
        </div>
      )}
      <main className="relative z-10 w-full max-w-md rounded-card border border-border bg-surface/95 p-8 shadow-lg backdrop-blur">
        <div className="mb-6 flex justify-center">
          <Logo />
        </div>
        {children}
      </main>
    </div>
  );
}

// The most characters of an error text that the alert box shows. The text of
// a refusal comes from the account service and may be of any size; laying out
// megabytes of it would hold the whole window for minutes. A longer text is
// cut there (never inside a surrogate pair) and ends in "…"; callers keep the
// whole text for anything they look for in it.
export const ALERT_TEXT_LIMIT = 1000;

export function alertText(text) {
  if (typeof text !== 'string' || text.length <= ALERT_TEXT_LIMIT) return text;
  let end = ALERT_TEXT_LIMIT;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

export function ErrorAlert({ children }) {
  if (!children) return null;
  return (
    <div
      role="alert"
      className="mb-4 break-words rounded-button border border-red-300 bg-red-50 px-3 py-2 text-sm text-red-700"
    >
      {alertText(children)}
    </div>
  );
}
