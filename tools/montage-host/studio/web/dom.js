// Small helpers for building the page: elements by id, new elements, toasts, and the
// texts numbers and ranges are shown as.

export const $ = (id) => document.getElementById(id);

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Fills the list `node` with `warnings` (sentences), hidden when there is none.
export function showWarnings(node, warnings) {
  const list = warnings || [];
  node.hidden = list.length === 0;
  if (node.dataset.shown === JSON.stringify(list)) return;
  node.dataset.shown = JSON.stringify(list);
  node.replaceChildren(...list.map((warning) => element("li", "", warning)));
}

export function toast(text, bad = false) {
  const node = element("div", bad ? "toast bad" : "toast", text);
  $("toasts").append(node);
  setTimeout(() => node.remove(), bad ? 6000 : 3000);
}

export function rangeText(info) {
  return info.maxInputs < 0 ? `${info.minInputs}+ inputs` : `${info.minInputs}–${info.maxInputs} inputs`;
}

// "1.5 MB": sizes the page knows before the server does (a file chosen, a render's
// bytes), in the binary units the server's own texts use.
export function sizeText(bytes) {
  const units = ["bytes", "KB", "MB", "GB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 || value >= 100 ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}

export function shortNumber(value) {
  if (typeof value !== "number") return String(value);
  if (Number.isInteger(value)) return String(value);
  return value.toFixed(4).replace(/0+$/, "").replace(/\.$/, "");
}

export async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = element("textarea");
  area.value = text;
  document.body.append(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}
