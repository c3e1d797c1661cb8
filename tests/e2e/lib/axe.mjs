// Runs axe-core in the page and returns its serious and critical violations
// as [{id, impact, nodes, targets}].
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../../frontend/package.json', import.meta.url));
const source = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The page's policy forbids eval, so axe's source goes in as the script itself.
export async function axeViolations(app) {
  const result = await app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
      if (!window.axe) { ${source}\n }
      window.axe.run(document, { resultTypes: ['violations'] }).then((r) => done(r.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length,
          targets: v.nodes.slice(0, 5).map((n) => n.target.join(' ')), html: v.nodes.slice(0, 3).map((n) => n.html.slice(0, 120)) }))), (e) => done({ thrown: String(e) }));`,
    args: [],
  });
  if (result && result.thrown) throw new Error(result.thrown);
  return result;
}
