// node browser_replay.mjs PAGE_URL: opens the replay page (replay.html) in headless Chromium
// and prints the end the game's own code reached there, as the server's replay check does.
import { openBrowser, openPage } from './cdp.mjs';

const browser = await openBrowser();
const timer = setTimeout(() => { console.error('browser replay: no end within 120 s'); browser.close().then(() => process.exit(1)); }, 120000);
try {
  const page = await openPage(browser, process.argv[2]);
  let text = 'waiting';
  while (text === 'waiting' || text === null) {
    await new Promise((r) => setTimeout(r, 100));
    text = await page.evaluate("document.getElementById('end') ? document.getElementById('end').textContent : null");
  }
  console.log(text);
} finally {
  clearTimeout(timer);
  await browser.close();
}
