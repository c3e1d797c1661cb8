import { Check, Clipboard } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useThemeStore } from '../../../stores/themeStore.js';
import { highlightCode } from './highlight.js';

const COPIED_MS = 2000;

// A fenced code block: its language, a copy button and the coloured code.
// The coloured markup is the one HTML the chat inserts (see highlight.js).
export default function CodeBlock({ code, language }) {
  // The colours follow the theme: subscribing re-renders on a switch.
  useThemeStore((s) => s.isDark);
  const [copied, setCopied] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="rounded-[var(--radius-card)] border border-border bg-surface-secondary overflow-hidden">
      <div className="flex items-center justify-between px-3 py-1.5 border-b border-border">
        <span className="font-mono text-xs text-text-primary">{language || 'code'}</span>
        <button type="button" onClick={copy}
          className="flex items-center gap-1 text-xs text-text-primary hover:text-primary">
          {copied ? <Check size={14} aria-hidden="true" /> : <Clipboard size={14} aria-hidden="true" />}
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre className="overflow-x-auto p-3 font-mono text-xs leading-5">
        <code dangerouslySetInnerHTML={{ __html: highlightCode(code, language) }} />
      </pre>
    </div>
  );
}
