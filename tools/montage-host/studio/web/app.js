// Montage Studio: the page. Two views in one document, chosen by the address's hash:
//   #/          the gallery of templates (and the plug-ins that are broken)
//   #/t/ID      one template: player, timeline, keyframes, settings, media, renders
//   #/p         the page's project: a video of several scenes (project.js)
// Everything the page shows comes from the studio's API; frames are drawn by the server
// with the same renderer as `montage-host render`.
//
// This module starts the page and routes between the views; each part of the page is a
// module of its own (api, state, gallery, player, timeline, keyframes, settings, media,
// renders), loaded as ES modules without a build step.
import { api } from "./api.js";
import { $, rangeText, showWarnings, sizeText, toast } from "./dom.js";
import { setCrumbs, showGallery, stopPreviews } from "./gallery.js";
import { showKeyframes } from "./keyframes.js";
import { showMedia } from "./media.js";
import { layoutPlayer, requestFrame, showTime, stopPlaying } from "./player.js";
import { showProject } from "./project.js";
import { showRenders } from "./renders.js";
import { showSettings } from "./settings.js";
import { adoptState, onState, openSession, player, poll, sessionPath, studio } from "./state.js";
import { showTimeline } from "./timeline.js";

async function route() {
  const match = location.hash.match(/^#\/t\/([0-9a-f]{16})$/);
  stopPlaying();
  $("project-view").hidden = true;
  if (match) {
    await showTemplate(match[1]);
  } else if (location.hash === "#/p") {
    await showProjectView();
  } else {
    await showGallery();
  }
}
window.addEventListener("hashchange", route);

async function showProjectView() {
  stopPreviews();
  studio.view = "project";
  $("gallery-view").hidden = true;
  $("template-view").hidden = true;
  $("project-view").hidden = false;
  document.title = "Project · Montage Studio";
  setCrumbs([{ text: "Templates", href: "#/" }, { text: "Project" }]);
  if (!studio.catalog) studio.catalog = await api("GET", "/api/templates");
  await showProject();
}

async function showTemplate(id) {
  stopPreviews();
  studio.view = "template";
  $("gallery-view").hidden = true;
  $("template-view").hidden = false;
  if (studio.session.settings.template !== id) {
    player.time = 0;
    try {
      studio.session = await api("PUT", sessionPath("/settings"), { template: id });
    } catch (error) {
      toast(error.message, true);
      location.hash = "#/";
      return;
    }
  }
  showTemplateState(studio.session, true);
  layoutPlayer();
}

// Fills the template page from a session state; `changed`: what is drawn must be
// fetched anew.
function showTemplateState(state, changed) {
  const info = state.template;
  // A plug-in that fails keeps the name it had, beside its file's.
  if (info) player.name = info.name || "(no name)";
  const name = info ? player.name : player.name || state.library || "Template";
  document.title = `${name} · Montage Studio`;
  setCrumbs([{ text: "Templates", href: "#/" }, { text: name }]);
  $("t-name").textContent = name;
  $("t-range").textContent = info ? rangeText(info) : "";
  $("t-code").textContent = info && info.templateCode >= 0 ? `code ${info.templateCode}` : "";
  $("t-library").textContent = state.library || "";
  for (const panel of document.querySelectorAll(".needs-template")) panel.classList.toggle("unavailable", !state.timeline);
  $("topbar-note").textContent = `uploads: ${sizeText(state.limits.used)} of ${state.limits.totalText}`;

  showSettings(state);
  showMedia(state);
  showRenders(state);

  $("frame-error").hidden = !state.error;
  $("frame-error-text").textContent = state.error || "";
  showWarnings($("frame-warnings"), state.warnings);
  $("render").disabled = Boolean(state.error);
  if (changed) {
    layoutPlayer();
    requestFrame();
    showTimeline(state);
    showKeyframes(state);
  }
  showTime();
}

// Each state the page adopts redraws what depends on what changed in it.
onState(async (state, before, polled) => {
  if (before && state.id !== before.id) {
    await route(); // the session ended and a new one took its place
    return;
  }
  const generationChanged = polled && before && state.generation !== before.generation;
  if (studio.view === "template") {
    if (generationChanged && state.version !== before.version) {
      toast(state.error ? "The plug-in changed and now fails" : "The plug-in changed on disk: reloaded");
    }
    const changed = !before || before.version !== state.version || before.settings.template !== state.settings.template;
    showTemplateState(state, changed);
  } else if (studio.view === "project") {
    showWarnings($("p-frame-warnings"), state.warnings);
  } else if (generationChanged && studio.view === "gallery") {
    await showGallery();
  }
});

await adoptState(await openSession());
await route();
poll();
