// Opens a recording's share page in the system's Chromium (headless) and reads what its player
// knows once the movie's metadata has loaded: the total length it shows and the picture's size.
// Saves a screenshot of the page for a person to look at. Prints one JSON line.
// Usage: node share-page.mjs <share link> <screenshot PNG> [chromium]
import puppeteer from "puppeteer-core";

const [link, screenshot, browserPath = "/usr/bin/chromium"] = process.argv.slice(2);
if (!link || !screenshot) {
  console.error("usage: node share-page.mjs <share link> <screenshot PNG> [chromium]");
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
  await page.screenshot({ path: screenshot });
} catch (error) {
  problems.push(String(error && error.stack ? error.stack : error));
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
process.exit(problems.length ? 1 : 0);
