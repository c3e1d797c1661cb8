import { Clock, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useMinWidth } from '../../../lib/useMinWidth.js';
import { useDrawer } from '../../../lib/useDrawer.js';
import { IconButton } from '../../../ui/index.js';
import { formatRelativeDay } from '../formatRelativeDay.js';

// From this width on the panel floats at the top left; below it a button
// there opens a drawer. The chat screen keeps its message column clear of
// both (see ChatPage).
export const WIDE_PX = 900;

function Heading() {
  return (
    <div className="flex items-center gap-2 text-xs font-semibold text-text-secondary">
      <Clock size={14} aria-hidden="true" />
      <span>Recent Chats</span>
    </div>
  );
}

// The recent conversations: a drawer in a narrow window (see useDrawer:
// Escape closes it, the focus goes back to "Toggle chat history", widening
// the window closes it), a floating panel in a wide one that unfolds while
// the pointer is over it or the keyboard focus is in it.
export default function RecentChats({ chats, onOpen, onDelete }) {
  const wide = useMinWidth(WIDE_PX);
  const drawer = useDrawer(!wide);
  const [pointerIn, setPointerIn] = useState(false);
  const [focusIn, setFocusIn] = useState(false);
  const [hovered, setHovered] = useState(null);
  const expanded = pointerIn || focusIn;
  const panel = useRef(null);

  // The focus leaves the panel also when its row goes away (a deleted
  // conversation), which sends no blur: any focus outside folds it.
  useEffect(() => {
    if (!focusIn) return undefined;
    const onFocusIn = (e) => {
      if (!panel.current?.contains(e.target)) setFocusIn(false);
    };
    document.addEventListener('focusin', onFocusIn);
    return () => document.removeEventListener('focusin', onFocusIn);
  }, [focusIn]);

  const closeDrawer = drawer.close;

  if (chats.length === 0) return null;

  if (!wide) {
    return (
      <>
        <IconButton ref={drawer.buttonRef} label="Toggle chat history" icon={Clock} onClick={() => drawer.setOpen((o) => !o)}
          className="absolute left-3 top-3 z-10 border border-border bg-surface p-2 text-text-secondary" />
        {drawer.open && (
          <>
            <div className="fixed inset-0 z-20 bg-black/30" onClick={closeDrawer} />
            <div className="absolute left-3 top-3 z-30 flex max-h-[70vh] w-64 flex-col rounded-[var(--radius-card)] border border-border bg-background p-3 shadow-lg">
              <div className="mb-2 flex items-center justify-between">
                <Heading />
                <IconButton label="Close chat history" icon={X} size={14} onClick={closeDrawer}
                  className="text-text-secondary" />
              </div>
              <div className="overflow-y-auto">
                {chats.map((chat) => (
                  <button key={chat.id} type="button" onClick={() => { onOpen(chat.id); closeDrawer(); }}
                    className="block w-full rounded px-2 py-1.5 text-left hover:bg-surface-secondary">
                    <span className="block truncate text-sm">{chat.title}</span>
                    <span className="block text-xs text-text-secondary">{formatRelativeDay(chat.updatedAt)}</span>
                  </button>
                ))}
              </div>
            </div>
          </>
        )}
      </>
    );
  }

  return (
    <div ref={panel} onMouseEnter={() => setPointerIn(true)} onMouseLeave={() => { setPointerIn(false); setHovered(null); }}
      onFocus={() => setFocusIn(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget)) {
          setFocusIn(false);
          setHovered(null);
        }
      }}
      data-expanded={expanded}
      className={`absolute left-3 top-3 z-10 flex flex-col overflow-hidden rounded-[var(--radius-card)] border border-border p-3 transition-all duration-300 ${
        expanded ? 'max-h-[70vh] w-64 bg-background shadow-lg' : 'max-h-48 w-48 bg-background/90 backdrop-blur-sm'}`}>
      <Heading />
      <div className={`mt-2 ${expanded ? 'overflow-y-auto' : 'overflow-hidden'}`}>
        {chats.map((chat, i) => {
          const folded = !expanded && i >= 3;
          return (
            <div key={chat.id} onMouseEnter={() => setHovered(chat.id)} onFocus={() => setHovered(chat.id)}
              className={`group flex items-center transition-all duration-300 ${folded ? 'h-0 overflow-hidden' : ''} ${expanded ? '' : 'opacity-60'}`}>
              <button type="button" onClick={() => onOpen(chat.id)} tabIndex={folded ? -1 : 0}
                className="min-w-0 flex-1 rounded px-2 py-1 text-left hover:bg-surface-secondary">
                <span className="block truncate text-sm">{chat.title}</span>
                {expanded && <span className="block text-xs text-text-secondary">{formatRelativeDay(chat.updatedAt)}</span>}
              </button>
              {expanded && hovered === chat.id && (
                <IconButton label="Delete chat" icon={Trash2} size={14} onClick={() => onDelete(chat.id)}
                  className="p-1 text-text-secondary hover:text-error" />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
