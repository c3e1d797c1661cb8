// The long replies the window benchmarks stream from the llama-server
// stand-in (bench/long_reply_server.mjs), each ending with a marker the page
// probe looks for.

// `count` pieces of prose with a code block every 250 pieces, so each
// frame's parse and highlighting work grows with the reply as it would for
// a real answer. About five characters a piece.
export function tokenReply(count, marker) {
  const pieces = [];
  for (let i = 0; i < count - 1; i++) {
    if (i % 250 === 100) pieces.push('\n\n```js\n');
    else if (i % 250 === 160) pieces.push('\n```\n\n');
    else if (i % 250 >= 100 && i % 250 < 160) pieces.push(i % 10 === 0 ? `const v${i} = f(${i});\n` : ` x${i}`);
    else pieces.push(i % 40 === 39 ? ` **w${i}**\n\n` : ` w${i}`);
  }
  pieces.push(` ${marker}`);
  return pieces;
}

function ordinary(chars, seed) {
  let text = '';
  for (let i = 0; text.length < chars; i++) {
    const n = seed + i;
    if (n % 9 === 0) text += `## Section ${n}\n\n`;
    else if (n % 9 === 4) text += `- item ${n} with \`code\`\n- another *item*\n\n`;
    else text += `Paragraph ${n} of ordinary text with **bold** words, a [link](https://example.com/${n}) and more.\n\n`;
  }
  return text;
}

// About 1,000,000 characters in pieces of 256: ordinary Markdown around one
// line of 300,000 characters and a code block of 200,000. Answers
// { pieces, chars, longest }.
export function megabyteReply(marker) {
  let code = '```js\n';
  for (let i = 0; code.length < 200000; i++) code += `const v${i} = compute("s${i}", ${i}); // note ${i}\n`;
  code += '```\n\n';
  const longLine = `${'long-line-word '.repeat(20000)}\n\n`;
  let text = ordinary(150000, 0) + longLine + ordinary(150000, 1000) + code;
  text += ordinary(1000000 - text.length - marker.length - 1, 5000);
  text += ` ${marker}`;
  const pieces = [];
  for (let at = 0; at < text.length; at += 256) pieces.push(text.slice(at, at + 256));
  return { pieces, chars: text.length, longest: 300000 };
}
