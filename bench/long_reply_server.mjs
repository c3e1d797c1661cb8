// A loopback stand-in for llama-server's streamed chat that ignores
// max_tokens (the chat always asks for 2048 and the benchmark's reply is
// longer), in the recorded chunk format. startLongReplyServer(pieces, delayMs)
// resolves with {port, stop}.
import { createServer } from 'node:http';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function startLongReplyServer(pieces, delayMs) {
  const server = createServer(async (req, res) => {
    if (req.method === 'GET') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"object":"list","data":[]}');
      return;
    }
    req.resume();
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    const chunk = (delta, finish) => `data: ${JSON.stringify({ choices: [{ finish_reason: finish, index: 0, delta }],
      object: 'chat.completion.chunk', model: 'bench' })}\n\n`;
    for (const content of pieces) {
      if (delayMs > 0) await sleep(delayMs);
      if (!res.write(chunk({ content }, null))) await new Promise((r) => res.once('drain', r));
    }
    res.write(chunk({}, 'stop'));
    res.end('data: [DONE]\n\n');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, stop: () => server.close() }));
  });
}
