import { useEffect, useRef } from 'react';
import { isDarkDocument } from '../../../stores/themeStore.js';
import { drawFrame, paintBackground, startDrops } from './codeRain.js';

// Violet characters falling behind the sign-in and sign-up card.
export default function CodeRainBackground() {
  const canvas = useRef(null);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext?.('2d');
    if (!ctx) return undefined;
    let drops = [];
    const size = () => {
      el.width = window.innerWidth;
      el.height = window.innerHeight;
      drops = startDrops(el.width, Math.random);
    };
    size();
    paintBackground(ctx, el.width, el.height, isDarkDocument());
    let frame = 0;
    const tick = () => {
      drawFrame(ctx, drops, el.width, el.height, isDarkDocument(), Math.random);
      frame = window.requestAnimationFrame(tick);
    };
    frame = window.requestAnimationFrame(tick);
    window.addEventListener('resize', size);
    return () => {
      window.cancelAnimationFrame(frame);
      window.removeEventListener('resize', size);
    };
  }, []);

  return <canvas ref={canvas} aria-hidden="true" className="pointer-events-none fixed inset-0 z-0" />;
}
