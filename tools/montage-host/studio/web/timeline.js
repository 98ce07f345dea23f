// The timeline chart (drawn by the server) and the marker that stands at the current
// time on its time axis, placed by the layout the session's state gives.
import { $ } from "./dom.js";
import { sessionPath, studio } from "./state.js";

export function showTimeline(state) {
  const image = $("timeline");
  if (!state.timeline) {
    image.removeAttribute("src");
    $("timeline-wrap").hidden = true;
    return;
  }
  $("timeline-wrap").hidden = false;
  image.width = state.timeline.width;
  image.height = state.timeline.height;
  image.src = sessionPath(`/timeline.png?v=${state.version}`);
}

export function placeMarker(time) {
  const timeline = studio.session.timeline;
  const marker = $("timeline-marker");
  if (!timeline) {
    marker.hidden = true;
    return;
  }
  const x = timeline.laneLeft + Math.min(1, Math.max(0, time)) * (timeline.laneRight - timeline.laneLeft);
  marker.style.left = `${(x / timeline.width) * 100}%`;
  marker.style.top = `${(timeline.rowsTop / timeline.height) * 100}%`;
  marker.style.height = `${((timeline.rowsShown * timeline.rowHeight) / timeline.height) * 100}%`;
  marker.dataset.time = String(time);
  marker.hidden = false;
}

// The time a click on the chart points at; null when there is no chart or the click is
// beside its time axis.
export function timeAt(event) {
  const timeline = studio.session.timeline;
  if (!timeline) return null;
  const box = $("timeline-wrap").getBoundingClientRect();
  const x = ((event.clientX - box.left) / box.width) * timeline.width;
  const time = (x - timeline.laneLeft) / (timeline.laneRight - timeline.laneLeft);
  return time >= -0.02 && time <= 1.02 ? time : null;
}
