// The scripts of the archive's pages, which the server writes whole: these
// sort and filter its tables and draw the history's chart. Every value from
// the archive is untrusted text: it goes into the chart through textContent
// and attributes set one by one, never through innerHTML.
"use strict";

const SVG = "http://www.w3.org/2000/svg";

function svg(tag, attrs, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
  if (text !== undefined) node.textContent = String(text);
  return node;
}

// What a chart shows of a text: its first 200 characters, as the pages do.
const PAGE_CHARS = 200;

function clip(text) {
  return text.length <= PAGE_CHARS ? text : text.slice(0, PAGE_CHARS) + "\u2026";
}

function fmt(value, digits) {
  if (value === null || value === undefined) return "";
  if (typeof value === "boolean") return value ? "yes" : "no";
  if (typeof value === "number") return value.toFixed(digits === undefined ? 3 : digits);
  return clip(String(value));
}

// A date of the archive (ISO 8601, UTC) as "2026-12-31 15:12", which does not wrap.
function shortDate(value) {
  if (!value) return "";
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(value);
  return m ? `${m[1]} ${m[2]}` : String(value);
}

// --- The scores table ---------------------------------------------------------

// The server writes the table; this sorts it, filters it and picks two results to compare.
function scoresPage() {
  const table = document.getElementById("scores");
  const body = table.tBodies[0];
  const filter = document.getElementById("filter");
  const publishable = document.getElementById("publishable");
  const hideEmulated = document.getElementById("hide-emulated");
  const compare = document.getElementById("compare");
  const heads = Array.from(table.tHead.rows[0].cells).filter((th) => th.dataset.key);
  const rows = Array.from(body.rows).map((tr) => {
    const cells = {};
    for (const td of tr.cells) if (td.dataset.key) cells[td.dataset.key] = td;
    const text = Array.from(tr.cells).map((td) => td.textContent).join(" ").toLowerCase();
    return {tr, cells, text, id: tr.dataset.id, publishable: tr.dataset.publishable === "true",
            emulated: tr.dataset.emulated === "true"};
  });
  let sortKey = "score", sortType = "number", sortDir = -1;
  const picked = new Set();

  function matches(r) {
    if (publishable.checked && !r.publishable) return false;
    if (hideEmulated.checked && r.emulated) return false;
    const words = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
    return words.every((w) => r.text.includes(w));
  }

  function value(r) {
    const v = r.cells[sortKey].dataset.value;
    if (v === undefined) return null;
    return sortType === "number" ? Number(v) : v;
  }

  function compareRows(a, b) {
    const x = value(a), y = value(b);
    if (x === null) return y === null ? 0 : 1;
    if (y === null) return -1;
    if (sortType === "number") return sortDir * (x - y);
    return sortDir * x.localeCompare(y);
  }

  function draw() {
    const sorted = rows.slice().sort(compareRows);
    let shown = 0;
    for (const r of sorted) {
      r.tr.hidden = !matches(r);
      if (!r.tr.hidden) shown++;
      body.append(r.tr);
    }
    document.getElementById("count").textContent = `${shown} of ${rows.length} results`;
    for (const th of heads) {
      th.classList.toggle("sorted", th.dataset.key === sortKey);
      th.setAttribute("aria-sort", th.dataset.key !== sortKey ? "none" : sortDir > 0 ? "ascending" : "descending");
    }
  }

  for (const r of rows) {
    const pick = r.tr.querySelector("input[type=checkbox]");
    pick.addEventListener("change", () => {
      if (pick.checked) picked.add(r.id); else picked.delete(r.id);
      compare.disabled = picked.size !== 2;
    });
  }
  for (const th of heads) {
    th.addEventListener("click", () => {
      if (sortKey === th.dataset.key) {
        sortDir = -sortDir;
      } else {
        sortKey = th.dataset.key;
        sortType = th.dataset.type || "text";
        sortDir = sortType === "number" ? -1 : 1;
      }
      draw();
    });
  }
  for (const input of [filter, publishable, hideEmulated]) input.addEventListener("input", draw);
  compare.addEventListener("click", () => {
    const [a, b] = Array.from(picked);
    window.location.href = `/compare?a=${encodeURIComponent(a)}&b=${encodeURIComponent(b)}`;
  });
  draw();
  table.dataset.loaded = "true";
}

