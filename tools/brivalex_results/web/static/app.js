// The scripts of the archive's pages. Every value from the archive is
// untrusted text: it goes into the page through textContent and attributes
// set one by one, never through innerHTML.
"use strict";

const SVG = "http://www.w3.org/2000/svg";

function el(tag, text, attrs) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
  return node;
}

function svg(tag, attrs, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
  if (text !== undefined) node.textContent = String(text);
  return node;
}

// What a page shows of a text: its first 200 characters (the API has all of it).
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

// Every page of an API list: the list, or the object whose `points` are the list, of all its pages
// (the API pages its lists and names the next page in a Link header).
async function getJSON(url) {
  let all = null;
  let next = url;
  while (next) {
    const response = await fetch(next, {headers: {"Accept": "application/json"}});
    if (!response.ok) throw new Error(`${next}: ${response.status}`);
    const data = await response.json();
    if (all === null) all = data;
    else if (Array.isArray(all)) all.push(...data);
    else all.points.push(...data.points);
    const link = /<([^>]*)>;\s*rel="next"/.exec(response.headers.get("Link") || "");
    next = link ? link[1] : null;
  }
  return all;
}

function field(r, key) {
  return ["host", "board", "parameters"].includes(key) ? r.series[key] : r[key];
}

// A date of the archive (ISO 8601, UTC) as "2026-12-31 15:12", which does not wrap.
function shortDate(value) {
  if (!value) return "";
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(value);
  return m ? `${m[1]} ${m[2]}` : String(value);
}

// A memory location on one line; the port's unfilled text is "not stated".
function memoryText(value, unstated) {
  if (value === null || value === undefined) return "";
  const text = String(value).split(/\s+/).filter(Boolean).join(" ");
  return unstated && text.startsWith(unstated) ? "not stated" : text;
}

// What a cell of the scores table shows for one result.
function cellText(r, key, unstated) {
  if (key === "date_utc") return shortDate(r.date_utc);
  if (key === "memory") return memoryText(r.memory, unstated);
  if (key === "runs_counted") return `${r.runs_counted} of ${r.runs_total}`;
  return fmt(field(r, key), key === "contexts" ? 0 : 3);
}

// --- The scores table ---------------------------------------------------------

