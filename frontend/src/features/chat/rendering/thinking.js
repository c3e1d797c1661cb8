// Splits a reply into the model's thinking blocks and the text shown below
// them. Exactly the lower-case <think>…</think> pair counts; an opening tag
// that is not yet closed (a reply still streaming) is no block.

const THINK = /<think>([\s\S]*?)<\/think>/g;

export function splitThinking(content) {
  // Most replies think nothing: one plain search instead of a pattern walk.
  if (!content.includes('<think>')) return { thoughts: [], visible: content };
  const thoughts = [...content.matchAll(THINK)].map((m) => m[1]);
  if (thoughts.length === 0) return { thoughts, visible: content };
  const visible = content
    .replace(THINK, '')
    .trim()
    .replace(/<step\d+>[\s\S]*?<\/step\d+>/g, '')
    .replace(/<\/?step\d+>/g, '')
    .trim();
  return { thoughts, visible };
}
