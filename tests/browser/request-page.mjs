// Opens a request link in the system's Chromium (headless, with its fake capture devices and the
// screen share accepted), takes a screenshot and a short recording in the page, looks at each preview
// and sends it. Prints one JSON line: what was sent, under which names, and what the page said.
// Usage: node request-page.mjs <request link> <sender's name> [chromium] [microphone WAV] [recording ms]
// The microphone WAV, when given, is what the fake microphone says (over and over); the recording
// lasts the given milliseconds (2500 by default).
import puppeteer from "puppeteer-core";

const [link, sender, browserPath = "/usr/bin/chromium", microphone = "", recordingMs = "2500"] =
  process.argv.slice(2);
if (!link || !sender) {
  console.error("usage: node request-page.mjs <request link> <sender's name> [chromium] [microphone WAV] [recording ms]");
  process.exit(2);
}

const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  args: [
    "--no-sandbox",  // the tests run as root in CI
    "--use-fake-ui-for-media-stream",
    "--use-fake-device-for-media-stream",
    "--auto-accept-this-tab-capture",
    "--auto-select-tab-capture-source-by-title=Send a screenshot or a recording",
    "--auto-select-desktop-capture-source=Entire screen",
    "--enable-usermedia-screen-capturing",
    "--allow-http-screen-capture",
    "--unsafely-treat-insecure-origin-as-secure=" + new URL(link).origin,
    ...(microphone ? ["--use-file-for-fake-audio-capture=" + microphone] : []),
  ],
});

const problems = [];
const result = { sent: [], problems };
try {
  const page = await browser.newPage();
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push("console: " + message.text());
  });
  await page.goto(link, { waitUntil: "load" });
  // Anything the page's policy refuses is a fault of the page.
  await page.evaluate(() => {
    window.__refused = [];
    document.addEventListener("securitypolicyviolation", (event) =>
      window.__refused.push(event.violatedDirective + " " + event.blockedURI));
    // The highest progress the page showed while sending.
    window.__progress = 0;
    const value = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, "value");
    Object.defineProperty(HTMLProgressElement.prototype, "value", {
      configurable: true,
      get() { return value.get.call(this); },
      set(v) { value.set.call(this, v); window.__progress = Math.max(window.__progress, Number(v)); },
    });
  });
  await page.type("#sender", sender);

  const sendPreviewed = async (what) => {
    const media = what === "screenshot" ? "#preview img" : "#preview video";
    await page.waitForSelector(media, { visible: true, timeout: 30000 });
    const shown = await page.$eval("#preview", (preview) => {
      const element = preview.querySelector("img, video");
      return {
        name: preview.querySelector("p").textContent,
        width: element.tagName === "IMG" ? element.naturalWidth : element.videoWidth,
        sendVisible: !document.getElementById("send").hidden,
      };
    });
    await page.evaluate(() => { window.__progress = 0; });
    await page.click("#send");
    await page.waitForFunction(
      () => !document.getElementById("send").disabled && document.getElementById("status").textContent !== "Sending…",
      { timeout: 60000 });
    const status = await page.$eval("#status", (element) => element.textContent);
    const progress = await page.evaluate(() => window.__progress);
    result.sent.push({ what, name: shown.name, width: shown.width, previewed: shown.sendVisible, status, progress });
  };

  await page.click("#shot");
  await sendPreviewed("screenshot");

  // How long the recording ran, bounded from both sides: at least from the moment the page shows
  // it recording to the click that stops it, at most from the click that starts it to its preview.
  const clicked = Date.now();
  await page.click("#record");
  await page.waitForSelector("#stop", { visible: true, timeout: 30000 });
  const running = Date.now();
  result.recordingStatus = await page.$eval("#status", (element) => element.textContent);
  await new Promise((resolve) => setTimeout(resolve, Number(recordingMs)));  // the recording's length
  const stopping = Date.now();
  await page.click("#stop");
  await page.waitForSelector("#preview video", { visible: true, timeout: 30000 });
  result.recorded = { atLeastMs: stopping - running, atMostMs: Date.now() - clicked };
  await sendPreviewed("recording");

  result.refused = await page.evaluate(() => window.__refused);
} catch (error) {
  problems.push(String(error && error.stack ? error.stack : error));
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
process.exit(problems.length ? 1 : 0);
