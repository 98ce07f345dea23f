// The page's state, in one place: the session as the server last sent it, the catalog,
// the view shown, the player's time, the keyframe table's rows, the uploads waiting and
// the render format chosen. Other modules read and change these objects; only this
// module replaces the session, and tells those who listen (onState).
//
// One session per page, kept across reloads of the tab (sessionStorage): it holds the
// uploads. Its limits and its inputs' colours come from the server, never from here.
import { api, ApiError, token } from "./api.js";
import { toast } from "./dom.js";

export const studio = {
  session: null, // the last state the server sent
  catalog: null,
  view: null, // "gallery" | "template"
};

export const player = {
  name: "", // the template's name, kept while its plug-in fails
  time: 0, // 0 to 1
  playing: false,
  lastTick: 0,
  inFlight: false, // a frame request is on its way
  pending: false, // another time was asked for meanwhile
  drawnVersion: -1,
};

export const keyframes = {
  rows: [], // { input, k, frame }
  colours: [], // the placeholder colour of each input, as the server draws it
  shownAll: false,
  version: -1,
};

export const uploads = {
  queue: [], // files waiting, in the order chosen
  busy: false,
};

export const render = {
  format: "mp4",
};

const kSessionKey = "montage-studio-session";
const listeners = [];
const timers = { poll: 0 };

export const sessionPath = (rest = "") => `/api/sessions/${studio.session.id}${rest}`;

// The session this tab had, or a new one; its state.
export async function openSession() {
  const saved = sessionStorage.getItem(kSessionKey);
  if (saved && /^[0-9a-f]{32}$/.test(saved)) {
    try {
      return await api("GET", `/api/sessions/${saved}`);
    } catch (error) {
      if (!(error instanceof ApiError) || error.status !== 404) throw error;
    }
  }
  const state = await api("POST", "/api/sessions");
  sessionStorage.setItem(kSessionKey, state.id);
  return state;
}

// `listener(state, before, polled)` is called with every state the page adopts, after
// it is adopted; `before` is the one it replaced, `polled` whether it came unasked for
// (from poll) rather than as the answer to a change the page made.
export function onState(listener) {
  listeners.push(listener);
}

export async function adoptState(state, polled = false) {
  const before = studio.session;
  studio.session = state;
  await Promise.all(listeners.map((listener) => listener(state, before, polled)));
}

export async function changeSettings(change) {
  try {
    await adoptState(await api("PUT", sessionPath("/settings"), change));
  } catch (error) {
    toast(error.message, true);
    await adoptState(await api("GET", sessionPath()));
  }
}

// Asks for the session's state now and then: it keeps the session alive, shows render
// progress and brings in plug-ins rebuilt on disk. A session that ended (the studio
// restarted, the page slept) is replaced by a new one.
export async function poll() {
  clearTimeout(timers.poll);
  try {
    await adoptState(await api("GET", sessionPath()), true);
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) {
      sessionStorage.removeItem(kSessionKey);
      await adoptState(await openSession(), true);
    }
  }
  const rendering = (studio.session?.renders || []).some((job) => job.state === "queued" || job.state === "running");
  timers.poll = setTimeout(poll, rendering ? 400 : 1000);
}

// A closed or left page stops its renders; the session itself ends a little later, so a
// reload takes it up again.
window.addEventListener("pagehide", () => {
  if (!studio.session) return;
  fetch(sessionPath("/leave"), { method: "POST", keepalive: true, headers: { "X-Studio-Token": token }, body: "" });
});
