// The player: the frame at the current time drawn by the server into the canvas, the
// transport (play, step, scrub, keys), and the time shown on the timeline and in the
// keyframe table.
import { ApiError, fetchOk } from "./api.js";
import { $ } from "./dom.js";
import { highlightKeyframes } from "./keyframes.js";
import { player, poll, sessionPath, studio } from "./state.js";
import { placeMarker, timeAt } from "./timeline.js";

// Fits the player into the space left beside the sidebar and above the fold, in the
// output's proportions.
export function layoutPlayer() {
  if (studio.view !== "template" || !studio.session) return;
  const { width, height } = studio.session.settings;
  const box = $("player");
  const availableWidth = box.clientWidth;
  const availableHeight = Math.max(220, window.innerHeight - 230);
  let shownWidth = availableWidth;
  let shownHeight = (shownWidth * height) / width;
  if (shownHeight > availableHeight) {
    shownHeight = availableHeight;
    shownWidth = (shownHeight * width) / height;
  }
  const canvas = $("frame");
  canvas.style.width = `${Math.round(shownWidth)}px`;
  canvas.style.height = `${Math.round(shownHeight)}px`;
  box.style.height = `${Math.round(shownHeight)}px`;
}

// The pixel size frames are asked for: the shown size on this screen, never more than
// the output size, in the output's proportions.
function frameSize() {
  const { width, height } = studio.session.settings;
  const canvas = $("frame");
  const shown = parseFloat(canvas.style.width) || width;
  const scale = Math.min(1, (shown * (window.devicePixelRatio || 1)) / width);
  return { w: Math.max(16, Math.round(width * scale)), h: Math.max(9, Math.round(height * scale)) };
}

// Shows why the frame cannot be drawn, as the server says it.
function showFrameError(message) {
  $("frame-error").hidden = false;
  $("frame-error-text").textContent = message;
}

// Asks for the frame at the current time. One request at a time: while one is on its
// way, later times collapse into one request for the latest.
export async function requestFrame() {
  if (studio.view !== "template" || !studio.session || studio.session.error) return;
  if (player.inFlight) {
    player.pending = true;
    return;
  }
  player.inFlight = true;
  player.pending = false;
  const time = player.time;
  const version = studio.session.version;
  const { w, h } = frameSize();
  try {
    const response = await fetchOk(sessionPath(`/frame?t=${time}&w=${w}&h=${h}`));
    const bitmap = await createImageBitmap(await response.blob());
    const canvas = $("frame");
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    canvas.getContext("2d").drawImage(bitmap, 0, 0);
    bitmap.close();
    canvas.dataset.time = String(time);
    canvas.dataset.version = String(version);
    canvas.dataset.inputs = String(studio.session.settings.inputs);
    player.drawnVersion = version;
  } catch (error) {
    // The session ended: poll opens a new one. Anything else the server refused (a
    // template that cannot be built, media it cannot draw, no memory) is shown.
    if (error instanceof ApiError && error.status === 404) {
      poll();
    } else if (error instanceof ApiError) {
      showFrameError(error.message);
    }
  } finally {
    player.inFlight = false;
    if (player.pending) requestFrame();
  }
}

export function frameSteps() {
  return Math.max(1, studio.session ? studio.session.frameSteps : 60);
}

export function showTime() {
  const t = player.time;
  const settings = studio.session.settings;
  const steps = frameSteps();
  $("readout-time").textContent = t.toFixed(3);
  $("readout-detail").textContent =
    `${(t * settings.seconds).toFixed(2)} s of ${settings.seconds.toFixed(2)} s · frame ${Math.round(t * steps)} of ${steps}`;
  const scrubber = $("scrubber");
  if (document.activeElement !== scrubber || player.playing) scrubber.value = String(t);
  placeMarker(t);
  highlightKeyframes(t);
}

function seek(time) {
  player.time = Math.min(1, Math.max(0, time));
  showTime();
  requestFrame();
}

function step(direction) {
  stopPlaying();
  const steps = frameSteps();
  seek(Math.round(player.time * steps + direction) / steps);
}

function tick(now) {
  if (!player.playing) return;
  const settings = studio.session.settings;
  const elapsed = (now - player.lastTick) / 1000;
  player.lastTick = now;
  let time = player.time + elapsed / settings.seconds;
  if (time > 1) time = 0; // plays in a loop
  seek(time);
  requestAnimationFrame(tick);
}

function startPlaying() {
  if (player.playing || studio.session.error) return;
  if (player.time >= 1) player.time = 0;
  player.playing = true;
  player.lastTick = performance.now();
  $("play").classList.add("playing");
  $("play").setAttribute("aria-label", "Pause");
  requestAnimationFrame(tick);
}

export function stopPlaying() {
  player.playing = false;
  $("play").classList.remove("playing");
  $("play").setAttribute("aria-label", "Play");
}

window.addEventListener("resize", () => {
  layoutPlayer();
  requestFrame();
});
$("play").addEventListener("click", () => (player.playing ? stopPlaying() : startPlaying()));
$("step-back").addEventListener("click", () => step(-1));
$("step-forward").addEventListener("click", () => step(1));
$("scrubber").addEventListener("input", (event) => {
  stopPlaying();
  seek(Number(event.target.value));
});
$("timeline-wrap").addEventListener("click", (event) => {
  const time = timeAt(event);
  if (time === null) return;
  stopPlaying();
  seek(time);
});

document.addEventListener("keydown", (event) => {
  if (studio.view !== "template") return;
  const target = event.target;
  const typing = target instanceof HTMLInputElement && target.type !== "range";
  if (typing || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement) return;
  if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
    event.preventDefault();
    step(event.key === "ArrowLeft" ? -1 : 1);
  } else if (event.key === " ") {
    event.preventDefault();
    player.playing ? stopPlaying() : startPlaying();
  } else if (event.key === "Home" || event.key === "End") {
    event.preventDefault();
    stopPlaying();
    seek(event.key === "Home" ? 0 : 1);
  }
});
