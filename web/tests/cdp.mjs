// A small driver for Debian's Chromium over its DevTools pipe (--remote-debugging-pipe: JSON
// messages ended by NUL bytes on file descriptors 3 and 4, so no port is opened). It starts a
// headless browser with a fresh profile, opens one page and stops the browser by its PID.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// `args`: more command-line switches (a trusted certificate, say).
export async function openBrowser(args = []) {
  const profile = mkdtempSync(join(tmpdir(), 'tf-chromium-'));
  // Chromium refuses to start its sandbox as root; any other user keeps it.
  const sandbox = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const proc = spawn('chromium', ['--headless', '--disable-gpu', ...sandbox, '--no-first-run',
    '--remote-debugging-pipe', `--user-data-dir=${profile}`, ...args, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const toBrowser = proc.stdio[3], fromBrowser = proc.stdio[4];
  let nextId = 1, buffer = '';
  const waiting = new Map();
  const listeners = [];
  fromBrowser.on('data', (chunk) => {
    buffer += chunk.toString('utf8');
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const msg = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (msg.id && waiting.has(msg.id)) {
        const { resolve, reject } = waiting.get(msg.id);
        waiting.delete(msg.id);
        msg.error ? reject(new Error(JSON.stringify(msg.error))) : resolve(msg.result);
      } else if (msg.method) {
        for (const l of listeners) l(msg);
      }
    }
  });
  const call = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const close = async () => {
    try { process.kill(proc.pid); } catch {}
    await exited;
    rmSync(profile, { recursive: true, force: true });
  };
  // Events: f({method, params, sessionId}) for every event the browser sends.
  const on = (f) => listeners.push(f);
  return { call, close, on, pid: proc.pid };
}

// Opens `url` in a new page; gives a function that evaluates an expression there.
export async function openPage(browser, url) {
  const { targetId } = await browser.call('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.call('Target.attachToTarget', { targetId, flatten: true });
  await browser.call('Page.enable', {}, sessionId);
  await browser.call('Page.navigate', { url }, sessionId);
  const evaluate = async (expression) => {
    const r = await browser.call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.text);
    return r.result.value;
  };
  return { evaluate, sessionId };
}
