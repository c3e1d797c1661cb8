// Keyword colouring for code blocks. The result is the only markup the chat
// inserts as HTML, so it is built to one rule: every character of the code
// passes escapeHtml first, and the passes only add <span style="..."> tags
// with the fixed styles below around text. No pass pattern can match inside
// those tags (they hold no quote-delimited text after the string pass, no
// digits at a word boundary before the keyword pass, no keyword, "(" or
// line-leading "#", "//", "--" or "@"), which the property test checks.
import { isDarkDocument } from '../../../stores/themeStore.js';

const KEYWORDS = {
  python: ['def', 'class', 'import', 'from', 'return', 'if', 'elif', 'else', 'for', 'while', 'try',
    'except', 'finally', 'with', 'as', 'yield', 'lambda', 'pass', 'break', 'continue', 'raise',
    'async', 'await', 'None', 'True', 'False', 'and', 'or', 'not', 'in', 'is', 'self'],
  javascript: ['const', 'let', 'var', 'function', 'return', 'if', 'else', 'for', 'while', 'class',
    'extends', 'import', 'export', 'from', 'default', 'async', 'await', 'try', 'catch', 'finally',
    'throw', 'new', 'this', 'typeof', 'instanceof', 'null', 'undefined', 'true', 'false', 'of', 'in'],
  typescript: ['const', 'let', 'var', 'function', 'return', 'if', 'else', 'for', 'while', 'class',
    'extends', 'import', 'export', 'from', 'default', 'async', 'await', 'try', 'catch', 'finally',
    'throw', 'new', 'this', 'typeof', 'instanceof', 'null', 'undefined', 'true', 'false',
    'interface', 'type', 'enum', 'implements', 'readonly', 'as', 'keyof', 'of', 'in'],
  rust: ['fn', 'let', 'mut', 'const', 'struct', 'enum', 'impl', 'trait', 'pub', 'use', 'mod',
    'crate', 'self', 'super', 'if', 'else', 'match', 'for', 'while', 'loop', 'return', 'async',
    'await', 'move', 'where', 'type', 'true', 'false', 'Some', 'None', 'Ok', 'Err'],
  sql: ['SELECT', 'FROM', 'WHERE', 'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'DROP', 'ALTER', 'TABLE',
    'INDEX', 'INTO', 'VALUES', 'SET', 'JOIN', 'LEFT', 'RIGHT', 'INNER', 'ON', 'AND', 'OR', 'NOT',
    'NULL', 'PRIMARY', 'KEY', 'FOREIGN', 'REFERENCES', 'ORDER', 'BY', 'GROUP', 'HAVING', 'LIMIT',
    'AS', 'DISTINCT', 'COUNT', 'SUM', 'AVG', 'MAX', 'MIN'],
};

export const PALETTES = {
  dark: {
    comment: 'color:#9ca3af;font-style:italic',
    string: 'color:#86efac',
    number: 'color:#fcd34d',
    keyword: 'color:#c4b5fd;font-weight:600',
    func: 'color:#93c5fd',
    decorator: 'color:#fca5a5',
  },
  light: {
    comment: 'color:#6b7280;font-style:italic',
    string: 'color:#16a34a',
    number: 'color:#d97706',
    keyword: 'color:#7c3aed;font-weight:600',
    func: 'color:#2563eb',
    decorator: 'color:#dc2626',
  },
};

const HASH_COMMENTS = new Set(['python', 'bash', 'sh', 'yaml', 'yml']);
const SLASH_COMMENTS = new Set(['javascript', 'typescript', 'java', 'c', 'cpp', 'go', 'rust']);

export function escapeHtml(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function commentPattern(lang) {
  if (HASH_COMMENTS.has(lang)) return /^(\s*#.*)$/gm;
  if (SLASH_COMMENTS.has(lang)) return /(\/\/.*)$/gm;
  if (lang === 'sql') return /(--.*?)$/gm;
  return null;
}

export function highlightCode(code, language) {
  const lang = language ? language.toLowerCase() : '';
  const style = PALETTES[isDarkDocument() ? 'dark' : 'light'];
  const wrap = (role) => (text) => `<span style="${style[role]}">${text}</span>`;

  let html = escapeHtml(code);
  html = html.replace(/"[^"]*"|'[^']*'|`[^`]*`/g, wrap('string'));
  const comment = commentPattern(lang);
  if (comment) html = html.replace(comment, wrap('comment'));
  html = html.replace(/\b(\d+\.?\d*)\b/g, wrap('number'));
  const keywordFlags = lang === 'sql' ? 'gi' : 'g';
  for (const keyword of KEYWORDS[lang] ?? KEYWORDS.javascript) {
    html = html.replace(new RegExp(`\\b(${keyword})\\b`, keywordFlags), wrap('keyword'));
  }
  const func = wrap('func');
  html = html.replace(/\b([a-zA-Z_]\w*)\s*\(/g, (_m, name) => `${func(name)}(`);
  if (lang === 'python') html = html.replace(/^(@\w+)/gm, wrap('decorator'));
  return html;
}
