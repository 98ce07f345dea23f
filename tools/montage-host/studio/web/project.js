// The project view (#/p): a whole video of several scenes over the page's uploads. The
// scene list beside the player (add, remove, drag to reorder, each scene's template,
// media, length and title), the scrubber and the timeline over the whole video with
// the scenes' boundaries, the song's beats and the template moments put on them, the
// song's waveform under it (the player plays the song in step with the frames), "Cut to
// the beats", "Save project" (a zip of the
// project and its media, or its JSON alone), "Open project" (such a zip back) and a
// render of the whole.
//
// The project is kept as the server reads it: a project file's JSON whose media are the
// uploads' names. Every change is PUT whole; the server plans it (or refuses it with the
// field at fault, and keeps the last good one) and answers the plan the timeline draws.
import { api, ApiError, fetchOk, token } from "./api.js";
import { $, element, toast } from "./dom.js";
import { adoptState, sessionPath, studio } from "./state.js";

const view = {
  project: null, // the project file's JSON, as last accepted
  plan: null, // the server's plan of it
  frame: 0,
  playing: false,
  timer: 0,
  dragged: -1,
  waveform: null,
  audio: null, // the song, played in step with the frames
  clock: { from: 0, begun: 0 }, // while playing with a song: the frame and moment play began
};

const kTransitions = ["cut", "crossfade", "fade"];

// The project as the server has it; a first scene of the catalog's first template when
// it has none.
async function load() {
  try {
    view.project = await api("GET", sessionPath("/project"));
    view.plan = await api("GET", sessionPath("/project/plan"));
  } catch (error) {
    if (!(error instanceof ApiError) || error.status !== 404) throw error;
    view.project = null;
    view.plan = null;
  }
}

async function save(project) {
  try {
    view.plan = await api("PUT", sessionPath("/project"), project);
    view.project = project;
  } catch (error) {
    toast(error.message, true);
  }
  draw();
}

// Changes are made one after another, each to the project the last one left: a change
// made while another is on its way is not lost.
let edits = Promise.resolve();
function edit(change) {
  edits = edits.then(() => {
    const project = view.project ? structuredClone(view.project) : null;
    return save(change(project) ?? project);
  });
  return edits;
}

function uploadNames() {
  return studio.session.media.map((item) => item.name);
}

function templateNames() {
  return (studio.catalog?.templates ?? []).map((entry) => entry.name);
}

function addScene(title) {
  const scene = title
    ? { title: "Title", seconds: 2 }
    : { template: templateNames()[0], media: uploadNames().slice(0, 4), seconds: 3 };
  return edit((project) => {
    if (!project) return { version: 1, output: { size: "640x360", fps: 30 }, scenes: [scene] };
    project.scenes.push(scene);
    return project;
  });
}

// ---- The scene list -----------------------------------------------------------------------

function field(label, input) {
  const wrap = element("label", "scene-field");
  wrap.append(element("span", "label", label), input);
  return wrap;
}

function sceneItem(scene, index) {
  const item = element("li", "scene");
  item.draggable = true;
  item.dataset.index = String(index);
  const head = element("div", "scene-head");
  head.append(element("span", "scene-grip", "⋮⋮"), element("strong", "", `${index + 1}`));
  const remove = element("button", "button small ghost scene-remove", "Remove");
  remove.addEventListener("click", () => {
    if (view.project.scenes.length === 1) return toast("A project keeps at least one scene", true);
    return edit((project) => {
      project.scenes.splice(index, 1);
    });
  });
  head.append(element("span", "spacer"), remove);
  item.append(head);

  const change = (key, value) => edit((project) => {
    if (value === "" || value === undefined) delete project.scenes[index][key];
    else project.scenes[index][key] = value;
  });
  if (scene.template !== undefined) {
    const select = element("select", "scene-template");
    for (const name of templateNames()) select.append(new Option(name, name, false, name === scene.template));
    select.addEventListener("change", () => change("template", select.value));
    item.append(field("Template", select));
    const media = element("select", "scene-media");
    media.multiple = true;
    for (const name of uploadNames()) {
      media.append(new Option(name, name, false, (scene.media ?? []).includes(name)));
    }
    media.addEventListener("change", () => change("media", [...media.selectedOptions].map((option) => option.value)));
    item.append(field("Media", media));
  } else {
    for (const key of ["title", "subtitle"]) {
      const input = element("input", `scene-${key}`);
      input.value = scene[key] ?? "";
      input.addEventListener("change", () => change(key, input.value));
      item.append(field(key === "title" ? "Title" : "Subtitle", input));
    }
  }
  const seconds = element("input", "scene-seconds");
  seconds.type = "number";
  seconds.step = "0.1";
  seconds.min = "0.1";
  seconds.value = scene.seconds ?? "";
  seconds.addEventListener("change", () => change("seconds", seconds.value === "" ? "" : Number(seconds.value)));
  item.append(field("Seconds", seconds));
  if (index > 0) {
    const kind = element("select", "scene-transition");
    const current = scene.transition?.kind ?? "cut";
    for (const name of kTransitions) kind.append(new Option(name, name, false, name === current));
    kind.addEventListener("change", () =>
      change("transition", kind.value === "cut" ? "" : { kind: kind.value, seconds: scene.transition?.seconds ?? 0.5 }),
    );
    item.append(field("Transition", kind));
  }

  // Dragging a scene onto another puts it there.
  item.addEventListener("dragstart", () => {
    view.dragged = index;
  });
  item.addEventListener("dragover", (event) => event.preventDefault());
  item.addEventListener("drop", (event) => {
    event.preventDefault();
    const from = view.dragged;
    view.dragged = -1;
    if (from < 0 || from === index) return;
    edit((project) => {
      const [moved] = project.scenes.splice(from, 1);
      project.scenes.splice(index, 0, moved);
      // The first scene has nothing to come from.
      delete project.scenes[0].transition;
    });
  });
  return item;
}

