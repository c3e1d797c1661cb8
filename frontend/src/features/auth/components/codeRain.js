// The drawing of the falling-code background, apart from the canvas element
// so that it can be followed step by step. `random` is Math.random in the
// page and a scripted source in tests.

export const CELL = 14;
export const ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789{}[]();:=><+-*/&|!?.#@$%^~';

// One drop position per column, in rows, in (-100, 0].
export function startDrops(width, random) {
  const columns = Math.floor(width / CELL);
  return Array.from({ length: columns }, () => -random() * 100);
}

export function paintBackground(ctx, width, height, dark) {
  ctx.fillStyle = dark ? '#0F0F12' : '#FAFAFA';
  ctx.fillRect(0, 0, width, height);
}

// Draws one frame and moves every drop on; changes `drops` in place.
export function drawFrame(ctx, drops, width, height, dark, random) {
  ctx.fillStyle = dark ? 'rgba(15, 15, 18, 0.04)' : 'rgba(250, 250, 250, 0.04)';
  ctx.fillRect(0, 0, width, height);
  ctx.font = `${CELL}px monospace`;
  for (let c = 0; c < drops.length; c++) {
    const ch = ALPHABET[Math.floor(random() * ALPHABET.length) % ALPHABET.length];
    const x = c * CELL;
    const y = drops[c] * CELL;
    const alpha = 0.05 + random() * 0.15;
    ctx.fillStyle = `rgba(124, 58, 237, ${alpha})`;
    ctx.fillText(ch, x, y);
    if (random() > 0.95) {
      ctx.fillStyle = 'rgba(124, 58, 237, 0.35)';
      ctx.fillText(ch, x, y);
    }
    if (y > height && random() > 0.975) drops[c] = 0;
    drops[c] += 0.4 + random() * 0.4;
  }
}
