// The gallery (#/): a card per template with a moving preview, and the plug-ins that
// are broken with their reasons.
import { api, fetchOk } from "./api.js";
import { $, element, rangeText } from "./dom.js";
import { studio } from "./state.js";

const previews = new Map(); // "id@generation" -> { promise of an object URL }
const timers = { preview: 0 };

export function setCrumbs(parts) {
  const nav = $("crumbs");
  nav.replaceChildren();
  parts.forEach((part, i) => {
    if (i > 0) nav.append(element("span", "sep", "/"));
    if (part.href) {
      const link = element("a", "", part.text);
      link.href = part.href;
      nav.append(link);
    } else {
      nav.append(element("span", "current", part.text));
    }
  });
}

export async function showGallery() {
  studio.view = "gallery";
  $("template-view").hidden = true;
  $("gallery-view").hidden = false;
  document.title = "Montage Studio";
  setCrumbs([{ text: "Templates" }]);
  const catalog = await api("GET", "/api/templates");
  studio.catalog = catalog;
  const count = catalog.templates.length;
  const summary = $("gallery-summary");
  summary.replaceChildren(`${count} template${count === 1 ? "" : "s"} from ${catalog.directories.join(", ")}`);
  if (catalog.failures.length) {
    const link = element("button", "link-button", `${catalog.failures.length} broken plug-in${catalog.failures.length === 1 ? "" : "s"}`);
    link.addEventListener("click", () => $("broken").scrollIntoView({ behavior: "smooth" }));
    summary.append(" · ", link);
  }
  $("topbar-note").textContent = "";
  $("no-templates").hidden = count > 0;
  const warnings = $("gallery-warnings");
  warnings.replaceChildren(...catalog.warnings.map((warning) => element("li", "", warning)));
  warnings.hidden = catalog.warnings.length === 0;

  const cards = $("cards");
  cards.replaceChildren();
  for (const info of catalog.templates) {
    const card = element("a", "card");
    card.href = `#/t/${info.id}`;
    card.dataset.template = info.id;
    const preview = element("div", "card-preview", "drawing…");
    preview.dataset.template = info.id;
    const body = element("div", "card-body");
    const title = element("div", "card-title");
    title.append(element("strong", "", info.name || "(no name)"));
    if (info.displayName && info.displayName !== info.name) title.append(element("span", "", info.displayName));
    const meta = element("div", "card-meta");
    meta.append(element("span", "chip", rangeText(info)));
    if (info.templateCode >= 0) meta.append(element("span", "chip", `code ${info.templateCode}`));
    body.append(title, meta);
    card.append(preview, body);
    cards.append(card);
    loadPreview(info.id, preview, catalog.generation);
  }

  const list = $("broken-list");
  list.replaceChildren();
  for (const failure of catalog.failures) {
    const item = element("li");
    item.append(element("div", "lib", failure.library));
    item.append(element("div", "reason", failure.reason));
    item.append(element("div", "path", failure.path));
    list.append(item);
  }
  $("broken-count").textContent = catalog.failures.length;
  $("broken").hidden = catalog.failures.length === 0;

  stopPreviews();
  let frame = 0;
  const frames = catalog.previewFrames;
  timers.preview = setInterval(() => {
    frame = (frame + 1) % frames;
    for (const node of document.querySelectorAll(".card-preview.ready")) {
      node.style.backgroundPosition = `${(frame * 100) / (frames - 1)}% 0`;
    }
  }, 1000 / 12);
}

// Stops the previews moving (the gallery is left).
export function stopPreviews() {
  clearInterval(timers.preview);
}

async function loadPreview(id, node, generation) {
  const key = `${id}@${generation}`;
  let preview = previews.get(key);
  if (!preview) {
    preview = {
      promise: (async () => URL.createObjectURL(await (await fetchOk(`/api/templates/${id}/preview.jpg`)).blob()))(),
    };
    previews.set(key, preview);
  }
  try {
    const url = await preview.promise;
    node.textContent = "";
    node.style.backgroundImage = `url("${url}")`;
    node.classList.add("ready");
  } catch (error) {
    node.textContent = error.message;
    node.classList.add("failed");
  }
}