// ---- Player, timeline and waveform ----------------------------------------------------------

function frameSize() {
  const [width, height] = (view.project?.output?.size ?? "640x360").split("x").map(Number);
  const scale = Math.min(1, 640 / width);
  // Even sides: the plan is a video's.
  return [Math.max(16, 2 * Math.round((width * scale) / 2)), Math.max(16, 2 * Math.round((height * scale) / 2))];
}

function showFrame() {
  const image = $("p-frame");
  if (!view.plan) {
    image.removeAttribute("src");
    return;
  }
  view.frame = Math.min(view.frame, view.plan.frameCount - 1);
  const [width, height] = frameSize();
  const src = sessionPath(`/project/frame?k=${view.frame}&w=${width}&h=${height}&format=png`);
  image.dataset.frame = String(view.frame);
  image.dataset.loaded = "";
  image.src = src;
  $("p-scrubber").value = String(view.frame);
  $("p-readout").textContent = `frame ${view.frame + 1} of ${view.plan.frameCount} · ${(view.frame / view.plan.fps).toFixed(2)} s`;
  $("p-marker").style.left = `${(100 * view.frame) / Math.max(1, view.plan.frameCount)}%`;
}

function drawTimeline() {
  const track = $("p-scenes-track");
  track.replaceChildren();
  if (!view.plan) return;
  const total = view.plan.frameCount;
  view.plan.scenes.forEach((scene, index) => {
    const block = element("div", `p-block ${scene.kind}`, `${index + 1} ${scene.name}`);
    block.style.left = `${(100 * scene.firstFrame) / total}%`;
    block.style.width = `${(100 * scene.frameCount) / total}%`;
    block.title = `${scene.name}: ${scene.start.toFixed(2)} s, ${scene.seconds.toFixed(2)} s long`;
    track.append(block);
  });
  // The song's beats (bars stronger) and the moments put on them, where the scenes are cut
  // to the music.
  const seconds = Math.max(view.plan.seconds, 1e-9);
  const downbeats = new Set(view.plan.beats ? view.plan.downbeats : []);
  for (const beat of view.plan.beats ?? []) {
    const tick = element("div", downbeats.has(beat) ? "p-beat bar" : "p-beat");
    tick.style.left = `${(100 * beat) / seconds}%`;
    track.append(tick);
  }
  for (const scene of view.plan.scenes) {
    for (const moment of scene.moments ?? []) {
      const mark = element("div", "p-moment");
      mark.style.left = `${(100 * moment) / seconds}%`;
      mark.title = `${scene.name}: a moment on the beat at ${moment.toFixed(2)} s`;
      track.append(mark);
    }
  }
  for (const warning of view.plan.warnings) toast(warning);
}

