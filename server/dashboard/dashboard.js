// The tracker dashboard: reads the JSON endpoints under /api/ and draws each plot as SVG by hand.
// Text from the database reaches the page only as text nodes, never as markup. Every bar carries
// its series, label and value as data attributes (tests read the plots through them).
"use strict";

const SVG = "http://www.w3.org/2000/svg";

function svgElement(name, attributes, text) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes || {})) element.setAttribute(key, String(value));
  if (text !== undefined) element.textContent = String(text);
  return element;
}

// A whole tick step of at least a quarter of `value` (the plots count things).
function tickStep(value) {
  const raw = value / 4;
  if (raw <= 1) return 1;
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const step of [1, 2, 2.5, 5, 10]) {
    if (step * power >= raw) return Math.ceil(step * power);
  }
  return 10 * power;
}

// A grouped bar chart: `labels` along x, one bar per series in each group.
function barChart(container, labels, series, { width = 900, height = 230 } = {}) {
  container.replaceChildren();
  if (labels.length === 0) {
    const empty = document.createElement("p");
    empty.className = "empty";
    empty.textContent = "Nothing stored yet.";
    container.append(empty);
    return;
  }
  if (series.length > 1) {
    const legend = document.createElement("div");
    legend.className = "legend";
    series.forEach((s, i) => {
      const item = document.createElement("span");
      item.className = "s" + (i % 5);
      item.textContent = s.name;
      legend.append(item);
    });
    container.append(legend);
  }
  const left = 70, right = 8, top = 14, bottom = 56;
  const plotWidth = width - left - right, plotHeight = height - top - bottom;
  const step = tickStep(Math.max(0, ...series.flatMap((s) => s.values)));
  const maximum = 4 * step;
  const svg = svgElement("svg", { viewBox: `0 0 ${width} ${height}`, role: "img" });
  for (let i = 0; i <= 4; ++i) {
    const y = top + plotHeight - (plotHeight * i) / 4;
    svg.append(svgElement("line", { class: "grid", x1: left, x2: width - right, y1: y, y2: y }));
    svg.append(svgElement("text", { x: left - 6, y: y + 4, "text-anchor": "end" }, step * i));
  }
  const groupWidth = plotWidth / labels.length;
  const barWidth = Math.max(2, Math.min(40, (groupWidth * 0.8) / series.length));
  labels.forEach((label, g) => {
    const groupLeft = left + g * groupWidth + (groupWidth - barWidth * series.length) / 2;
    series.forEach((s, i) => {
      const value = s.values[g];
      const barHeight = (plotHeight * value) / maximum;
      const x = groupLeft + i * barWidth;
      const y = top + plotHeight - barHeight;
      const bar = svgElement("rect", {
        class: "s" + (i % 5), x, y, width: Math.max(1, barWidth - 2), height: barHeight,
        "data-series": s.name, "data-label": label, "data-value": value,
      });
      bar.append(svgElement("title", {}, `${s.name}, ${label}: ${value}`));
      svg.append(bar);
      if (value > 0) {
        svg.append(svgElement("text", { class: "value", x: x + barWidth / 2 - 1, y: y - 3, "text-anchor": "middle" }, value));
      }
    });
    const x = left + g * groupWidth + groupWidth / 2;
    if (g % Math.ceil(labels.length / 16) === 0) {
      svg.append(svgElement("text", {
        x, y: top + plotHeight + 14, "text-anchor": "end", transform: `rotate(-35 ${x} ${top + plotHeight + 14})`,
      }, label));
    }
  });
  container.append(svg);
}

async function api(name, game) {
  const query = game === undefined ? "" : "?game=" + encodeURIComponent(game);
  const answer = await fetch("/api/" + name + query, { credentials: "same-origin", cache: "no-store" });
  if (answer.status === 401) {
    window.location.assign("/dashboard");
    throw new Error("the session ended; log in again");
  }
  if (answer.status === 503) throw new Error("the database is unavailable; the tracker reconnects by itself");
  if (!answer.ok) throw new Error(`/api/${name}: HTTP ${answer.status}`);
  return answer.json();
}

function chartOf(plot) {
  return document.querySelector(`[data-plot="${plot}"] .chart`);
}

function drawPlayers(days) {
  barChart(chartOf("players"), days.map((d) => d.day), [
    { name: "installs", values: days.map((d) => d.installs) },
    { name: "active players", values: days.map((d) => d.active) },
  ]);
}

function drawSessions(buckets) {
  const labels = buckets.some((b) => b.sessions > 0) ? buckets.map((b) => b.label) : [];
  barChart(chartOf("sessions"), labels, [{ name: "sessions", values: buckets.map((b) => b.sessions) }],
           { width: 440, height: 250 });
}

function drawPayments(days) {
  barChart(chartOf("payments"), days.map((d) => d.day), [{ name: "payments", values: days.map((d) => d.payments) }],
           { width: 440, height: 250 });
}

function drawFunnel(rows) {
  const steps = [...new Set(rows.map((r) => r.step))];
  const statuses = [...new Set(rows.map((r) => r.status))].sort((a, b) => a - b);
  const players = new Map(rows.map((r) => [r.step + "\u0000" + r.status, r.players]));
  barChart(chartOf("funnel"), steps, statuses.map((status) => ({
    name: status === 1 ? "completed (status 1)" : `status ${status}`,
    values: steps.map((step) => players.get(step + "\u0000" + status) || 0),
  })));
}

function drawRefusals(rows) {
  const body = document.querySelector('[data-plot="refusals"] tbody');
  body.replaceChildren();
  for (const row of rows) {
    const line = document.createElement("tr");
    line.dataset.endpoint = row.endpoint;
    line.dataset.status = row.status;
    line.dataset.reason = row.reason;
    for (const [text, cls] of [[row.time.replace("T", " ").replace("Z", ""), ""], [row.endpoint, ""],
                               [row.status, ""], [row.reason, "reason"]]) {
      const cell = document.createElement("td");
      cell.textContent = String(text);
      if (cls) cell.className = cls;
      line.append(cell);
    }
    body.append(line);
  }
  if (rows.length === 0) {
    const line = document.createElement("tr");
    const cell = document.createElement("td");
    cell.colSpan = 4;
    cell.className = "empty";
    cell.textContent = "No refused requests.";
    line.append(cell);
    body.append(line);
  }
}

async function load() {
  const status = document.getElementById("status");
  const select = document.getElementById("game");
  document.documentElement.dataset.ready = "";
  status.textContent = "Loading…";
  try {
    if (select.options.length === 0) {
      for (const game of await api("games")) select.append(new Option("game " + game.gameId, game.gameId));
    }
    const game = select.value;
    const [players, sessions, funnel, payments, refusals] = await Promise.all([
      api("players-per-day", game), api("session-lengths", game), api("level-funnel", game),
      api("payments-per-day", game), api("refusals"),
    ]);
    drawPlayers(players);
    drawSessions(sessions);
    drawFunnel(funnel);
    drawPayments(payments);
    drawRefusals(refusals);
    status.textContent = "Updated " + new Date().toISOString().slice(0, 19).replace("T", " ") + " UTC";
    document.documentElement.dataset.ready = "1";
  } catch (error) {
    status.textContent = "Could not load: " + error.message;
    document.documentElement.dataset.ready = "error: " + error.message;
  }
}

document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("game").addEventListener("change", load);
  document.getElementById("reload").addEventListener("click", load);
  load();
});