// --- The history chart --------------------------------------------------------

// A round step for about `count` intervals from 0 to `high`: 1, 2, 2.5 or 5 times a power of ten.
function roundStep(high, count) {
  const raw = high / count;
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const m of [1, 2, 2.5, 5, 10]) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

const ORDERS = {date: "date of the result (UTC)", label: "build label"};
const KIND_NAMES = {"publishable": "publishable", "short-batch": "short batches",
                    "instructions": "instruction counts", "other": "not publishable"};

// A point's marker: a filled circle for a publishable score, a hollow one for another score, a hollow
// triangle for short batches and a filled diamond for instruction counts.
function marker(kind, cx, cy, r, attrs) {
  if (kind === "short-batch") {
    const d = `M${cx},${cy - r * 1.2}L${cx + r * 1.1},${cy + r * 0.8}L${cx - r * 1.1},${cy + r * 0.8}Z`;
    return svg("path", Object.assign({d}, attrs));
  }
  if (kind === "instructions") {
    const d = `M${cx},${cy - r * 1.3}L${cx + r * 1.1},${cy}L${cx},${cy + r * 1.3}L${cx - r * 1.1},${cy}Z`;
    return svg("path", Object.assign({d}, attrs));
  }
  return svg("circle", Object.assign({cx, cy, r}, attrs));
}

// How wide a tick's text is, about, in the chart's units (11 px type).
function textWidth(text) {
  return 6.2 * text.length;
}

function drawHistory(chart, points, order, kinds) {
  chart.replaceChildren();
  const width = 800, height = 400, left = 80, right = 64, top = 36, bottom = 82;
  chart.setAttribute("viewBox", `0 0 ${width} ${height}`);
  chart.append(svg("text", {x: left + (width - left - right) / 2, y: 18, "text-anchor": "middle", class: "title"},
                   `Median score of each result, ordered by ${ORDERS[order] || order}`));
  // The legend: a marker for each kind of point the series holds.
  let lx = left;
  for (const kind of kinds) {
    const entry = svg("g", {class: "legend-entry", "data-kind": kind});
    entry.append(marker(kind, lx + 6, height - 14, 5, {class: `key kind-${kind}`}));
    entry.append(svg("text", {x: lx + 16, y: height - 10, class: "tick"}, KIND_NAMES[kind]));
    chart.append(entry);
    lx += 36 + textWidth(KIND_NAMES[kind]);
  }
  const scored = points.filter((p) => p.score !== null);
  if (!scored.length) return;
  // The y axis starts at zero, so that a change looks as large as it is, and
  // its ticks are round numbers.
  const highest = Math.max(...scored.map((p) => p.high !== null ? p.high : p.score));
  const step = roundStep(highest * 1.05, 4);
  const high = Math.ceil(highest * 1.05 / step) * step;
  const n = points.length;
  const x = (i) => left + (n === 1 ? 0.5 : i / (n - 1)) * (width - left - right);
  const y = (v) => top + (1 - v / high) * (height - top - bottom);
  chart.append(svg("line", {x1: left, y1: y(0), x2: width - right, y2: y(0), class: "axis"}));
  chart.append(svg("line", {x1: left, y1: top, x2: left, y2: y(0), class: "axis"}));
  for (let k = 0; k * step <= high + step / 1e6; k++) {
    const v = k * step;
    const digits = Number.isInteger(step) ? 0 : Math.min(3, Math.ceil(-Math.log10(step % 1 || step)));
    chart.append(svg("text", {x: left - 6, y: y(v) + 4, "text-anchor": "end", class: "tick y-tick",
                              "data-value": v}, v.toFixed(digits)));
  }
  chart.append(svg("text", {x: 14, y: top + (height - top - bottom) / 2, class: "axis-label",
                            transform: `rotate(-90 14 ${top + (height - top - bottom) / 2})`,
                            "text-anchor": "middle"}, "iterations/s"));
  chart.append(svg("text", {x: left + (width - left - right) / 2, y: height - bottom + 40, "text-anchor": "middle",
                            class: "axis-label x-title"}, ORDERS[order] || order));
  // One kind of tick along x, the one the points are ordered by: as many as fit side by side, the last
  // point's always among them (the margin on the right holds half of its text).
  const tickText = (p) => order === "label" ? (p.label ? clip(p.label) : "no label") : shortDate(p.date);
  const widest = Math.max(...points.map((p) => textWidth(tickText(p)))) + 12;
  const fit = Math.max(1, Math.floor((width - left - right) / widest));
  const every = Math.max(1, Math.ceil((n - 1) / fit));
  let path = "";
  points.forEach((p, i) => {
    if (p.score === null) return;
    path += `${path ? "L" : "M"}${x(i).toFixed(1)},${y(p.score).toFixed(1)}`;
  });
  chart.append(svg("path", {d: path, class: "trend"}));
  points.forEach((p, i) => {
    if ((i % every === 0 && n - 1 - i >= every) || i === n - 1) {
      chart.append(svg("text", {x: x(i), y: height - bottom + 18, "text-anchor": "middle", class: "tick x-tick"},
                       tickText(p)));
    }
    if (p.score === null) return;
    if (p.low !== null && p.high !== null) {
      chart.append(svg("line", {x1: x(i), x2: x(i), y1: y(p.low), y2: y(p.high), class: "interval"}));
    }
    const dot = marker(p.kind, x(i), y(p.score), 5, {class: `point kind-${p.kind} ${p.verdict}`, "data-id": p.id,
                                                    "data-verdict": p.verdict, "data-kind": p.kind});
    const counts = p.instructions !== null ? `, median ${fmt(p.instructions, 0)} instructions` : "";
    dot.append(svg("title", {}, `result ${p.id} ${fmt(p.label)}: ${KIND_NAMES[p.kind]}${counts}, score ` +
                                `${fmt(p.score)}; ${p.verdict}: ${p.said}`));
    chart.append(dot);
    if (["slower", "faster", "more-instructions", "fewer-instructions"].includes(p.verdict)) {
      chart.append(svg("circle", {cx: x(i), cy: y(p.score), r: 10, class: `mark ${p.verdict}`}));
    }
  });
}