async function drawWaveform() {
  const canvas = $("p-waveform");
  const context = canvas.getContext("2d");
  canvas.width = canvas.clientWidth || 600;
  context.clearRect(0, 0, canvas.width, canvas.height);
  canvas.hidden = !studio.session.song;
  if (!studio.session.song || !view.plan) return;
  if (!view.waveform || view.waveform.id !== studio.session.song.id) {
    const data = await (await fetchOk(sessionPath("/soundtrack/waveform.json"))).json();
    view.waveform = { id: studio.session.song.id, ...data };
  }
  // The song under the video: from its start, for the video's length.
  const start = view.project?.soundtrack?.start ?? 0;
  const { peaks, seconds } = view.waveform;
  const middle = canvas.height / 2;
  context.fillStyle = "#6b8afd";
  for (let x = 0; x < canvas.width; x++) {
    const at = start + (x / canvas.width) * view.plan.seconds;
    if (at >= seconds) break;
    const peak = peaks[Math.min(peaks.length - 1, Math.floor((at / seconds) * peaks.length))];
    context.fillRect(x, middle - peak * middle, 1, Math.max(1, 2 * peak * middle));
  }
}

// The field of the scene list that has the focus, as something that puts its value, focus
// and selection back after the list is built again: a save that lands while a person types
// into another field must not take the typing back to the saved value.
function fieldBeingEdited(list) {
  const active = document.activeElement;
  if (!(active instanceof HTMLInputElement) || !list.contains(active)) return null;
  const index = active.closest("li.scene")?.dataset.index;
  const { className, value, selectionStart, selectionEnd } = active;
  return {
    restore(rebuilt) {
      const field = rebuilt.querySelector(`li.scene[data-index="${index}"] input.${className}`);
      if (!field) return;
      if (field.value !== value) {
        // A value set from code does not count as typed: unless the person sends it,
        // leaving the field does.
        let sent = false;
        field.addEventListener("change", () => (sent = true), { once: true });
        field.addEventListener("blur", () => sent || field.dispatchEvent(new Event("change")), { once: true });
        field.value = value;
      }
      field.focus();
      if (selectionStart !== null) field.setSelectionRange(selectionStart, selectionEnd);
    },
  };
}

function draw() {
  const has = Boolean(view.project);
  $("p-empty").hidden = has;
  $("p-save-zip").hidden = !has;
  $("p-save-json").hidden = !has;
  $("p-render").disabled = !has;
  $("p-sync").disabled = !has;
  $("p-sync").checked = view.project?.sync === "beats";
  const list = $("p-scene-list");
  const typing = fieldBeingEdited(list);
  list.replaceChildren(...(view.project?.scenes ?? []).map(sceneItem));
  typing?.restore(list);
  $("p-scrubber").max = String(Math.max(0, (view.plan?.frameCount ?? 1) - 1));
  $("p-total").textContent = view.plan
    ? `${view.plan.scenes.length} scenes · ${view.plan.seconds.toFixed(2)} s · ${view.plan.frameCount} frames`
    : "";
  drawTimeline();
  showFrame();
  drawWaveform().catch((error) => toast(error.message, true));
}

// ---- Uploads, save, open, render ------------------------------------------------------------

async function send(path, file) {
  const response = await fetch(`${sessionPath(path)}?name=${encodeURIComponent(file.name)}`, {
    method: "POST",
    headers: { "X-Studio-Token": token },
    body: file,
  });
  if (!response.ok) throw new ApiError(response.status, (await response.text()).trim());
  return response.json();
}

async function refreshSession() {
  await adoptState(await api("GET", sessionPath()));
}

async function uploadMedia(files) {
  for (const file of files) {
    try {
      await send("/media", file);
    } catch (error) {
      toast(error.message, true);
    }
  }
  await refreshSession();
  draw();
}

async function uploadSong(file) {
  try {
    await send("/soundtrack", file);
    await refreshSession();
    await load();
  } catch (error) {
    toast(error.message, true);
  }
  draw();
}

async function openProject(file) {
  const response = await fetch(sessionPath("/project.zip"), {
    method: "POST",
    headers: { "X-Studio-Token": token, "Content-Type": "application/zip" },
    body: file,
  });
  if (!response.ok) {
    toast((await response.text()).trim(), true);
    return;
  }
  const opened = await response.json();
  await adoptState(opened.session);
  view.frame = 0;
  await load();
  draw();
  toast(`Opened ${file.name}`);
}

