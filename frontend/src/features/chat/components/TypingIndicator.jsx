import { Sparkles } from 'lucide-react';

export function AssistantAvatar() {
  return (
    <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-primary/10 text-primary">
      <Sparkles size={16} aria-hidden="true" />
    </div>
  );
}

export default function TypingIndicator() {
  return (
    <div role="status" aria-label="AI is generating a response" className="mx-auto flex max-w-3xl gap-3 px-4 py-5">
      <AssistantAvatar />
      <div>
        <div className="mb-1 text-sm font-semibold">Zolvar</div>
        <div className="flex gap-1 pt-2" aria-hidden="true">
          {[0, 150, 300].map((delay) => (
            <span key={delay} className="h-2 w-2 animate-bounce rounded-full bg-text-secondary"
              style={{ animationDelay: `${delay}ms` }} />
          ))}
        </div>
      </div>
    </div>
  );
}
