// The companion page: shows the engine, tries a cleanup, changes settings.
// Talks only to its own origin.
"use strict";

const $ = (id) => document.getElementById(id);

async function call(path, body) {
  const init = body === undefined ? {} : {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  };
  const response = await fetch(path, init);
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(answer.error || "HTTP " + response.status);
  return answer;
}

function showStatus(status) {
  $("engine").textContent = status.engine;
  $("model").textContent = status.model || "none";
  $("model-state").textContent = status.model_state;
  $("privacy").textContent = status.sends_text_away
    ? "Leaves this machine: it is sent to " + (status.settings.endpoint || "the endpoint") + "."
    : "Stays on this machine.";
  $("privacy").className = status.sends_text_away ? "warning" : "";
  $("engine-local").disabled = !status.local_engine_built;
  fillSettings(status.settings);
}

function fillSettings(settings) {
  const form = $("settings-form");
  for (const radio of form.elements.engine) radio.checked = radio.value === settings.engine;
  for (const name of ["model", "endpoint", "endpoint_model", "api_key_file", "deadline_ms", "idle_minutes"]) {
    form.elements[name].value = settings[name];
  }
}

function formSettings() {
  const form = $("settings-form");
  const settings = { engine: form.elements.engine.value };
  for (const name of ["model", "endpoint", "endpoint_model", "api_key_file"]) settings[name] = form.elements[name].value;
  for (const name of ["deadline_ms", "idle_minutes"]) settings[name] = Number(form.elements[name].value);
  return settings;
}

async function refresh() {
  try {
    showStatus(await call("/api/status"));
  } catch (error) {
    $("engine").textContent = "unavailable: " + error.message;
  }
}

$("try-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  $("cleaned-by").textContent = "Cleaning…";
  try {
    const answer = await call("/api/clean", { raw: $("raw").value, tone: $("tone").value });
    $("clean").textContent = answer.clean;
    $("cleaned-by").textContent = answer.cleaned_by === "model" ? "Rewritten by the model." : "Cleaned by the built-in rules.";
  } catch (error) {
    $("clean").textContent = "";
    $("cleaned-by").textContent = "Failed: " + error.message;
  }
  refresh();
});

$("settings-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  try {
    showStatus(await call("/api/settings", formSettings()));
    $("settings-message").textContent = "Saved.";
  } catch (error) {
    $("settings-message").textContent = "Not saved: " + error.message;
  }
});

refresh();