async function renderProject() {
  const status = $("p-render-status");
  try {
    let job = await api("POST", sessionPath("/project/renders"), { format: "mp4" });
    const path = sessionPath(`/renders/${job.id}`);
    while (job.state === "queued" || job.state === "running") {
      status.textContent = `${job.state}: frame ${job.framesDone} of ${job.frameCount}`;
      await new Promise((resolve) => setTimeout(resolve, 300));
      job = await api("GET", path);
    }
    status.replaceChildren();
    if (job.warnings?.length) status.append(`${job.warnings.join(" · ")} · `);
    if (job.state === "done") {
      const link = element("a", "link", `Download ${job.fileName}`);
      link.href = `${path}/file`;
      link.download = job.fileName;
      status.append(link);
    } else {
      status.textContent = job.error || job.state;
    }
  } catch (error) {
    toast(error.message, true);
  }
}

// The page's song as an audio element, made again when the song changes; null without one.
function songAudio() {
  const song = studio.session.song;
  if (!song) return null;
  if (!view.audio || view.audio.dataset.song !== song.id) {
    view.audio?.pause();
    view.audio = new Audio(sessionPath("/soundtrack/song"));
    view.audio.dataset.song = song.id;
    view.audio.preload = "auto";
  }
  return view.audio;
}

// The second of the song frame `frame` of the video sounds at.
function songTime(frame) {
  return (view.project?.soundtrack?.start ?? 0) + frame / view.plan.fps;
}

// How far the song may drift from the picture before it is put back in step, in seconds.
const kSongDrift = 0.15;

// While playing, a jump of the scrubber restarts the clock there, and the song with it.
function seekSong() {
  if (!view.playing || !view.plan) return;
  view.clock = { from: view.frame, begun: performance.now() };
  if (view.audio) view.audio.currentTime = songTime(view.frame);
}

function stop() {
  view.playing = false;
  $("p-play").classList.remove("playing");
  clearInterval(view.timer);
  view.audio?.pause();
}

function play() {
  if (view.playing) {
    stop();
    return;
  }
  if (!view.plan) return;
  view.playing = true;
  $("p-play").classList.add("playing");
  // With a song the video plays in real time, showing the frame of the moment (at most 12
  // a second, so that frames are not asked for faster than they arrive), and the song
  // plays along, put back in step whenever it drifts (a slow start, a stall). Without
  // one, every frame is shown in turn.
  const audio = songAudio();
  view.clock = { from: view.frame, begun: performance.now() };
  if (audio) {
    audio.currentTime = songTime(view.frame);
    audio.play().catch((error) => toast(error.message, true));
  }
  view.timer = setInterval(() => {
    if (!view.plan || view.frame >= view.plan.frameCount - 1) {
      stop();
      return;
    }
    if (audio) {
      const seconds = (performance.now() - view.clock.begun) / 1000;
      view.frame = Math.min(view.plan.frameCount - 1, view.clock.from + Math.floor(seconds * view.plan.fps));
      if (Math.abs(audio.currentTime - songTime(view.frame)) > kSongDrift) audio.currentTime = songTime(view.frame);
    } else {
      view.frame++;
    }
    showFrame();
  }, 1000 / Math.min(view.plan.fps, 12));
}

let wired = false;
function wire() {
  if (wired) return;
  wired = true;
  $("p-add-scene").addEventListener("click", () => addScene(false));
  $("p-add-title").addEventListener("click", () => addScene(true));
  $("p-scrubber").addEventListener("input", () => {
    view.frame = Number($("p-scrubber").value);
    showFrame();
    seekSong();
  });
  $("p-sync").addEventListener("change", (event) =>
    edit((project) => {
      if (!project) return project;
      if (event.target.checked) project.sync = "beats";
      else delete project.sync;
      return project;
    }),
  );
  $("p-frame").addEventListener("load", () => {
    $("p-frame").dataset.loaded = $("p-frame").dataset.frame;
  });
  $("p-play").addEventListener("click", play);
  $("p-media-picker").addEventListener("change", (event) => uploadMedia([...event.target.files]));
  $("p-song-picker").addEventListener("change", (event) => event.target.files[0] && uploadSong(event.target.files[0]));
  $("p-open-picker").addEventListener("change", (event) => event.target.files[0] && openProject(event.target.files[0]));
  $("p-render").addEventListener("click", renderProject);
  $("p-timeline").addEventListener("click", (event) => {
    if (!view.plan) return;
    const box = $("p-timeline").getBoundingClientRect();
    view.frame = Math.min(view.plan.frameCount - 1, Math.floor(((event.clientX - box.left) / box.width) * view.plan.frameCount));
    showFrame();
    seekSong();
  });
}

export async function showProject() {
  wire();
  $("p-save-zip").href = sessionPath("/project.zip");
  $("p-save-json").href = sessionPath("/project.montage.json");
  await load();
  draw();
}
