// The keyframe table: a row per keyframe of each input, the first of an input marked
// with the colour of its placeholder card as the server gives it; the rows at the
// current time highlighted; copies as JSON or CSV as the core exports them.
import { api, fetchOk } from "./api.js";
import { $, copyText, element, shortNumber, toast } from "./dom.js";
import { keyframes, player, sessionPath, studio } from "./state.js";

const kRowsShown = 300;

export async function showKeyframes(state) {
  const body = $("kf-body");
  if (!state.timeline) {
    body.replaceChildren();
    $("kf-summary").textContent = "";
    $("kf-more").hidden = true;
    return;
  }
  const version = state.version;
  let data;
  let colours;
  try {
    [data, colours] = await Promise.all([
      api("GET", sessionPath("/keyframes.json")),
      api("GET", sessionPath("/colours.json")),
    ]);
  } catch {
    return;
  }
  if (studio.session.version !== version) return; // a newer state is on its way
  keyframes.rows = [];
  for (const input of data.inputs) {
    input.keyFrames.forEach((frame, k) => keyframes.rows.push({ input: input.index, k, frame }));
  }
  keyframes.colours = colours.colours;
  keyframes.version = version;
  $("kf-summary").textContent =
    `${keyframes.rows.length} keyframes of ${data.inputCount} inputs · aux values are in the copies`;
  fillKeyframes();
}

function fillKeyframes() {
  const rows = keyframes.shownAll ? keyframes.rows : keyframes.rows.slice(0, kRowsShown);
  const body = $("kf-body");
  const fragment = document.createDocumentFragment();
  for (const { input, k, frame } of rows) {
    const row = element("tr", k === 0 ? "first" : "");
    row.dataset.input = input;
    row.dataset.time = frame.time;
    const first = element("td");
    if (k === 0) {
      const swatch = element("span", "swatch");
      swatch.style.background = keyframes.colours[input] ?? "";
      first.append(swatch, document.createTextNode(String(input)));
    }
    row.append(first);
    for (const value of [k, frame.time, frame.posX, frame.posY, frame.scale, frame.opacity, frame.rotation]) {
      row.append(element("td", "", shortNumber(value)));
    }
    fragment.append(row);
  }
  body.replaceChildren(fragment);
  const more = $("kf-more");
  more.hidden = keyframes.shownAll || keyframes.rows.length <= kRowsShown;
  more.textContent = `Show all ${keyframes.rows.length} keyframes`;
  highlightKeyframes(player.time);
}

// Marks the keyframes that lie at `time`.
export function highlightKeyframes(time) {
  for (const row of document.querySelectorAll("#kf-body tr")) {
    row.classList.toggle("at", Math.abs(Number(row.dataset.time) - time) < 1e-9);
  }
}

$("kf-more").addEventListener("click", () => {
  keyframes.shownAll = true;
  fillKeyframes();
});

for (const [button, format] of [["copy-json", "json"], ["copy-csv", "csv"]]) {
  $(button).addEventListener("click", async () => {
    try {
      const text = await (await fetchOk(sessionPath(`/keyframes.${format}`))).text();
      await copyText(text);
      toast(`Copied ${keyframes.rows.length} keyframes as ${format.toUpperCase()}`);
    } catch (error) {
      toast(`Could not copy: ${error.message}`, true);
    }
  });
}
