import { ArrowUp, Wand2 } from 'lucide-react';
import { useRef, useState } from 'react';
import { IconButton } from '../../../ui/index.js';
import { useEnhancePrompt } from '../useEnhancePrompt.js';
import ModelSelector from './ModelSelector.jsx';

const MAX_HEIGHT_PX = 200;

// `disabled`: nothing can be typed or sent (no model is chosen). `held`: a
// reply is awaited; typing goes on, and the focus stays, but nothing is
// sent until its first text has come. A disabled text field would drop the
// keys typed meanwhile and lose the focus.
export default function ChatInput({ onSend, disabled, held = false, selectedModelId, onSelectModel }) {
  const [text, setText] = useState('');
  const area = useRef(null);
  const { enhancePrompt, isEnhancing } = useEnhancePrompt();

  const resize = () => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_HEIGHT_PX)}px`;
  };
  const change = (value) => {
    setText(value);
    requestAnimationFrame(resize);
  };

  const trimmed = text.trim();
  const submit = (e) => {
    e?.preventDefault();
    if (!trimmed || disabled || held) return;
    onSend(trimmed);
    change('');
  };
  const enhance = async () => {
    const result = await enhancePrompt(text, selectedModelId);
    if (result) change(result);
  };

  return (
    <form onSubmit={submit} className="rounded-[var(--radius-card)] border border-border bg-background p-2 shadow-sm focus-within:border-primary focus-within:ring-2 focus-within:ring-primary/40">
      <textarea ref={area} rows={1} value={text} disabled={disabled} aria-label="Chat message input"
        placeholder={selectedModelId ? 'Message zolvar...' : 'Select a model to start...'}
        onChange={(e) => change(e.target.value)}
        onKeyDown={(e) => {
          // Enter that picks or commits an input method's candidate is the
          // method's own; WebKit marks that key with the code 229.
          if (e.nativeEvent.isComposing || e.keyCode === 229) return;
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            submit();
          }
        }}
        className="block max-h-[200px] w-full resize-none bg-transparent px-2 py-1 text-sm outline-none" />
      <div className="mt-1 flex items-center justify-between">
        <ModelSelector selectedModelId={selectedModelId} onSelectModel={onSelectModel} />
        <div className="flex items-center gap-1">
          <IconButton label="Enhance prompt" icon={Wand2} iconClassName={isEnhancing ? 'animate-spin' : ''} onClick={enhance}
            disabled={disabled || held || text.trim().length < 3 || !selectedModelId || isEnhancing}
            className="p-1.5 text-text-secondary hover:bg-surface-secondary disabled:opacity-50" />
          <IconButton type="submit" label="Send message" icon={ArrowUp} disabled={disabled || held || !trimmed}
            className="bg-primary p-1.5 text-white hover:bg-primary-hover disabled:opacity-50" />
        </div>
      </div>
    </form>
  );
}
