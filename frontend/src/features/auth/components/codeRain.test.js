import { describe, expect, it } from 'vitest';
import { ALPHABET, drawFrame, paintBackground, startDrops } from './codeRain.js';

function recorder() {
  const ops = [];
  return {
    ops,
    set fillStyle(v) { ops.push(['style', v]); },
    set font(v) { ops.push(['font', v]); },
    fillRect: (...a) => ops.push(['rect', ...a]),
    fillText: (...a) => ops.push(['text', ...a]),
  };
}
const sequence = (...values) => { let i = 0; return () => values[i++ % values.length]; };

describe('the code rain', () => {
  it('has the 62-character alphabet and one column per 14 px, starting at or above the top', () => {
    expect(ALPHABET).toHaveLength(62);
    const drops = startDrops(100, sequence(0, 0.5, 0.999));
    expect(drops).toHaveLength(7);
    for (const d of drops) expect(d <= 0 && d > -100).toBe(true);
  });

  it.each([
    [true, '#0F0F12', 'rgba(15, 15, 18, 0.04)'],
    [false, '#FAFAFA', 'rgba(250, 250, 250, 0.04)'],
  ])('dark %s fills with %s first and fades with %s', (dark, first, fade) => {
    const ctx = recorder();
    paintBackground(ctx, 10, 10, dark);
    drawFrame(ctx, [], 10, 10, dark, Math.random);
    expect(ctx.ops.filter((o) => o[0] === 'style').map((o) => o[1])).toEqual([first, fade]);
  });

  it('draws each column in violet, doubles it above 0.95 and restarts a drop below the bottom', () => {
    const ctx = recorder();
    // column 0: char, alpha 0, double 0.99, restart 0.99, step 0 -> restarted at 0 + 0.4
    const drops = [10];
    drawFrame(ctx, drops, 14, 100, true, sequence(0, 0, 0.99, 0.99, 0));
    const texts = ctx.ops.filter((o) => o[0] === 'text');
    expect(texts).toEqual([['text', 'a', 0, 140], ['text', 'a', 0, 140]]);
    expect(ctx.ops).toContainEqual(['style', 'rgba(124, 58, 237, 0.05)']);
    expect(ctx.ops).toContainEqual(['style', 'rgba(124, 58, 237, 0.35)']);
    expect(drops[0]).toBeCloseTo(0.4);
  });

  it('moves a drop on by 0.4 to 0.8 rows while it is above the bottom', () => {
    const drops = [1];
    drawFrame(recorder(), drops, 14, 100, false, sequence(0.5, 0.5, 0.5, 0.5));
    expect(drops[0]).toBeCloseTo(1.6);
  });
});
