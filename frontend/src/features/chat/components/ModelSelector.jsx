import { ChevronDown } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { hasBridge } from '../../../lib/bridge.js';
import { useEscapeKey } from '../../../lib/useEscapeKey.js';
import { intendedActiveModel, switchActiveModel, useActiveModel } from '../../models/activeModel.js';
import { listInstalledModels, listModels } from '../../models/api.js';
import { useModelsStore } from '../../models/store.js';

// The composer's model picker: the installed models, opening upwards. It
// selects the active model (the one every reply comes from) when it mounts
// and whenever the active model changes, from here, the models screen or
// another program; only while no model is active does it fall back to the
// first installed one, without a switch.
//
// The open list is a layer like every pop-up (see useEscapeKey): Escape
// closes it alone, and after Escape or a choice the focus is back on the
// picker's button, since the option that had it is gone.
export default function ModelSelector({ selectedModelId, onSelectModel }) {
  const installed = useModelsStore((s) => s.installedModels);
  const activeModelId = useActiveModel();
  const [open, setOpen] = useState(false);
  const box = useRef(null);
  const button = useRef(null);
  // The active model this picker last made the selection follow.
  const followed = useRef(undefined);

  useEffect(() => {
    const { models, installedModels } = useModelsStore.getState();
    if (!hasBridge() || models.length > 0 || installedModels.length > 0) return;
    Promise.all([listModels(), listInstalledModels()]).then(([catalogue, mine]) => {
      useModelsStore.getState().setModels(catalogue);
      useModelsStore.getState().setInstalledModels(mine);
    }, () => {});
  }, []);

  useEffect(() => {
    if (typeof activeModelId === 'string') {
      if (followed.current === activeModelId) return;
      followed.current = activeModelId;
      if (activeModelId !== selectedModelId) onSelectModel(activeModelId);
      return;
    }
    followed.current = activeModelId;
    // Unknown yet: wait for the configuration rather than guess.
    if (activeModelId === null && !selectedModelId && installed.length > 0) onSelectModel(installed[0].id);
  }, [activeModelId, selectedModelId, installed, onSelectModel]);

  useEffect(() => {
    if (!open) return undefined;
    const outside = (e) => { if (!box.current?.contains(e.target)) setOpen(false); };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [open]);

  const closeToButton = () => {
    setOpen(false);
    button.current?.focus();
  };
  useEscapeKey(open, closeToButton);

  const choose = (id) => {
    onSelectModel(id);
    closeToButton();
    // Choosing the model that runs already, or that a running switch is
    // bringing, switches nothing.
    const intended = intendedActiveModel();
    if (id === (typeof intended === 'string' ? intended : selectedModelId)) return;
    // When the switch ends the selection follows the model the
    // configuration then names: after a failure the old one or, when the
    // server did not come up in time, the new one; another program's
    // choice made meanwhile. A newer choice of the user settles it instead.
    switchActiveModel(id).then((active) => {
      if (active && active !== id) onSelectModel(active);
    });
  };
  const onKey = (e, action) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      action();
    }
  };

  const selected = installed.find((m) => m.id === selectedModelId);
  return (
    <div ref={box} className="relative">
      <button ref={button} type="button" aria-label="Select AI model" aria-haspopup="listbox" aria-expanded={open}
        onClick={() => setOpen((o) => !o)} onKeyDown={(e) => onKey(e, () => setOpen((o) => !o))}
        className="flex items-center gap-1 rounded-[var(--radius-button)] px-2 py-1 text-xs text-text-secondary hover:bg-surface-secondary">
        <span>{selected ? selected.name : 'Select a model'}</span>
        <ChevronDown size={14} aria-hidden="true" className={open ? 'rotate-180' : ''} />
      </button>
      {open && (
        <div role="listbox" aria-label="Available models"
          className="absolute bottom-full left-0 z-20 mb-1 w-56 rounded-[var(--radius-card)] border border-border bg-background p-1 shadow-lg">
          {installed.length === 0 ? (
            <div className="p-2 text-xs text-text-secondary">No models installed. Go to Models to download one.</div>
          ) : installed.map((m) => (
            <div key={m.id} role="option" tabIndex={0} aria-selected={m.id === selectedModelId}
              onClick={() => choose(m.id)} onKeyDown={(e) => onKey(e, () => choose(m.id))}
              className={`cursor-pointer rounded px-2 py-1.5 text-sm ${m.id === selectedModelId ? 'bg-primary/10 text-primary' : 'hover:bg-surface-secondary'}`}>
              {m.name}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