function scoresPage() {
  const table = document.getElementById("scores");
  const body = table.tBodies[0];
  const filter = document.getElementById("filter");
  const publishable = document.getElementById("publishable");
  const hideEmulated = document.getElementById("hide-emulated");
  const compare = document.getElementById("compare");
  const status = document.getElementById("status");
  const heads = Array.from(table.tHead.rows[0].cells).filter((th) => th.dataset.key);
  const unstated = table.dataset.unstatedMemory;
  let rows = [];
  let sortKey = "score", sortType = "number", sortDir = -1;
  const picked = new Set();

  function matches(r) {
    if (publishable.checked && !r.publishable) return false;
    if (hideEmulated.checked && r.emulated) return false;
    const words = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
    const text = heads.map((th) => cellText(r, th.dataset.key, unstated)).join(" ").toLowerCase();
    return words.every((w) => text.includes(w));
  }

  function compareRows(a, b) {
    const x = field(a, sortKey), y = field(b, sortKey);
    if (x === null || x === undefined) return (y === null || y === undefined) ? 0 : 1;
    if (y === null || y === undefined) return -1;
    if (sortType === "number") return sortDir * (x - y);
    return sortDir * String(x).localeCompare(String(y));
  }

  function draw() {
    const shown = rows.filter(matches).sort(compareRows);
    body.replaceChildren();
    for (const r of shown) {
      const tr = el("tr", null, {"data-id": r.id});
      const pick = el("input", null, {type: "checkbox", "aria-label": `pick result ${r.id}`});
      pick.checked = picked.has(r.id);
      pick.addEventListener("change", () => {
        if (pick.checked) picked.add(r.id); else picked.delete(r.id);
        compare.disabled = picked.size !== 2;
      });
      const first = el("td");
      first.append(pick);
      tr.append(first);
      for (const th of heads) {
        const key = th.dataset.key;
        const td = el("td", null, {"data-key": key});
        if (key === "score") {
          td.append(el("a", fmt(r.score), {href: `/result/${r.id}`}));
        } else if (key === "host") {
          td.append(el("a", r.series.host || "not recorded", {href: `/series/${r.series.id}`}));
        } else {
          td.textContent = cellText(r, key, unstated);
        }
        // A cell keeps to one line; what it cuts short shows on hovering.
        const full = key === "memory" || key === "date_utc" ? fmt(field(r, key)) : td.textContent;
        if (full) td.title = full;
        tr.append(td);
      }
      body.append(tr);
    }
    document.getElementById("count").textContent = `${shown.length} of ${rows.length} results`;
    for (const th of heads) {
      th.classList.toggle("sorted", th.dataset.key === sortKey);
      th.setAttribute("aria-sort", th.dataset.key !== sortKey ? "none" : sortDir > 0 ? "ascending" : "descending");
    }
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

  getJSON("/api/results").then((data) => {
    rows = data;
    status.textContent = rows.length ? "" : "The archive holds no result yet.";
    draw();
    table.dataset.loaded = "true";
  }).catch((e) => { status.textContent = `Cannot load the results: ${e.message}`; });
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

function drawHistory(chart, points, order) {
  chart.replaceChildren();
  const width = 800, height = 380, left = 80, right = 20, top = 36, bottom = 62;
  chart.setAttribute("viewBox", `0 0 ${width} ${height}`);
  const scored = points.filter((p) => p.score !== null);
  if (!scored.length) return;
  // The y axis starts at zero, so that a change looks as large as it is, and
  // its ticks are round numbers.
  const highest = Math.max(...scored.map((p) => p.score_high !== null ? p.score_high : p.score));
  const step = roundStep(highest * 1.05, 4);
  const high = Math.ceil(highest * 1.05 / step) * step;
  const x = (i) => left + (points.length === 1 ? 0.5 : i / (points.length - 1)) * (width - left - right);
  const y = (v) => top + (1 - v / high) * (height - top - bottom);
  chart.append(svg("text", {x: left + (width - left - right) / 2, y: 18, "text-anchor": "middle", class: "title"},
                   `Median score of each result, ordered by ${ORDERS[order] || order}`));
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
  chart.append(svg("text", {x: left + (width - left - right) / 2, y: height - 10, "text-anchor": "middle",
                            class: "axis-label x-title"}, ORDERS[order] || order));
  // One kind of tick along x, the one the points are ordered by; at most ten.
  const every = Math.max(1, Math.ceil(points.length / 10));
  const tickText = (p) => order === "label" ? (p.label ? clip(p.label) : "no label") : shortDate(p.date_utc);
  let path = "";
  points.forEach((p, i) => {
    if (p.score === null) return;
    path += `${path ? "L" : "M"}${x(i).toFixed(1)},${y(p.score).toFixed(1)}`;
  });
  chart.append(svg("path", {d: path, class: "trend"}));
  points.forEach((p, i) => {
    if (i % every === 0 || i === points.length - 1) {
      chart.append(svg("text", {x: x(i), y: height - bottom + 18, "text-anchor": "middle", class: "tick x-tick"},
                       tickText(p)));
    }
    if (p.score === null) return;
    if (p.score_low !== null && p.score_high !== null) {
      chart.append(svg("line", {x1: x(i), x2: x(i), y1: y(p.score_low), y2: y(p.score_high), class: "interval"}));
    }
    const verdict = p.judgement.verdict;
    const dot = svg("circle", {cx: x(i), cy: y(p.score), r: 5, class: `point ${verdict}`,
                               "data-id": p.id, "data-verdict": verdict});
    dot.append(svg("title", {}, `result ${p.id} ${fmt(p.label)} ${fmt(p.score)}: ${verdict}`));
    chart.append(dot);
    if (["slower", "faster", "more-instructions", "fewer-instructions"].includes(verdict)) {
      chart.append(svg("circle", {cx: x(i), cy: y(p.score), r: 10, class: `mark ${verdict}`}));
    }
  });
}

function historyPage() {
  const id = document.body.dataset.series;
  const chart = document.getElementById("chart");
  const order = document.getElementById("order");
  const body = document.getElementById("points").tBodies[0];
  const status = document.getElementById("status");

  function load() {
    getJSON(`/api/series/${encodeURIComponent(id)}/history?order=${encodeURIComponent(order.value)}`)
      .then((data) => {
        drawHistory(chart, data.points, order.value);
        body.replaceChildren();
        for (const p of data.points) {
          const j = p.judgement;
          const tr = el("tr", null, {class: j.verdict});
          const link = el("td");
          link.append(el("a", p.id, {href: `/result/${p.id}`}));
          tr.append(link);
          const ratio = j.ratio === null ? j.reason : `${fmt(j.ratio, 4)} (${fmt(j.low, 4)} to ${fmt(j.high, 4)})`;
          for (const v of [p.label, shortDate(p.date_utc), p.compiler_version, p.compiler_flags, fmt(p.score), j.verdict,
                           ratio]) {
            tr.append(el("td", fmt(v)));
          }
          body.append(tr);
        }
        status.textContent = "";
        chart.dataset.drawn = "true";
      })
      .catch((e) => { status.textContent = `Cannot load the history: ${e.message}`; });
  }
  order.addEventListener("change", load);
  load();
}

document.addEventListener("DOMContentLoaded", () => {
  const page = document.body.dataset.page;
  if (page === "scores") scoresPage();
  if (page === "history") historyPage();
});
