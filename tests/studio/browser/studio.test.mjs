// montage-host studio end to end, in headless Chromium driven by Playwright: the gallery,
// a template page's frames against `montage-host render`, its controls, renders
// downloaded and read back with ffprobe, a project of two scenes saved and opened again,
// and a plug-in rebuilt under an open page.
//
//   node studio.test.mjs --host BUILD/bin/montage-host --plugins BUILD/plugins
//        --fixtures BUILD/tests/host/fixtures --out BUILD/tests/studio/browser
//
// Without them (`npm test` here) BUILD is $MONTAGE_BUILD, else build/default of this
// checkout.
//
// Exits 77 (skipped) when Chromium is missing; installs the npm packages of this folder
// with `npm ci` when they are not there yet.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

function argument(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  if (at > 0 && at + 1 < process.argv.length) return process.argv[at + 1];
  if (fallback !== undefined) return fallback;
  console.error(`studio.test.mjs: missing --${name}`);
  process.exit(2);
}

const build = process.env.MONTAGE_BUILD || path.resolve(here, "../../../build/default");
const host = argument("host", path.join(build, "bin", "montage-host"));
const pluginFolder = argument("plugins", path.join(build, "plugins"));
const fixtures = argument("fixtures", path.join(build, "tests", "host", "fixtures"));
const out = argument("out", path.join(build, "tests", "studio", "browser"));
const ffmpeg = argument("ffmpeg", "ffmpeg");
const ffprobe = argument("ffprobe", "ffprobe");
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";

if (!fs.existsSync(chromiumPath)) {
  console.log(`SKIPPED: no Chromium at ${chromiumPath}; scripts/install-deps installs it (Debian package chromium)`);
  process.exit(77);
}
if (!fs.existsSync(path.join(here, "node_modules", "playwright-core"))) {
  const install = spawnSync("npm", ["ci", "--no-audit", "--no-fund"], { cwd: here, stdio: "inherit" });
  if (install.status !== 0) {
    console.error("studio.test.mjs: npm ci failed");
    process.exit(1);
  }
}
const { chromium } = await import("playwright-core");
const { test, before, after } = await import("node:test");
const assert = (await import("node:assert/strict")).default;

fs.mkdirSync(out, { recursive: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "montage-studio-browser-"));
const shots = path.join(out, "screenshots");
fs.mkdirSync(shots, { recursive: true });

// ---- Helpers ----------------------------------------------------------------------------

