import { useCallback, useState } from 'react';
import { hasBridge } from '../../lib/bridge.js';
import { enhancePrompt as enhanceCommand } from './api.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// enhancePrompt(prompt, modelId) yields the rewritten text, or null when
// there is nothing to rewrite or the rewrite failed.
export function useEnhancePrompt() {
  const [isEnhancing, setEnhancing] = useState(false);
  const enhancePrompt = useCallback(async (prompt, modelId) => {
    if (!prompt || !prompt.trim() || !modelId) return null;
    setEnhancing(true);
    try {
      if (!hasBridge()) {
        await sleep(1000);
        return `[Enhanced] ${prompt}`;
      }
      const result = await enhanceCommand(prompt, modelId);
      return typeof result === 'string' ? result : null;
    } catch {
      return null;
    } finally {
      setEnhancing(false);
    }
  }, []);
  return { enhancePrompt, isEnhancing };
}
