// Looking at one screen of the real window: screenshots at three widths in
// both themes, the layout check at the narrowest width, axe-core, and the
// keyboard walk. Journeys call inspectScreen(t, session, name) once the
// screen is shown; what the screen itself must contain is the journey's own
// check.
import { writeFileSync } from 'node:fs';
import { runAxe } from './axe.mjs';
import { expect } from './journey.mjs';
import { Keys, until } from './webdriver.mjs';

export const WIDTHS = [900, 1200, 1600];
export const HEIGHT = 800;
const settle = (ms = 250) => new Promise((r) => setTimeout(r, ms));

// The palette's own colours (both themes) and white: a contrast finding
// between two of them is caused by the palette itself, which the design
// fixes; every such finding is written to test-output with its figures. A
// background may be a palette colour seen through another at the card's
// 95 % opacity, so a background within a few units of one counts too.
const PALETTE = new Set([
  '#ffffff', '#f0f0f2', '#f5f5f7', '#e8e8ec', '#7c3aed', '#6d28d9', '#1f2937', '#6b7280', '#e5e7eb',
  '#10b981', '#f59e0b', '#ef4444', '#0f0f12', '#1a1a1f', '#222228', '#2a2a32', '#8b5cf6', '#f3f4f6',
  '#9ca3af', '#2e2e36', '#34d399', '#fbbf24', '#f87171', '#fafafa',
]);

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
function nearPalette(color, slack) {
  const c = String(color).toLowerCase();
  if (!/^#[0-9a-f]{6}$/.test(c)) return false;
  const [r, g, b] = rgb(c);
  return [...PALETTE].some((p) => {
    const [pr, pg, pb] = rgb(p);
    return Math.abs(r - pr) <= slack && Math.abs(g - pg) <= slack && Math.abs(b - pb) <= slack;
  });
}

// Resizes the window and waits until the page has been laid out at the new
// width (the view follows the window a little later).
export async function resizeTo(s, width) {
  await s.setWindowSize(width, HEIGHT);
  const end = Date.now() + 15000;
  while ((await s.exec('return window.innerWidth')) !== width) {
    if (Date.now() > end) throw new Error(`the page did not reach ${width} px`);
    await settle(50);
  }
  await s.exec('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))').catch(() => {});
  await settle(150);
}

// Switches the theme with the screen's own controls: the corner switch of
// the sign-in frame, else the header's user menu.
export async function setTheme(s, mode) {
  const title = { light: 'Light', dark: 'Dark', system: 'System' }[mode];
  const how = await s.page(`const title = arguments[0];
    const corner = document.querySelector('button[aria-label][title="' + title + '"]');
    if (corner) { corner.click(); return 'corner'; }
    const menu = document.querySelector('button[aria-controls="user-menu"]');
    if (!menu) return 'none';
    menu.click();
    // The menu's buttons, once it has opened (well within the script time-out).
    let choice = null;
    for (const end = Date.now() + 10000; !choice && Date.now() < end;) {
      await new Promise((r) => setTimeout(r, 20));
      choice = document.querySelector('#user-menu button[title="' + title + '"]');
    }
    if (!choice) return 'no menu';
    choice.click();
    menu.click();
    return 'menu';`, [title]);
  expect(how !== 'none', `no theme control on this screen`);
  expect(how !== 'no menu', `the user menu did not open`);
  await until(s, `return document.documentElement.classList.contains('dark') === arguments[0]`,
    `the ${mode} theme to apply`, 10000, [mode === 'dark']);
}

// Problems of the layout as the page lays it out now: anything wider than
// the window, clipped text in the header and the sidebar, and controls,
// labels, headings or text blocks that overlap one another.
const layoutScript = `
  const vw = document.documentElement.clientWidth;
  const problems = [];
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
    (el.getAttribute('aria-label') ? '[' + el.getAttribute('aria-label') + ']' : '') +
    ' "' + (el.textContent || '').trim().slice(0, 30) + '"';
  const shown = (el) => { const r = el.getBoundingClientRect(); const c = getComputedStyle(el);
    return r.width > 1 && r.height > 1 && c.visibility !== 'hidden' && c.display !== 'none'; };
  if (document.documentElement.scrollWidth > vw + 1)
    problems.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' > ' + vw);
  for (const el of document.body.querySelectorAll('*')) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.right > vw + 1 || r.left < -1) problems.push('outside the window: ' + name(el) + ' ' + Math.round(r.left) + '..' + Math.round(r.right));
  }
  const ownText = (el) => Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
  for (const el of document.querySelectorAll('header *, aside *')) {
    if (!shown(el) || !ownText(el) || el.classList.contains('sr-only')) continue;
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) problems.push('clipped text: ' + name(el));
  }
  // Overlaps among the parts that can be seen: inside an open dialog only,
  // and each part cut to what its scrolling ancestors let show.
  const visibleRect = (el) => {
    let r = el.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).overflow === 'visible') continue;
      const q = a.getBoundingClientRect();
      box = { left: Math.max(box.left, q.left), top: Math.max(box.top, q.top),
        right: Math.min(box.right, q.right), bottom: Math.min(box.bottom, q.bottom) };
    }
    return box.right - box.left > 1 && box.bottom - box.top > 1 ? box : null;
  };
  const layer = document.querySelector('[role=dialog]') || document.body;
  const parts = Array.from(layer.querySelectorAll('a, button, input, select, textarea, label, h1, h2, h3, p, img'))
    .filter((el) => shown(el) && !el.classList.contains('sr-only') && !el.closest('.sr-only'))
    .map((el) => [el, visibleRect(el)]).filter(([, r]) => r);
  for (let i = 0; i < parts.length; i++) {
    for (let j = i + 1; j < parts.length; j++) {
      const [a, p] = parts[i], [b, q] = parts[j];
      if (a.contains(b) || b.contains(a)) continue;
      const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
      const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
      if (w > 1 && h > 1) problems.push('overlap: ' + name(a) + ' / ' + name(b));
    }
  }
  return problems;`;

export async function layoutProblems(s) {
  return s.exec(layoutScript);
}

// axe-core's serious and critical findings, split into those the palette
// causes (kept, reported) and the rest.
export async function axeFindings(s) {
  const result = await runAxe(s);
  const palette = [];
  const other = [];
  for (const v of result) {
    for (const node of v.nodes) {
      const d = node.data;
      const byPalette = v.id === 'color-contrast' && d && nearPalette(d.fgColor, 0) && nearPalette(d.bgColor, 6);
      const entry = { id: v.id, impact: v.impact, target: node.target, html: node.html,
        ...(d && d.contrastRatio ? { fg: d.fgColor, bg: d.bgColor, ratio: d.contrastRatio, expected: d.expectedContrastRatio } : {}) };
      (byPalette ? palette : other).push(entry);
    }
  }
  return { palette, other };
}

// Tabs through the screen from the top (through an open dialog alone, which
// keeps the focus): answers the visible enabled controls that the focus
// never reached and those it reached without a visible change (outline or
// ring).
export async function keyboardWalk(s) {
  const controls = await s.exec(`
    const layer = document.querySelector('[role=dialog]') || document;
    const all = Array.from(layer.querySelectorAll('a[href], button, input, select, textarea, [tabindex]'))
      .filter((el) => { const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && !el.disabled && el.tabIndex >= 0 && !el.closest('[aria-hidden="true"]'); });
    all.forEach((el, i) => el.setAttribute('data-e2e-control', String(i)));
    // Start from the top: the open dialog itself, else the page.
    if (layer !== document) layer.focus();
    else if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    return all.length;`);
  const reached = new Set();
  const noRing = [];
  for (let i = 0; i < controls + 2; i++) {
    await s.keys(Keys.TAB);
    const r = await s.exec(`const el = document.activeElement;
      const id = el && el.getAttribute('data-e2e-control');
      if (id === null || id === undefined) return null;
      const look = (e) => { const c = getComputedStyle(e); return [c.outlineStyle, c.outlineWidth, c.outlineColor, c.boxShadow, c.borderColor].join('|'); };
      const focused = look(el);
      const clone = el.cloneNode(false);
      clone.removeAttribute('id');
      clone.setAttribute('tabindex', '-1');
      el.parentNode.insertBefore(clone, el);
      const plain = look(clone);
      clone.remove();
      return { id, ring: focused !== plain, what: el.outerHTML.slice(0, 100) };`);
    if (!r) continue;
    reached.add(r.id);
    if (!r.ring) noRing.push(`${r.what} (press ${i + 1})`);
  }
  const missed = await s.exec(`const reached = new Set(arguments[0]);
    const out = Array.from(document.querySelectorAll('[data-e2e-control]'))
      .filter((el) => !reached.has(el.getAttribute('data-e2e-control'))).map((el) => el.outerHTML.slice(0, 100));
    document.querySelectorAll('[data-e2e-control]').forEach((el) => el.removeAttribute('data-e2e-control'));
    return out;`, [[...reached]]);
  return { missed, noRing: [...new Set(noRing)] };
}

// The whole look at one screen. Leaves the window at 1200 px in the light
// theme. Each part is its own check, named after the screen. `designCaused`
// picks out the axe findings (one per node, as axeFindings gives them) that
// the screen's own fixed design causes: they are reported, not failed.
export async function inspectScreen(t, s, name, { designCaused = () => false } = {}) {
  const report = { screen: name, layout: {}, axe: {}, keyboard: null };
  for (const theme of ['light', 'dark']) {
    await t.check(`${name}: ${theme} theme at ${WIDTHS.join(', ')} px, layout and axe`, async () => {
      await setTheme(s, theme);
      for (const width of WIDTHS) {
        await resizeTo(s, width);
        writeFileSync(`${t.outDir}/${name}-${width}-${theme}.png`, await s.screenshot());
        if (width === WIDTHS[0]) report.layout[theme] = await layoutProblems(s);
      }
      const found = await axeFindings(s);
      report.axe[theme] = { ...found, design: found.other.filter(designCaused), other: found.other.filter((e) => !designCaused(e)) };
      expect(report.layout[theme].length === 0, `layout at ${WIDTHS[0]} px: ${report.layout[theme].join('; ')}`);
      expect(report.axe[theme].other.length === 0, `axe: ${JSON.stringify(report.axe[theme].other)}`);
    });
  }
  await setTheme(s, 'light').catch(() => {});
  await resizeTo(s, 1200);
  await t.check(`${name}: every control reachable by keyboard with a visible focus ring`, async () => {
    report.keyboard = await keyboardWalk(s);
    expect(report.keyboard.missed.length === 0, `not reached: ${report.keyboard.missed.join(' ; ')}`);
    expect(report.keyboard.noRing.length === 0, `no focus ring: ${report.keyboard.noRing.join(' ; ')}`);
  });
  writeFileSync(`${t.outDir}/screen-${name}.json`, JSON.stringify(report, null, 2));
  return report;
}
