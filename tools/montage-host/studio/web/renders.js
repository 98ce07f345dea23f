// Renders: the format chosen, the render button, and the session's renders newest first
// with their progress, cancel, download and remove.
import { api } from "./api.js";
import { $, element, showWarnings, sizeText, toast } from "./dom.js";
import { adoptState, poll, render, sessionPath } from "./state.js";

$("format").addEventListener("click", (event) => {
  const value = event.target.dataset?.value;
  if (!value) return;
  render.format = value;
  for (const button of $("format").children) button.classList.toggle("on", button.dataset.value === value);
  $("render").textContent = `Render ${event.target.textContent}`;
});
$("format").firstElementChild.click();

$("render").addEventListener("click", async () => {
  try {
    await api("POST", sessionPath("/renders"), { format: render.format });
    await adoptState(await api("GET", sessionPath()));
    poll();
  } catch (error) {
    toast(error.message, true);
  }
});

export function showRenders(state) {
  const jobs = $("jobs");
  const shown = new Map([...jobs.children].map((node) => [node.dataset.id, node]));
  const wanted = [...state.renders].reverse(); // newest first
  for (const [id, node] of shown) {
    if (!wanted.some((job) => job.id === id)) node.remove();
  }
  wanted.forEach((job, index) => {
    let node = shown.get(job.id);
    if (!node) {
      node = element("li");
      node.dataset.id = job.id;
      const head = element("div", "job-head");
      head.append(element("span", "job-name", job.fileName), element("span", "job-state"));
      const bar = element("div", "bar");
      bar.append(element("i"));
      node.append(head, bar, element("div", "job-error"), element("ul", "warnings"), element("div", "job-actions"));
    }
    if (jobs.children[index] !== node) jobs.insertBefore(node, jobs.children[index] || null);
    updateJob(node, job);
  });
}

// ", 12 s left" once a render has run long enough to tell.
function timeLeft(job) {
  if (job.framesDone < 2 || job.elapsedSeconds < 1) return "";
  const seconds = (job.elapsedSeconds * (job.frameCount - job.framesDone)) / job.framesDone;
  return seconds >= 90 ? ` · ${Math.round(seconds / 60)} min left` : ` · ${Math.ceil(seconds)} s left`;
}

function updateJob(node, job) {
  showWarnings(node.querySelector(".warnings"), job.warnings);
  if (node.dataset.state === job.state && job.state !== "running" && job.state !== "queued") return;
  const previous = node.dataset.state;
  node.dataset.state = job.state;
  node.className = job.state;
  const state = node.querySelector(".job-state");
  state.className = `job-state ${job.state}`;
  const progress = job.frameCount ? job.framesDone / job.frameCount : 0;
  state.textContent = {
    queued: "waiting",
    running: `${Math.round(progress * 100)}% · frame ${job.framesDone} of ${job.frameCount}${timeLeft(job)}`,
    done: `done · ${sizeText(job.bytes)} · ${job.elapsedSeconds.toFixed(1)} s`,
    failed: "failed",
    cancelled: "cancelled",
  }[job.state];
  node.querySelector(".bar i").style.width = `${job.state === "done" ? 100 : progress * 100}%`;
  node.querySelector(".bar").hidden = job.state === "failed" || job.state === "cancelled";
  node.querySelector(".job-error").textContent = job.error || "";
  if (previous === job.state) return;
  const actions = node.querySelector(".job-actions");
  actions.replaceChildren();
  if (job.state === "queued" || job.state === "running") {
    const cancel = element("button", "button small danger", "Cancel");
    cancel.addEventListener("click", async () => {
      await api("POST", sessionPath(`/renders/${job.id}/cancel`));
      poll();
    });
    actions.append(cancel);
  } else {
    if (job.state === "done") {
      const download = element("a", "button small primary", `Download ${job.format.toUpperCase()}`);
      download.href = sessionPath(`/renders/${job.id}/file`);
      download.download = job.fileName;
      actions.append(download);
    }
    const remove = element("button", "button small ghost", "Remove");
    remove.addEventListener("click", async () => {
      await api("DELETE", sessionPath(`/renders/${job.id}`));
      poll();
    });
    actions.append(remove);
  }
  if (previous === "running" && job.state === "done") toast(`${job.fileName} is ready`);
}
