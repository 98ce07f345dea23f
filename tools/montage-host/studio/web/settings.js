// The settings panel: input count, running time, frame rate, output size and fit. What
// each control allows is the server's: the session's "limits" set the inputs' min and
// max and the sizes and frame rates offered.
import { $, element } from "./dom.js";
import { changeSettings, studio } from "./state.js";

const timers = { inputs: 0 };

// Gives the controls the ranges the server checks.
function applyLimits(limits) {
  for (const id of ["inputs-slider", "inputs-number"]) $(id).min = String(limits.minInputs);
  $("inputs-number").max = String(limits.maxInputs);
  $("seconds").min = String(limits.minSeconds);
  $("seconds").max = String(limits.maxSeconds);
  for (const option of $("fps").options) {
    const fps = Number(option.value);
    option.disabled = fps < limits.minFps || fps > limits.maxFps;
  }
  for (const option of $("size").options) {
    const sides = option.value.split("x").map(Number);
    option.disabled = sides.some((side) => side < limits.minOutputSide || side > limits.maxOutputSide);
  }
}

export function showSettings(state) {
  const settings = state.settings;
  const info = state.template;
  const frames = Math.round(settings.fps * settings.seconds);
  $("render-summary").textContent =
    `${settings.width} × ${settings.height} · ${settings.fps} fps · ${settings.seconds} s · ${frames} frames`;
  applyLimits(state.limits);
  if (!state.timeline) return; // nothing built: the last count stays shown
  const limit = info ? info.inputLimit : 64;
  const slider = $("inputs-slider");
  slider.max = String(Math.max(limit, settings.inputs));
  const number = $("inputs-number");
  if (document.activeElement !== number) number.value = settings.inputs;
  if (document.activeElement !== slider) slider.value = settings.inputs;
  const mark = $("min-mark");
  if (info && info.minInputs > 1) {
    const max = Number(slider.max);
    // The thumb's centre runs from half a thumb in to half a thumb from the end.
    const fraction = (info.minInputs - 1) / Math.max(1, max - 1);
    mark.style.left = `calc(8px + (100% - 16px) * ${Math.min(1, fraction)})`;
    mark.firstElementChild.textContent = `min ${info.minInputs}`;
    mark.hidden = false;
  } else {
    mark.hidden = true;
  }
  const hint = $("inputs-hint");
  const below = info && settings.inputs < info.minInputs;
  const above = info && info.maxInputs >= 0 && settings.inputs > info.maxInputs;
  hint.classList.toggle("warn", Boolean(below || above));
  hint.textContent = !info
    ? ""
    : below
      ? `${info.name} is designed for at least ${info.minInputs} inputs`
      : above
        ? `${info.name} is designed for at most ${info.maxInputs} inputs`
        : `default ${info.defaultInputs}`;
  if (document.activeElement !== $("seconds")) $("seconds").value = settings.seconds;
  const fps = $("fps");
  if (![...fps.options].some((option) => Number(option.value) === settings.fps)) {
    fps.append(element("option", "", String(settings.fps)));
  }
  fps.value = String(settings.fps);
  const size = $("size");
  const sizeValue = `${settings.width}x${settings.height}`;
  if (![...size.options].some((option) => option.value === sizeValue)) {
    const option = element("option", "", `${settings.width} × ${settings.height}`);
    option.value = sizeValue;
    size.append(option);
  }
  size.value = sizeValue;
  for (const button of $("fit").children) button.classList.toggle("on", button.dataset.value === settings.fit);
}

function setInputs(value) {
  const count = Math.round(Number(value));
  const limits = studio.session.limits;
  if (!Number.isFinite(count) || count < limits.minInputs) return;
  clearTimeout(timers.inputs);
  timers.inputs = setTimeout(() => changeSettings({ inputs: Math.min(count, limits.maxInputs) }), 120);
}

$("inputs-slider").addEventListener("input", (event) => {
  $("inputs-number").value = event.target.value;
  setInputs(event.target.value);
});
$("inputs-number").addEventListener("change", (event) => setInputs(event.target.value));
$("seconds").addEventListener("change", (event) => {
  const seconds = Number(event.target.value);
  if (seconds > 0) changeSettings({ seconds });
});
$("fps").addEventListener("change", (event) => changeSettings({ fps: Number(event.target.value) }));
$("size").addEventListener("change", (event) => {
  const [width, height] = event.target.value.split("x").map(Number);
  changeSettings({ width, height });
});
$("fit").addEventListener("click", (event) => {
  const value = event.target.dataset?.value;
  if (value) changeSettings({ fit: value });
});
