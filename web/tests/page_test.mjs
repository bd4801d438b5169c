// The playable page in headless Chromium at a phone's size with touch emulation, served by a
// tumblefern-server of its own (loopback, free port, stopped by its PID):
//   the page loads and draws its first frame within 2 s; the tutorial is played by taps; the
//   run ends and Home shows; the run recorded in the browser replays on the server to the
//   end the page showed, and the server proves the best it was sent; a hidden tab pauses a
//   run; the picture letterboxes when the phone turns; a purchase survives a reload; a
//   sign-in through the account form (typed into the page's keyboard field) reaches the
//   server. Screenshots of each step go to --shots.
// node page_test.mjs --server EXE --web DIR --assets DIR --game EXE --shots DIR
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import { X509Certificate, createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBrowser } from './cdp.mjs';

const arg = (name) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : undefined; };
const serverExe = arg('--server'), webDir = arg('--web'), assets = arg('--assets'), gameExe = arg('--game');
const shots = arg('--shots');
if (!serverExe || !webDir || !assets || !gameExe || !shots) {
  console.error('usage: node page_test.mjs --server EXE --web DIR --assets DIR --game EXE --shots DIR');
  process.exit(2);
}
mkdirSync(shots, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const tmp = mkdtempSync(join(tmpdir(), 'tf-page-'));
let server, browser, failed = 0, shotOnFailure = null;
const check = (ok, what) => { console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`); if (!ok) failed++; return ok; };

async function waitFor(what, fn, ms = 30000, every = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

function startServer() {
  const data = join(tmp, 'server');
  const portFile = join(tmp, 'port');
  server = spawn(serverExe, ['--data-dir', data, '--listen', '127.0.0.1:0', '--port-file', portFile, '--web-dir', webDir],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  server.exited = new Promise((r) => server.on('exit', r));
  return waitFor('the server', () => existsSync(portFile) && Number(readFileSync(portFile, 'utf8')) > 0, 20000).then(() => ({
    port: Number(readFileSync(portFile, 'utf8')), data, cert: readFileSync(join(data, 'tls', 'cert.pem')),
  }));
}

async function main() {
  const srv = await startServer();
  const spki = createHash('sha256').update(new X509Certificate(srv.cert).publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
  browser = await openBrowser([`--ignore-certificate-errors-spki-list=${spki}`, '--autoplay-policy=user-gesture-required']);
  const { targetId } = await browser.call('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.call('Target.attachToTarget', { targetId, flatten: true });
  const call = (m, p = {}) => browser.call(m, p, sessionId);
  // The page's console and errors go to the test's log.
  browser.on((m) => {
    if (m.method === 'Runtime.consoleAPICalled')
      console.log(`     page ${m.params.type}: ${m.params.args.map((a) => a.value !== undefined ? a.value : a.description).join(' ')}`);
    else if (m.method === 'Network.responseReceived' && !/\/play\/|\/api\/health$/.test(m.params.response.url))
      console.log(`     page fetch: ${m.params.response.status} ${m.params.response.url.replace(/^https:\/\/[^/]+/, '')}`);
    else if (m.method === 'Network.loadingFailed')
      console.log(`     page fetch failed: ${m.params.errorText} ${m.params.blockedReason || ''}`);
    else if (m.method === 'Runtime.exceptionThrown')
      console.log(`     page error: ${m.params.exceptionDetails.exception ? m.params.exceptionDetails.exception.description : m.params.exceptionDetails.text}`);
  });
  await call('Page.enable');
  await call('Runtime.enable');
  await call('Network.enable');
  const phone = async (w, h) => {
    await call('Emulation.setDeviceMetricsOverride', { width: w, height: h, deviceScaleFactor: 2, mobile: true,
      screenOrientation: w > h ? { type: 'landscapePrimary', angle: 90 } : { type: 'portraitPrimary', angle: 0 } });
  };
  await phone(844, 390);
  await call('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  const evaluate = async (expression) => {
    const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception ? r.exceptionDetails.exception.description : r.exceptionDetails.text}`);
    return r.result.value;
  };
  const shot = async (name) => {
    const { data } = await call('Page.captureScreenshot', { format: 'png' });
    writeFileSync(join(shots, `${name}.png`), Buffer.from(data, 'base64'));
  };
  const scene = () => evaluate("typeof Module !== 'undefined' && Module._tf_scene ? UTF8ToString(Module._tf_scene()) : ''");
  // "x y w h text" in shares of the canvas, or null when the widget is not shown.
  const widget = async (path) => {
    const s = await evaluate(`Module._tf_widget ? UTF8ToString(Module._tf_widget(allocateUTF8(${JSON.stringify(path)}))) : ''`);
    if (!s) return null;
    const [x, y, w, h, ...text] = s.split(' ');
    return { x: +x, y: +y, w: +w, h: +h, text: text.join(' ') };
  };
  const size = () => evaluate('[innerWidth, innerHeight]');
  const touch = async (x, y) => {
    await call('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y, id: 1 }] });
    await sleep(40);
    await call('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
  // A tap in the middle of a widget.
  const press = async (path) => {
    const w = await waitFor(path, () => widget(path), 20000);
    const [W, H] = await size();
    await touch((w.x + w.w / 2) * W, (w.y + w.h / 2) * H);
    return w;
  };
  shotOnFailure = () => shot('zz-failure');
  const url = `https://127.0.0.1:${srv.port}/play/`;
  const load = async () => {
    await call('Page.navigate', { url });
    await waitFor('the first frame', () => evaluate("typeof Module !== 'undefined' && Module.tfFirstFrameAt ? Module.tfFirstFrameAt : 0"), 20000);
    return evaluate('Module.tfFirstFrameAt');
  };

  // 1. The page loads.
  const firstFrame = await load();
  check(firstFrame < 2000, `first frame ${firstFrame.toFixed(0)} ms after the page was asked for (under 2000)`);
  await shot('01-first-frame');

  // 2. A new player goes straight into the tutorial run, played by taps: a jump, a double
  // jump, and a few more, until the normal run has begun.
  await waitFor('the Game scene', async () => (await scene()) === 'Game', 30000);
  await sleep(1500);
  await shot('02-tutorial-start');
  const [W, H] = await size();
  const tapAt = [W * 0.5, H * 0.6];
  let texts = new Set();
  const tutorialEnd = Date.now() + 60000;
  let tapped = 0, learnt = false;
  while (Date.now() < tutorialEnd) {
    await touch(...tapAt);
    tapped++;
    await sleep(250);
    await touch(...tapAt);  // the double jump
    tapped++;
    await sleep(700);
    const t = await widget('Canvas/TutorialPanel/TutorialText');
    if (t && t.text) texts.add(t.text);
    if (texts.size === 1 && tapped === 2) {
      await shot('03-tutorial-text');
      // The first tap was the page's first user gesture: the sound runs from it on.
      const sound = await evaluate("[Module.tfAudioContext ? Module.tfAudioContext.state : 'none', Object.keys(Module.tfClips || {}).length]");
      check(sound[0] === 'running' && sound[1] > 0, `the first tap unlocked the sound (audio context ${sound[0]}, ${sound[1]} clips)`);
    }
    const state = await evaluate('Module._tf_tutorial_state()');
    if (state === 1) learnt = true;
    if (learnt && state === 2) break;  // the tutorial has handed over to the normal run
  }
  check(learnt, 'the taps taught the jump and the double jump, and the normal run began');
  check(texts.size >= 2, `the tutorial showed its texts (${[...texts].map((t) => JSON.stringify(t.slice(0, 40))).join(', ')})`);
  await shot('04-normal-run');

  // 4. The run ends (no more taps: an enemy, a block or a pit ends it); no revival; Home.
  const end = await waitFor('the end of the run', async () => {
    if (await widget('Canvas/RevivePanel/NoThanks')) { await press('Canvas/RevivePanel/NoThanks'); return null; }
    return (await widget('Canvas/GameOverPanel/HomeButton')) ? 'over' : (await widget('Canvas/InvalidRunPanel/HomeButton')) ? 'invalid' : null;
  }, 120000, 250);
  await sleep(800);
  await shot('06-run-over');
  let shown = null;
  if (end === 'over') {
    const num = async (p) => Number((await widget(p)).text);
    shown = { score: await num('Canvas/GameOverPanel/ScoreGameOverText'), hearts: await num('Canvas/GameOverPanel/HeartsGameOverText'),
      leaves: await num('Canvas/GameOverPanel/LeafesGameOverText') };
    console.log(`     the run ended: score ${shown.score}, ${shown.hearts} hearts, ${shown.leaves} leaves`);
    // Sharing the score: this browser has no share sheet for files, so the picture is
    // downloaded and the message copied; the game counts that as shared.
    const downloads = join(tmp, 'downloads');
    mkdirSync(downloads);
    await browser.call('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await press('Canvas/GameOverPanel/SharePanel/ShareButton');
    const thanked = await waitFor('the thanks for sharing', () => widget('Canvas/GameOverPanel/SharedPanel/Thanks'), 10000).catch(() => null);
    const png = await waitFor('the downloaded picture', () => existsSync(join(downloads, 'Tumblefern.png')) && readFileSync(join(downloads, 'Tumblefern.png')), 10000).catch(() => null);
    const sent = await evaluate('Module.tfLastShare || null');
    await shot('06b-shared');
    check(!!thanked && !!png && png.subarray(1, 4).toString() === 'PNG' && !!sent && sent.text.includes(String(shown.score)),
      `the score was shared by a download and a copy (${sent && JSON.stringify(sent.text)})`);
  } else {
    console.log('     the run ended in a fall (an invalid run)');
  }
  const stats = await evaluate('[Module._tf_stat(0), Module._tf_stat(1), Module._tf_stat(2), Module.canvas.width, Module.canvas.height]');
  console.log(`     frames ${stats[0]}, a frame ${stats[1].toFixed(2)} ms on average, of it drawing ${stats[2].toFixed(2)} ms (canvas ${stats[3]} x ${stats[4]})`);
  await press(end === 'over' ? 'Canvas/GameOverPanel/HomeButton' : 'Canvas/InvalidRunPanel/HomeButton');
  await waitFor('Home', async () => (await scene()) === 'Home', 30000);
  await sleep(1500);
  await shot('07-home');
  check(true, 'the run ended and Home shows');

  // 5. The run recorded in the browser, replayed by the server's own check.
  const rec = await evaluate("FS.analyzePath('/save/BestRun.replay').exists ? btoa(String.fromCharCode.apply(null, FS.readFile('/save/BestRun.replay'))) : ''");
  if (check(!!rec, 'the browser kept the run\'s recording (BestRun.replay)')) {
    const file = join(tmp, 'browser.replay');
    writeFileSync(file, Buffer.from(rec, 'base64'));
    const replayed = execFileSync(serverExe, ['replay-check', file, '--assets', assets]).toString().trim();
    console.log(`     server replay: ${replayed}`);
    if (shown) {
      const [, score, hearts, leaves, , , valid] = replayed.split(' ').map(Number);
      check(score === shown.score && hearts === shown.hearts && leaves === shown.leaves && valid === 1,
        'the server replays the browser\'s run to the score, hearts and leaves the page showed');
      // The new best went to the server with its recording, and the server's replay proved it.
      // The new best went to the server with its recording; the server's own replay settles it.
      const db = join(srv.data, 'tumblefern.sqlite3');
      const settled = await waitFor('the server to settle the best run', () => {
        const rows = execFileSync('sqlite3', ['-readonly', db, 'SELECT status, score, hearts, leafes, reason FROM board_runs'])
          .toString().trim();
        return rows && !rows.startsWith('pending') ? rows : null;
      }, 30000, 500).catch(() => null);
      console.log(`     the server's best-run recordings: ${settled}`);
      check(settled === `accepted|${shown.score}|${shown.hearts}|${shown.leaves}|`,
        'the server accepted the best run the browser sent, by replaying its recording');
    }
  }

  // 6. The phone turns: the picture letterboxes into the tall page.
  await phone(390, 844);
  await sleep(800);
  await shot('08-portrait');
  const backing = await evaluate('[Module.canvas.width, Module.canvas.height]');
  check(backing[1] > backing[0], `the canvas follows the rotation (${backing[0]} x ${backing[1]})`);
  await phone(844, 390);
  await sleep(500);

  // 7. A purchase survives a reload. The hearts come from a native run of the bot (its saved
  // records, written into the browser's storage as a phone would restore them).
  // A run still going when the bot's time is up adds nothing, so the bot plays again (into the
  // same records, at most six times) until its records hold the hearts.
  const botDir = join(tmp, 'bot');
  const botHearts = () => {
    const lines = execFileSync(gameExe, ['--data-dir', botDir, '--print-records']).toString().split('\n');
    const progress = lines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)).find((r) => r.file === 'myda');
    return progress ? progress.fields.Hearts : 0;
  };
  for (let seed = 1; seed <= 6 && (seed === 1 || botHearts() < 300); seed++)
    execFileSync(gameExe, ['--headless', '--bot', '--minutes', '8', '--seed', String(seed), '--data-dir', botDir], { stdio: 'ignore' });
  const files = readdirSync(botDir).filter((f) => /^(myda|mychac|Tournament)(\.prev)?\.gsi$/.test(f));
  for (const f of files) {
    const b64 = readFileSync(join(botDir, f)).toString('base64');
    // With the game's frames stopped, so that no save of its own comes in between.
    await evaluate(`Browser.mainLoop.pause(); FS.writeFile('/save/${f}', Uint8Array.from(atob('${b64}'), (c) => c.charCodeAt(0))); 1`);
  }
  await evaluate("new Promise((r) => FS.syncfs(false, () => r(1)))");
  await load();
  await waitFor('Home', async () => (await scene()) === 'Home', 30000);
  const hearts0 = Number((await waitFor('hearts', () => widget('Canvas/Home/HeartsBox/HeartsHome'))).text);
  const leaves0 = Number((await widget('Canvas/Home/LeafesBox/LeafesHome')).text);
  console.log(`     restored: ${hearts0} hearts, ${leaves0} leaves`);
  if (check(hearts0 >= 250, 'the restored records give enough hearts for the small leaf pack')) {
    await press('Canvas/Home/ShopButton');
    await sleep(800);
    await press('Canvas/Shop/Leafes/LeafesS');
    await sleep(800);
    await shot('09-shop-bought');
    await press('Canvas/Shop/CloseButton');
    await sleep(500);
    await load();
    await waitFor('Home', async () => (await scene()) === 'Home', 30000);
    await sleep(1000);
    const hearts1 = Number((await waitFor('hearts', () => widget('Canvas/Home/HeartsBox/HeartsHome'))).text);
    const leaves1 = Number((await widget('Canvas/Home/LeafesBox/LeafesHome')).text);
    await shot('10-after-reload');
    check(hearts1 === hearts0 - 250 && leaves1 === leaves0 + 100,
      `the purchase survives a reload (${hearts0} -> ${hearts1} hearts, ${leaves0} -> ${leaves1} leaves)`);
  }

  // 8. A hidden tab pauses a run, as a lost focus does (the tutorial run has no pause).
  await press('Canvas/Home/PlayButton');
  await waitFor('the Game scene', async () => (await scene()) === 'Game', 30000);
  await waitFor('the pause control', () => widget('Canvas/GamePanel/PauseBtnPanel/PauseButton'), 10000);
  await sleep(1000);
  await evaluate("Object.defineProperty(document, 'visibilityState', {value: 'hidden', configurable: true}); document.dispatchEvent(new Event('visibilitychange')); 1");
  const paused = await waitFor('the pause panel', () => widget('Canvas/PausePanel/ResumeButton'), 5000).catch(() => null);
  await evaluate("Object.defineProperty(document, 'visibilityState', {value: 'visible', configurable: true}); document.dispatchEvent(new Event('visibilitychange')); 1");
  await sleep(500);
  await shot('11-hidden-tab-paused');
  check(!!paused, 'a hidden tab pauses the run (the pause panel shows)');
  const frames0 = await evaluate('Module._tf_stat(0)'), time0 = await evaluate('Module._tf_stat(3)');
  await sleep(1000);
  const frames1 = await evaluate('Module._tf_stat(0)'), time1 = await evaluate('Module._tf_stat(3)');
  check(frames1 > frames0 + 10 && time1 - time0 < 0.01,
    `the paused run stands still (${frames1 - frames0} frames, ${(time1 - time0).toFixed(3)} s of game time)`);
  await press('Canvas/PausePanel/QuitButton');
  await waitFor('Home', async () => (await scene()) === 'Home', 30000);
  await sleep(1000);

  // 9. The account forms against the same server: a registration typed into the page's
  // keyboard field, a user name, a sign-out, and a sign-in with the same account.
  const email = 'web.player@example.com', password = 'correct horse battery 7', username = 'webplayer';
  const profile = 'Canvas/Settings/Profile';
  const type = async (path, text) => {
    await press(path);
    await sleep(300);
    const focused = await evaluate("document.activeElement && document.activeElement.id");
    check(focused === 'keyboard', `a tap on ${path.split('/').slice(-2).join('/')} focuses the page's text field (the phone's keyboard opens)`);
    await call('Input.insertText', { text });
    await sleep(300);
  };
  await press('Canvas/Home/SettingsButton');
  await sleep(600);
  await press('Canvas/Settings/SettingsHome/ProfileButton');
  await sleep(600);
  await type(`${profile}/RegisterForm/Email`, email);
  await type(`${profile}/RegisterForm/Password`, password);
  await type(`${profile}/RegisterForm/ConfirmPassword`, password);
  await shot('12-register-form');
  await press(`${profile}/RegisterForm/RegisterButton`);
  await waitFor('the user-name form', () => widget(`${profile}/UsernameForm/Username`), 20000);
  await type(`${profile}/UsernameForm/Username`, username);
  await press(`${profile}/UsernameForm/ConfirmButton`);
  const registered = await waitFor('the registered profile', () => widget(`${profile}/LoggedProfile/UsernameProfile`), 20000).catch(() => null);
  check(!!registered && registered.text.includes(`@${username}`), `the registration and its user name reached the server (${registered && JSON.stringify(registered.text)})`);
  await press(`${profile}/LoggedProfile/LogoutButton`);
  await press('Canvas/Popup/LogoutConfirmation/Yes');
  await waitFor('the profile after the sign-out', async () =>
    (await widget(`${profile}/RegisterForm/LoginLink`)) || (await widget(`${profile}/LoginForm/Email`)), 20000);
  if (await widget(`${profile}/RegisterForm/LoginLink`)) {
    await press(`${profile}/RegisterForm/LoginLink`);
    await sleep(600);
  }
  await type(`${profile}/LoginForm/Email`, email);
  await type(`${profile}/LoginForm/Password`, password);
  await shot('13-sign-in-form');
  await press(`${profile}/LoginForm/LoginButton`);
  const signedIn = await waitFor('the signed-in profile', () => widget(`${profile}/LoggedProfile/EmailProfile`), 20000).catch(() => null);
  await sleep(500);
  await shot('14-signed-in');
  check(!!signedIn && signedIn.text.includes(email), `the sign-in succeeded (${signedIn && JSON.stringify(signedIn.text)})`);
  const session = await evaluate("FS.analyzePath('/save/Account.json').exists ? 1 : 0");
  check(session === 1, 'the session is kept in the save folder');
}

const timer = setTimeout(() => { console.error('page test: over 8 minutes'); cleanup().then(() => process.exit(1)); }, 8 * 60000);
async function cleanup() {
  if (browser) await browser.close().catch(() => {});
  if (server) { try { process.kill(server.pid, 'SIGTERM'); } catch {} await server.exited; }
  rmSync(tmp, { recursive: true, force: true });
}
try {
  await main();
} catch (e) {
  console.error(`FAIL ${e.message}`);
  failed++;
  if (shotOnFailure) await shotOnFailure().catch(() => {});
} finally {
  clearTimeout(timer);
  await cleanup();
}
console.log(failed ? `page test: ${failed} failed` : 'page test: all passed');
process.exit(failed ? 1 : 0);