function run(program, args) {
  const result = spawnSync(program, args, { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`${program} ${args.join(" ")} failed:\n${result.stderr}`);
  return result.stdout;
}

// montage-host studio on a free port, with its own temporary folder.
async function startStudio(pluginPath) {
  const temporary = fs.mkdtempSync(path.join(scratch, "tmp-"));
  const child = spawn(host, ["--timeout", "3", "--plugin-path", pluginPath, "studio", "--port", "0"], {
    env: { ...process.env, TMPDIR: temporary, XDG_CACHE_HOME: path.join(out, "cache") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stderr.on("data", (data) => process.stderr.write(data));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the studio printed no address:\n${output}`)), 60000);
    child.stdout.on("data", (data) => {
      output += data;
      const match = output.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (match) {
        clearTimeout(timer);
        resolve(match[0]);
      }
    });
    child.on("exit", (code) => reject(new Error(`the studio ended with ${code}:\n${output}`)));
  });
  return {
    url,
    temporary,
    // Ctrl-C: it must end with status 0 and leave nothing in its temporary folder.
    async stop() {
      const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
      child.kill("SIGINT");
      const code = await ended;
      assert.equal(code, 0, "montage-host studio ends with status 0 on Ctrl-C");
      assert.deepEqual(fs.readdirSync(temporary), [], "the studio leaves no files behind");
    },
  };
}

async function openBrowser(width, height) {
  const profile = fs.mkdtempSync(path.join(scratch, "profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width, height },
    acceptDownloads: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy|Uncaught/.test(message.text())) {
      problems.push(message.text());
    }
  });
  return { context, page, problems };
}

// A screenshot of the top of the page (or of where it is scrolled to), for people to look at.
async function shot(page, name, { top = true } = {}) {
  if (top) await page.evaluate(() => window.scrollTo(0, 0));
  await page.evaluate(() => document.querySelectorAll(".toast").forEach((toast) => toast.remove()));
  await page.screenshot({ path: path.join(shots, `${name}.png`) });
}

async function sessionState(page) {
  return page.evaluate(async () => {
    const id = sessionStorage.getItem("montage-studio-session");
    return (await fetch(`/api/sessions/${id}`)).json();
  });
}

// Seeks with the scrubber and waits until the canvas shows the frame of that time and
// of the session's current version.
async function seek(page, time) {
  await page.locator("#scrubber").evaluate((scrubber, t) => {
    scrubber.value = String(t);
    scrubber.dispatchEvent(new Event("input", { bubbles: true }));
  }, time);
  const { version } = await sessionState(page);
  await page.waitForFunction(
    ([t, v]) => {
      const canvas = document.getElementById("frame");
      return canvas.dataset.time === String(t) && Number(canvas.dataset.version) >= v;
    },
    [time, version],
  );
}

// The canvas's pixels at `points`, and a digest of all of them.
function canvasPixels(page, points) {
  return page.evaluate((wanted) => {
    const canvas = document.getElementById("frame");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let digest = 0;
    for (let i = 0; i < data.length; i += 97) digest = (digest * 31 + data[i]) >>> 0;
    const at = (x, y) => Array.from(data.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 3));
    return { width: canvas.width, height: canvas.height, digest, pixels: wanted.map(({ x, y }) => at(x, y)) };
  }, points);
}

// Places in a PNG where its colour is the same all around (so that JPEG's blocks and
// edges do not matter), spread over the picture, with their colour; decoded by the
// browser.
function uniformPlaces(page, file) {
  const data = `data:image/png;base64,${fs.readFileSync(file).toString("base64")}`;
  return page.evaluate(async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const { data, width, height } = context.getImageData(0, 0, image.width, image.height);
    const pixel = (x, y) => [0, 1, 2].map((c) => data[(y * width + x) * 4 + c]);
    const places = [];
    for (let y = 12; y < height - 12; y += 23) {
      for (let x = 12; x < width - 12; x += 29) {
        const centre = pixel(x, y);
        let uniform = true;
        for (let dy = -6; dy <= 6 && uniform; dy += 2) {
          for (let dx = -6; dx <= 6 && uniform; dx += 2) {
            uniform = pixel(x + dx, y + dy).every((v, c) => Math.abs(v - centre[c]) <= 2);
          }
        }
        if (uniform) places.push({ x, y, rgb: centre });
      }
    }
    return { width, height, places };
  }, data);
}

function solidPicture(name, colour) {
  const file = path.join(scratch, name);
  run(ffmpeg, ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `color=${colour}:s=320x240`, "-frames:v", "1", file]);
  return file;
}

// Puts `from` at `to` as a linker or a copy does: a new file renamed into place.
function replaceFile(from, to) {
  const next = path.join(path.dirname(to), ".next.so");
  fs.copyFileSync(from, next);
  fs.renameSync(next, to);
}

// ---- The studio of the build's plug-ins and the hostile fixtures ----------------------------

const builtTemplates = fs
  .readdirSync(pluginFolder)
  .filter((name) => name.endsWith(".so"))
  .map((name) => name.slice(0, -3))
  .sort();
let studio;
let browser;

before(async () => {
  studio = await startStudio(`${pluginFolder}:${path.join(fixtures, "scan")}`);
  browser = await openBrowser(1280, 800);
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: studio.url.slice(0, -1) });
});

after(async () => {
  await browser?.context.close();
  await studio?.stop();
  assert.deepEqual(browser?.problems ?? [], [], "the page ran without script errors or refused content");
});

test("the gallery lists every built template once and the broken plug-ins with their reasons", async () => {
  const { page } = browser;
  await page.goto(studio.url);
  await page.waitForSelector(".card-preview.ready");
  const names = await page.locator(".card .card-title strong").allTextContents();
  assert.deepEqual([...names].sort(), builtTemplates, "one card per built template, none twice");
  const broken = await page.locator("#broken-list li").evaluateAll((items) =>
    items.map((item) => ({ library: item.querySelector(".lib").textContent, reason: item.querySelector(".reason").textContent })),
  );
  const nullFromCreate = broken.find((entry) => entry.library === "NullFromCreate.so");
  assert.ok(nullFromCreate, `NullFromCreate.so is among the broken: ${JSON.stringify(broken)}`);
  assert.match(nullFromCreate.reason, /CreateEffect returned no effect/);
  for (const library of ["CrashInCreate.so", "HangInCreate.so", "ExitInCreate.so", "ThrowFromCreate.so"]) {
    assert.ok(broken.some((entry) => entry.library === library), `${library} is listed as broken`);
  }
  // The previews move: the strip's position changes.
  const first = await page.locator(".card-preview.ready").first().evaluate((node) => node.style.backgroundPosition);
  await page.waitForTimeout(300);
  const later = await page.locator(".card-preview.ready").first().evaluate((node) => node.style.backgroundPosition);
  assert.notEqual(first, later, "the gallery's previews are animated");
  await page.waitForFunction(() => document.querySelectorAll(".card-preview.ready").length >= 12);
  await shot(page, "gallery-1280x800");
  await page.setViewportSize({ width: 1440, height: 900 });
  await shot(page, "gallery-1440x900");
  await page.locator("#broken").scrollIntoViewIfNeeded();
  await shot(page, "gallery-broken-1440x900", { top: false });
  await page.setViewportSize({ width: 1280, height: 800 });
});

test("a template page shows the frame `montage-host render` writes for that time", async () => {
  const { page } = browser;
  await page.goto(studio.url);
  await page.locator(".card", { hasText: "Brisolen" }).first().click();
  await page.waitForSelector("#t-name:text('Brisolen')");
  await page.selectOption("#size", "640x360");
  await page.locator("#inputs-number").fill("4");
  await page.locator("#inputs-number").dispatchEvent("change");
  await page.waitForFunction(() => document.getElementById("frame").dataset.inputs === "4");

  const pictures = [
    solidPicture("red.png", "0xE6194B"),
    solidPicture("green.png", "0x3CB44B"),
    solidPicture("blue.png", "0x0082C8"),
    solidPicture("yellow.png", "0xFFE119"),
  ];
  await page.setInputFiles("#file-picker", pictures);
  await page.waitForFunction(() => document.querySelectorAll("#media-list li").length === 4);

  const reference = path.join(scratch, "reference");
  run(host, ["--plugin-path", pluginFolder, "render", "Brisolen", "--inputs", "4", "--images", ...pictures,
    "--size", "640x360", "--fps", "10", "--seconds", "2", "--out", reference]);
  for (const frame of [7, 13]) {
    const time = frame / 20;
    await seek(page, time);
    const expected = await uniformPlaces(page, path.join(reference, `frame-${String(frame).padStart(4, "0")}.png`));
    const seen = await canvasPixels(page, expected.places);
    assert.equal(seen.width, 640);
    assert.equal(seen.height, 360);
    const colours = new Set(expected.places.map((place) => place.rgb.join(",")));
    assert.ok(expected.places.length >= 20 && colours.size >= 3, `enough places to compare: ${[...colours]}`);
    expected.places.forEach((place, i) => {
      const difference = Math.max(...place.rgb.map((v, c) => Math.abs(v - seen.pixels[i][c])));
      assert.ok(difference <= 12, `t=${time} (${place.x}, ${place.y}): ${seen.pixels[i]} instead of ${place.rgb}`);
    });
  }
  await shot(page, "template-solid-1280x800");
});

test("the input count changes the frame, play advances time, the timeline marks it", async () => {
  const { page } = browser;
  await seek(page, 0.5);
  const before4 = await canvasPixels(page, []);
  await page.locator("#inputs-number").fill("9");
  await page.locator("#inputs-number").dispatchEvent("change");
  await page.waitForFunction(() => document.getElementById("frame").dataset.inputs === "9");
  await seek(page, 0.5);
  const after9 = await canvasPixels(page, []);
  assert.notEqual(after9.digest, before4.digest, "9 inputs draw another frame than 4");
  const state = await sessionState(page);
  assert.equal(state.settings.inputs, 9);
  const rows = await page.locator("#kf-body tr").count();
  assert.equal(rows, Math.min(300, state.keyFrameCount), "one table row per keyframe");

  // Dragging the first picture after the second swaps them: the frame changes with them.
  const order = (await sessionState(page)).media.map((item) => item.name);
  await page.locator("#media-list li").nth(0).dragTo(page.locator("#media-list li").nth(1), {
    targetPosition: { x: 60, y: 20 },
  });
  await page.waitForFunction(
    (first) => document.querySelector("#media-list li img").alt !== first, order[0]);
  const swapped = (await sessionState(page)).media.map((item) => item.name);
  assert.deepEqual(swapped, [order[1], order[0], ...order.slice(2)]);
  await seek(page, 0.5);
  assert.notEqual((await canvasPixels(page, [])).digest, after9.digest, "reordered pictures draw another frame");

  // The keyframes copy as the core exports them.
  await page.click("#copy-json");
  await page.waitForSelector(".toast:text('Copied')");
  const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
  assert.equal(copied.inputCount, 9);
  assert.equal(copied.template, "Brisolen");

  // Play, then pause: time has moved on and the frame with it.
  await seek(page, 0.1);
  await page.click("#play");
  await page.waitForTimeout(700);
  await page.click("#play");
  const time = Number(await page.locator("#scrubber").inputValue());
  assert.ok(time > 0.2, `playing for 0.7 s of a 2 s effect moved time from 0.1 to ${time}`);
  await page.waitForFunction(() => Number(document.getElementById("frame").dataset.time) > 0.15);

  // The marker stands at the time on the chart's time axis.
  await seek(page, 0.35);
  const { timeline } = await sessionState(page);
  const box = await page.locator("#timeline").boundingBox();
  const marker = await page.locator("#timeline-marker").boundingBox();
  const expectedX = box.x + ((timeline.laneLeft + 0.35 * (timeline.laneRight - timeline.laneLeft)) / timeline.width) * box.width;
  assert.ok(Math.abs(marker.x + marker.width / 2 - expectedX) < 1.5, `marker at ${marker.x}, expected ${expectedX}`);
  // Arrow keys step one frame of the effect (fps × seconds frames).
  await page.locator("body").press("ArrowRight");
  const next = (Math.round(0.35 * state.frameSteps) + 1) / state.frameSteps;
  await page.waitForFunction((t) => document.getElementById("frame").dataset.time === String(t), next);
});

// Pictures and a clip with something to look at, for the screenshots of a working page.
function showcaseMedia() {
  const files = [1, 2, 3, 4, 5].map((seed) => {
    const file = path.join(scratch, `gradient-${seed}.png`);
    run(ffmpeg, ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `gradients=s=800x600:seed=${seed}:n=4`,
      "-frames:v", "1", file]);
    return file;
  });
  const fractal = path.join(scratch, "fractal.jpg");
  run(ffmpeg, ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=s=800x600", "-frames:v", "1", fractal]);
  const clip = path.join(scratch, "test-card.mp4");
  run(ffmpeg, ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=4",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", clip]);
  return [...files.slice(0, 3), clip, ...files.slice(3), fractal];
}

test("a render downloads as a video of the asked size, frame rate and running time", async () => {
  const { page } = browser;
  await page.click("#media-clear");
  await page.waitForFunction(() => document.querySelectorAll("#media-list li").length === 0);
  await page.setInputFiles("#file-picker", showcaseMedia());
  await page.waitForFunction(() => document.querySelectorAll("#media-list li").length === 7);
  await page.locator("#inputs-number").fill("16");
  await page.locator("#inputs-number").dispatchEvent("change");
  await page.waitForFunction(() => document.getElementById("frame").dataset.inputs === "16");
  await page.selectOption("#size", "960x540");
  await page.waitForFunction(() => document.getElementById("render-summary").textContent.startsWith("960 × 540"));
  await seek(page, 0.42);
  await shot(page, "template-1280x800");
  await page.setViewportSize({ width: 1440, height: 900 });
  await seek(page, 0.58);
  await shot(page, "template-1440x900");
  await page.setViewportSize({ width: 1280, height: 800 });

  await page.selectOption("#fps", "12");
  await page.waitForFunction(() => document.getElementById("render-summary").textContent.includes("12 fps"));

  // A long one is cancelled half-way.
  await page.locator("#seconds").fill("60");
  await page.locator("#seconds").dispatchEvent("change");
  await page.waitForFunction(() => document.getElementById("render-summary").textContent.includes("60 s"));
  await page.click("#format button[data-value='mp4']");
  await page.click("#render");
  await page.waitForFunction(() => {
    const job = document.querySelector("#jobs li.running .job-state");
    return job && parseInt(job.textContent, 10) >= 15;
  });
  await shot(page, "render-running-1280x800");
  await page.click("#jobs li.running button:text('Cancel')");
  await page.waitForSelector("#jobs li.cancelled");

  await page.locator("#seconds").fill("2");
  await page.locator("#seconds").dispatchEvent("change");
  await page.waitForFunction(() => document.getElementById("render-summary").textContent.includes("2 s"));
  await page.click("#render");
  const link = page.locator("#jobs li.done a", { hasText: "Download MP4" }).first();
  await link.waitFor({ timeout: 60000 });
  await shot(page, "render-done-1280x800");
  const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
  const file = path.join(out, download.suggestedFilename());
  await download.saveAs(file);
  assert.equal(path.basename(file), "Brisolen-960x540.mp4");
  const probe = JSON.parse(run(ffprobe, ["-v", "error", "-show_streams", "-show_format", "-of", "json", file]));
  const video = probe.streams.find((stream) => stream.codec_type === "video");
  assert.equal(video.width, 960);
  assert.equal(video.height, 540);
  assert.equal(video.r_frame_rate, "12/1");
  assert.ok(Math.abs(Number(probe.format.duration) - 2) < 0.05, `duration ${probe.format.duration}`);
});

// ---- What the page is told by the server ----------------------------------------------------

test("the page's limits and placeholder colours are the ones the server sends", async () => {
  const { context, page, problems } = await openBrowser(1280, 800);
  try {
    // First as the server sends them: the controls allow what the server allows, and
    // each input's swatch has the colour the server gives for it.
    await page.goto(studio.url);
    await page.locator(".card", { hasText: "Brisolen" }).first().click();
    await page.waitForSelector("#t-name:text('Brisolen')");
    await page.waitForSelector("#kf-body tr.first .swatch");
    const { limits, id } = await sessionState(page);
    const colours = await page.evaluate(async (session) => (await fetch(`/api/sessions/${session}/colours.json`)).json(), id);
    const controls = () =>
      page.evaluate(() => ({
        seconds: [document.getElementById("seconds").min, document.getElementById("seconds").max],
        inputs: [document.getElementById("inputs-number").min, document.getElementById("inputs-number").max],
        disabledFps: [...document.getElementById("fps").options].filter((o) => o.disabled).map((o) => o.value),
        disabledSizes: [...document.getElementById("size").options].filter((o) => o.disabled).map((o) => o.value),
        swatches: [...document.querySelectorAll("#kf-body tr.first")].map((row) => [
          Number(row.dataset.input),
          getComputedStyle(row.querySelector(".swatch")).backgroundColor,
        ]),
      }));
    const rgb = (hex) => `rgb(${[1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)).join(", ")})`;
    let shown = await controls();
    assert.deepEqual(shown.seconds, [String(limits.minSeconds), String(limits.maxSeconds)]);
    assert.deepEqual(shown.inputs, [String(limits.minInputs), String(limits.maxInputs)]);
    assert.deepEqual(shown.disabledFps, []);
    assert.ok(shown.swatches.length > 1, "the table shows swatches");
    for (const [input, colour] of shown.swatches) assert.equal(colour, rgb(colours.colours[input]), `input ${input}`);

    // Then with other limits and colours put in the server's answers: the page follows
    // them, so it holds no copy of its own.
    await page.route(/\/api\/sessions(\/[0-9a-f]{32}(\/settings|\/colours\.json)?)?$/, async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      if (body.limits) Object.assign(body.limits, { maxSeconds: 1234, minSeconds: 0.5, maxInputs: 77, maxFps: 30, maxOutputSide: 1280 });
      if (body.colours) body.colours = body.colours.map(() => "#ff00ff");
      await route.fulfill({ response, json: body });
    });
    await page.reload();
    await page.waitForSelector("#t-name:text('Brisolen')");
    await page.waitForFunction(() => document.getElementById("seconds").max === "1234");
    await page.waitForSelector("#kf-body tr.first .swatch");
    shown = await controls();
    assert.deepEqual(shown.seconds, ["0.5", "1234"]);
    assert.deepEqual(shown.inputs, [String(limits.minInputs), "77"]);
    assert.deepEqual(shown.disabledFps, ["50", "60"]);
    assert.deepEqual(shown.disabledSizes, ["1920x1080", "1080x1920"]);
    for (const [input, colour] of shown.swatches) assert.equal(colour, "rgb(255, 0, 255)", `input ${input}`);
    assert.deepEqual(problems, [], "the page ran without script errors or refused content");
  } finally {
    await context.close();
  }
});

// ---- A plug-in rebuilt under an open page ----------------------------------------------------

// The project view's frame once it has loaded, as the browser decodes it: its size and
// every pixel.
async function projectFrame(page, frame) {
  await page.locator("#p-scrubber").evaluate((scrubber, k) => {
    scrubber.value = String(k);
    scrubber.dispatchEvent(new Event("input", { bubbles: true }));
  }, frame);
  await page.waitForFunction((k) => {
    const image = document.getElementById("p-frame");
    return image.dataset.loaded === String(k) && image.complete && image.naturalWidth > 0;
  }, frame);
  return page.evaluate(() => {
    const image = document.getElementById("p-frame");
    const canvas = new OffscreenCanvas(image.naturalWidth, image.naturalHeight);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    return { width: canvas.width, height: canvas.height, pixels: Array.from(data) };
  });
}

// Opens the project view of `page` and uploads a red and a blue picture, named after
// `prefix`, waiting until the session has them.
async function openProjectWithPictures(page, prefix) {
  await page.goto(`${studio.url}#/p`);
  await page.waitForSelector("#p-empty:not([hidden])");
  await page.setInputFiles("#p-media-picker", [
    solidPicture(`${prefix}-red.png`, "0xE6194B"),
    solidPicture(`${prefix}-blue.png`, "0x0082C8"),
  ]);
  await page.waitForFunction(async () => {
    const id = sessionStorage.getItem("montage-studio-session");
    return (await (await fetch(`/api/sessions/${id}`)).json()).media.length === 2;
  });
}

test("a project of two scenes saved as a zip opens in a fresh page with the same frames", async () => {
  const first = await openBrowser(1280, 800);
  const second = await openBrowser(1280, 800);
  try {
    const { page } = first;
    await openProjectWithPictures(page, "p");
    await page.click("#p-add-title");
    await page.waitForFunction(() => document.querySelectorAll(".p-block").length === 1);
    await page.click("#p-add-scene");
    await page.waitForFunction(() => document.querySelectorAll(".p-block").length === 2);
    await page.selectOption(".scene-template", "Brisolen");
    await page.waitForFunction(() => document.querySelector(".p-block.template")?.textContent.includes("Brisolen"));
    await page.waitForFunction(() => document.querySelector(".scene-template")?.value === "Brisolen");
    // A save that lands while the title is being typed keeps the typing, and leaving the
    // field sends it.
    await page.locator(".scene-title").fill("Summer");
    await page.evaluate(() => {
      document.querySelector(".scene-title").dataset.typedInto = "yes";
      document.querySelectorAll(".scene-seconds")[1].dispatchEvent(new Event("change"));
    });
    await page.waitForSelector(".scene-title:not([data-typed-into])");
    assert.equal(await page.locator(".scene-title").inputValue(), "Summer");
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains("scene-title")), "the title keeps the focus");
    await page.locator(".scene-title").blur();
    await page.waitForFunction(() => document.querySelector(".p-block.title")?.textContent.includes("Summer"));
    await page.selectOption(".scene-transition", "crossfade");
    const serverProject = () =>
      page.evaluate(async () => {
        const id = sessionStorage.getItem("montage-studio-session");
        return JSON.parse(await (await fetch(`/api/sessions/${id}/project`)).text());
      });
    let project = await serverProject();
    for (let tries = 0; project.scenes[1]?.transition?.kind !== "crossfade" && tries < 100; tries++) {
      await page.waitForTimeout(100);
      project = await serverProject();
    }
    assert.equal(project.scenes.length, 2);
    assert.equal(project.scenes[0].title, "Summer");
    assert.deepEqual(project.scenes[1].media, ["p-red.png", "p-blue.png"]);
    assert.equal(project.scenes[1].transition.kind, "crossfade");

    // The title, the crossfade, the template scene.
    const frames = [10, 52, 100];
    const before = [];
    for (const frame of frames) before.push(await projectFrame(page, frame));
    assert.notDeepEqual(before[0].pixels, before[2].pixels, "the scenes differ");
    await shot(page, "project-1280x800");

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#p-save-zip")]);
    const zip = path.join(scratch, "project.zip");
    await download.saveAs(zip);

    const fresh = second.page;
    await fresh.goto(`${studio.url}#/p`);
    await fresh.waitForSelector("#p-empty:not([hidden])");
    await fresh.setInputFiles("#p-open-picker", zip);
    await fresh.waitForFunction(() => document.querySelectorAll(".p-block").length === 2);
    for (const [k, frame] of frames.entries()) {
      const after = await projectFrame(fresh, frame);
      assert.equal(after.width, before[k].width);
      assert.equal(after.height, before[k].height);
      assert.ok(after.pixels.every((v, i) => v === before[k].pixels[i]), `frame ${frame} is the same after opening`);
    }
    assert.notEqual(
      await fresh.evaluate(() => sessionStorage.getItem("montage-studio-session")),
      await page.evaluate(() => sessionStorage.getItem("montage-studio-session")),
      "the zip opened in another session",
    );
  } finally {
    await first.context.close();
    await second.context.close();
    assert.deepEqual([...first.problems, ...second.problems], []);
  }
});

test("a project cut to its song shows the beats and plays the song in step with the frames", async () => {
  const { context, page } = await openBrowser(1280, 800);
  try {
    await openProjectWithPictures(page, "b");
    await page.click("#p-add-scene");
    await page.waitForFunction(() => document.querySelectorAll(".p-block").length === 1);
    // Clicks at 120 beats a minute, as the song.
    const song = path.join(scratch, "clicks.wav");
    run(ffmpeg, ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
      "aevalsrc='lt(mod(t,0.5),0.01)*sin(2*PI*1000*t)':s=44100:d=20", song]);
    await page.setInputFiles("#p-song-picker", song);
    await page.waitForFunction(() => !document.getElementById("p-waveform").hidden);
    assert.equal(await page.locator(".p-beat").count(), 0, "no beats before the project is cut to them");
    await page.check("#p-sync");
    await page.waitForFunction(() => document.querySelectorAll(".p-beat").length > 0);
    assert.ok((await page.locator(".p-beat.bar").count()) > 0, "bars are marked");
    assert.ok((await page.locator(".p-moment").count()) > 0, "moments on beats are marked");
    await shot(page, "project-beats-1280x800");

    // Played, the frame follows the song's clock: the video's time keeps up with the
    // clock on the wall (a player stepping frames on its own shows at most 12 a second).
    const started = Date.now();
    await page.click("#p-play");
    await page.waitForFunction(() => Number(document.getElementById("p-scrubber").value) >= 45, null, { timeout: 10000 });
    const elapsed = (Date.now() - started) / 1000;
    await page.click("#p-play");
    const fps = await page.evaluate(async () => {
      const id = sessionStorage.getItem("montage-studio-session");
      return (await (await fetch(`/api/sessions/${id}/project/plan`)).json()).fps;
    });
    assert.ok(45 / fps / elapsed > 0.6, `45 frames of the video took ${elapsed.toFixed(2)} s`);
  } finally {
    await context.close();
  }
});