// The server writes the table of points, each row holding its figures; this draws them, and shows or
// hides each kind of point in the chart and the table alike.
function historyPage() {
  const chart = document.getElementById("chart");
  const order = document.getElementById("order");
  const rows = Array.from(document.getElementById("points").tBodies[0].rows);
  const number = (v) => (v === undefined ? null : Number(v));
  const points = rows.map((tr) => ({
    tr, id: tr.dataset.id, kind: tr.dataset.kind, verdict: tr.dataset.verdict, score: number(tr.dataset.score),
    low: number(tr.dataset.low), high: number(tr.dataset.high), instructions: number(tr.dataset.instructions),
    label: tr.dataset.label || null, date: tr.dataset.date, said: tr.cells[tr.cells.length - 1].textContent,
  }));
  const kinds = Object.keys(KIND_NAMES).filter((k) => points.some((p) => p.kind === k));
  const boxes = Array.from(document.querySelectorAll("#kinds input[type=checkbox]"));

  function draw() {
    const shown = new Set(boxes.length ? boxes.filter((b) => b.checked).map((b) => b.value) : kinds);
    for (const p of points) p.tr.hidden = !shown.has(p.kind);
    drawHistory(chart, points.filter((p) => shown.has(p.kind)), document.body.dataset.order, kinds);
    chart.dataset.drawn = "true";
  }
  // Another order is another judgement of every point: the server's.
  document.getElementById("order-show").hidden = true;
  order.addEventListener("change", () => document.getElementById("order-form").submit());
  for (const box of boxes) box.addEventListener("change", draw);
  draw();
}

document.addEventListener("DOMContentLoaded", () => {
  const page = document.body.dataset.page;
  if (page === "scores") scoresPage();
  if (page === "history") historyPage();
});
