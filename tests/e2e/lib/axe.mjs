// Runs axe-core in the page. runAxe answers the serious and critical
// violations with every node (target, html, and the check's data, which for
// colour contrast holds the colours and the ratio).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../../frontend/package.json', import.meta.url));
const source = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The page's policy forbids eval, so axe's source goes in as the script itself.
export async function runAxe(app) {
  const result = await app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      if (!window.axe) { ${source}\n }
      window.axe.run(document, { resultTypes: ['violations'] }).then((r) => done(r.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => ({
          target: n.target.join(' '), html: n.html.slice(0, 140),
          data: (n.any[0] && n.any[0].data) || null })) }))), (e) => done({ thrown: String(e) }));`,
    args: [],
  });
  if (result && result.thrown) throw new Error(result.thrown);
  return result;
}
