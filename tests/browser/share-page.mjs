// Opens a recording's share page in the system's Chromium (headless) and reads what its player
// knows once the movie's metadata has loaded: the total length it shows and the picture's size; and
// the text a visitor reads: the page's title, its heading, the description and the transcript's lines,
// and whether the transcript sits under the player.
// Saves a screenshot of the page for a person to look at, in the colour scheme asked ("light" or
// "dark"; the system's when none is). Prints one JSON line.
// Usage: node share-page.mjs <share link> <screenshot PNG> [chromium] [light|dark]
import puppeteer from "puppeteer-core";

const [link, screenshot, browserPath = "/usr/bin/chromium", scheme] = process.argv.slice(2);
if (!link || !screenshot) {
  console.error("usage: node share-page.mjs <share link> <screenshot PNG> [chromium] [light|dark]");
  process.exit(2);
}

const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  args: ["--no-sandbox"],  // the tests run as root in CI
  defaultViewport: { width: 900, height: 700 },
});

const problems = [];
const result = { problems };
try {
  const page = await browser.newPage();
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  if (scheme)
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
  await page.goto(link, { waitUntil: "load" });
  await page.waitForSelector("video", { timeout: 30000 });
  const shown = await page.$eval("video", (video) => new Promise((resolve) => {
    const report = () => resolve({
      duration: Number.isFinite(video.duration) ? video.duration : String(video.duration),
      width: video.videoWidth,
      height: video.videoHeight,
      error: video.error ? video.error.code : 0,
    });
    if (video.readyState >= 1) report();
    else {
      video.addEventListener("loadedmetadata", report, { once: true });
      video.addEventListener("error", report, { once: true });
    }
  }));
  Object.assign(result, shown);
  // What is rendered, as a visitor reads it: innerText leaves out what the page hides.
  Object.assign(result, await page.evaluate(() => {
    const text = (selector) => {
      const element = document.querySelector(selector);
      return element ? element.innerText : null;
    };
    const video = document.querySelector("video");
    const transcript = document.querySelector(".transcript");
    return {
      title: document.title,
      heading: text("h1"),
      description: text("main > p"),
      transcriptHeading: text(".transcript h2"),
      transcript: [...document.querySelectorAll(".transcript li")].map((line) => ({
        time: line.querySelector("time") ? line.querySelector("time").innerText : null,
        text: line.querySelector("span") ? line.querySelector("span").innerText : null,
      })),
      transcriptBelowVideo: Boolean(video && transcript &&
        transcript.getBoundingClientRect().top >= video.getBoundingClientRect().bottom),
    };
  }));
  await page.screenshot({ path: screenshot, fullPage: true });
} catch (error) {
  problems.push(String(error && error.stack ? error.stack : error));
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
process.exit(problems.length ? 1 : 0);