test("a plug-in rebuilt on disk reaches the open page, and a broken one shows its reason", async () => {
  const live = fs.mkdtempSync(path.join(scratch, "live-"));
  const library = path.join(live, "Live.so");
  fs.copyFileSync(path.join(pluginFolder, "Brisolen.so"), library);
  const liveStudio = await startStudio(live);
  const { context, page } = await openBrowser(1280, 800);
  try {
    await page.goto(liveStudio.url);
    await page.locator(".card").first().click();
    await page.waitForSelector("#t-name:text('Brisolen')");
    await seek(page, 0.5);
    const before = await canvasPixels(page, []);
    const keyframes = await page.locator("#kf-body").textContent();

    replaceFile(path.join(pluginFolder, "Darvello.so"), library);
    await page.waitForSelector("#t-name:text('Darvello')", { timeout: 20000 });
    await page.waitForFunction((old) => document.getElementById("kf-body").textContent !== old, keyframes);
    await seek(page, 0.5);
    assert.notEqual((await canvasPixels(page, [])).digest, before.digest, "the new library's frame is shown");

    replaceFile(path.join(fixtures, "scan", "NullFromCreate.so"), library);
    await page.waitForSelector("#frame-error:not([hidden])", { timeout: 20000 });
    assert.match(await page.locator("#frame-error-text").textContent(), /CreateEffect returned no effect/);
    await shot(page, "live-broken-1280x800");

    replaceFile(path.join(pluginFolder, "Brisolen.so"), library);
    await page.waitForSelector("#frame-error", { state: "hidden", timeout: 20000 });
    await page.waitForSelector("#t-name:text('Brisolen')");
  } finally {
    await context.close();
    await liveStudio.stop();
  }
});

after(() => fs.rmSync(scratch, { recursive: true, force: true }));
