// Pictures and clips: the session's uploads as thumbnails in the order inputs use them,
// uploading (picked or dropped files, one after another, each checked by the server),
// reordering by dragging, and removing.
import { api, token } from "./api.js";
import { $, element, sizeText } from "./dom.js";
import { adoptState, changeSettings, sessionPath, studio, uploads } from "./state.js";

export function showMedia(state) {
  const list = $("media-list");
  const ids = state.media.map((item) => item.id).join(",");
  if (list.dataset.ids !== ids) {
    list.dataset.ids = ids;
    list.replaceChildren();
    state.media.forEach((item, index) => {
      const entry = element("li");
      entry.draggable = true;
      entry.dataset.id = item.id;
      entry.title = `${item.name} · ${item.width} × ${item.height}${item.kind === "clip" ? ` · ${item.seconds.toFixed(1)} s` : ""} · ${sizeText(item.bytes)}`;
      const thumb = element("img");
      thumb.alt = item.name;
      thumb.src = sessionPath(`/media/${item.id}/thumb.jpg`);
      const remove = element("button", "remove", "×");
      remove.title = `Remove ${item.name}`;
      remove.addEventListener("click", async (event) => {
        event.preventDefault();
        await adoptState(await api("DELETE", sessionPath(`/media/${item.id}`)));
      });
      entry.append(thumb, element("span", "index", String(index + 1)), element("span", "kind", item.kind === "clip" ? "▶ clip" : ""), remove);
      list.append(entry);
    });
  }
  $("media-clear").hidden = state.media.length === 0;
  const limits = state.limits;
  $("limits-hint").textContent = `PNG, JPEG or video clips · up to ${limits.perFileText} a file, ${limits.totalText} in all`;
  const hint = $("media-hint");
  hint.replaceChildren();
  const count = state.media.length;
  if (count === 0) {
    hint.textContent = "Without pictures, inputs are numbered cards.";
  } else {
    hint.append(`Input i shows picture i mod ${count}. Drag to reorder. `);
    if (count !== state.settings.inputs) {
      const match = element("button", "", `Use ${count} input${count === 1 ? "" : "s"}`);
      match.addEventListener("click", () => changeSettings({ inputs: count }));
      hint.append(match);
    }
  }
}

$("media-clear").addEventListener("click", async () => adoptState(await api("PUT", sessionPath("/media"), { order: [] })));

// ---- Uploads ------------------------------------------------------------------------------

function queueUploads(files) {
  const limits = studio.session.limits;
  for (const file of files) {
    if (file.size > limits.perFile) {
      uploadError(`${file.name} is ${sizeText(file.size)}; a file may be at most ${limits.perFileText}`);
      continue;
    }
    uploads.queue.push(file);
  }
  if (!uploads.busy) nextUpload();
}

function uploadError(text) {
  const entry = element("li", "error");
  const close = element("button", "", "×");
  close.title = "Dismiss";
  close.addEventListener("click", () => entry.remove());
  entry.append(element("span", "", text), close);
  $("uploads").append(entry);
}

function nextUpload() {
  const file = uploads.queue.shift();
  if (!file) {
    uploads.busy = false;
    return;
  }
  uploads.busy = true;
  const entry = element("li");
  entry.append(element("span", "", `Uploading ${file.name}`));
  const bar = element("div", "bar");
  const fill = element("i");
  bar.append(fill);
  entry.append(bar);
  $("uploads").append(entry);
  const request = new XMLHttpRequest();
  request.open("POST", sessionPath(`/media?name=${encodeURIComponent(file.name)}`));
  request.setRequestHeader("X-Studio-Token", token);
  request.setRequestHeader("Content-Type", "application/octet-stream");
  request.upload.addEventListener("progress", (event) => {
    if (event.lengthComputable) fill.style.width = `${(100 * event.loaded) / event.total}%`;
  });
  request.addEventListener("loadend", async () => {
    entry.remove();
    if (request.status === 201) {
      await adoptState(await api("GET", sessionPath()));
    } else {
      uploadError(request.status ? request.responseText.trim() : `${file.name}: the upload failed`);
    }
    nextUpload();
  });
  request.send(file);
}

$("file-picker").addEventListener("change", (event) => {
  queueUploads([...event.target.files]);
  event.target.value = "";
});

// Files dropped anywhere on the template page are uploaded.
const drop = { depth: 0 };
const carriesFiles = (event) => [...(event.dataTransfer?.types || [])].includes("Files");
function showDropTarget(shown) {
  $("drop-overlay").hidden = !shown;
  $("dropzone").classList.toggle("over", shown);
}
document.addEventListener("dragenter", (event) => {
  if (studio.view !== "template" || !carriesFiles(event)) return;
  drop.depth++;
  showDropTarget(true);
});
document.addEventListener("dragleave", (event) => {
  if (!carriesFiles(event)) return;
  drop.depth = Math.max(0, drop.depth - 1);
  if (drop.depth === 0) showDropTarget(false);
});
document.addEventListener("dragover", (event) => {
  if (studio.view === "template" && carriesFiles(event)) event.preventDefault();
});
document.addEventListener("drop", (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  drop.depth = 0;
  showDropTarget(false);
  if (studio.view === "template") queueUploads([...event.dataTransfer.files]);
});

// ---- Reordering by dragging one thumbnail before or after another --------------------------

const reorder = { dragged: null };
const list = $("media-list");
const clearTargets = () => {
  for (const other of list.children) other.classList.remove("target-before", "target-after");
};
list.addEventListener("dragstart", (event) => {
  const item = event.target.closest("li");
  if (!item) return;
  reorder.dragged = item;
  item.classList.add("dragging");
  event.dataTransfer.effectAllowed = "move";
  event.dataTransfer.setData("text/plain", item.dataset.id);
});
list.addEventListener("dragover", (event) => {
  const item = event.target.closest("li");
  const dragged = reorder.dragged;
  if (!dragged || !item || item === dragged) return;
  event.preventDefault();
  const box = item.getBoundingClientRect();
  const after = event.clientX > box.left + box.width / 2;
  clearTargets();
  item.classList.add(after ? "target-after" : "target-before");
});
list.addEventListener("drop", async (event) => {
  const item = event.target.closest("li");
  const dragged = reorder.dragged;
  if (!dragged || !item) return;
  event.preventDefault();
  event.stopPropagation();
  const after = item.classList.contains("target-after");
  const ids = [...list.children].map((node) => node.dataset.id).filter((id) => id !== dragged.dataset.id);
  const at = ids.indexOf(item.dataset.id) + (after ? 1 : 0);
  ids.splice(at < 0 ? ids.length : at, 0, dragged.dataset.id);
  await adoptState(await api("PUT", sessionPath("/media"), { order: ids }));
});
list.addEventListener("dragend", () => {
  if (reorder.dragged) reorder.dragged.classList.remove("dragging");
  reorder.dragged = null;
  clearTargets();
});
