// The style sheet and script that every catalogue page carries inside it.
// They are the same bytes in every page, so the page's Content-Security-
// Policy can name them by their hashes. The script reads the books from the
// table the writer made and changes only their order, which rows are hidden,
// and texts (textContent): no markup is ever built from a book's text.
#include "exchange/html_page.h"

namespace folioset {
namespace {

// Light or dark as the reader prefers; black on white on paper. Column widths
// are fixed, so the table does not jump as rows are hidden or moved.
constexpr char kStyle[] = R"css(
:root {
  color-scheme: light dark;
  --text: #1d1d1b; --back: #fcfcfa; --muted: #5b5b57; --line: #d9d8d2;
  --head: #efede6; --bar: #2f6aa3; --bar-other: #8e9bab; --track: #e3e1da; --mark: #b5461f;
  font: 100%/1.45 system-ui, -apple-system, "Segoe UI", sans-serif;
}
@media (prefers-color-scheme: dark) {
  :root {
    --text: #e6e4df; --back: #17191b; --muted: #a9a59c; --line: #383c40;
    --head: #23272b; --bar: #76a7dd; --bar-other: #5f6b78; --track: #2c3135; --mark: #f09a6c;
  }
}
body { margin: 0 auto; max-width: 90rem; padding: 0 1rem 2rem; color: var(--text); background: var(--back); }
h1 { font-size: 1.6rem; margin: 1rem 0 .2rem; }
h2 { font-size: 1.15rem; margin: 1.4rem 0 .5rem; }
header p { margin: 0; color: var(--muted); }
.figures { display: flex; flex-wrap: wrap; gap: 1rem 2.5rem; align-items: flex-start; }
figure { margin: 0; flex: 1 1 20rem; max-width: 36rem; }
figcaption { font-weight: 600; margin-bottom: .3rem; }
svg { display: block; width: 100%; overflow: visible; }
svg text { fill: currentColor; font-size: 12px; }
svg .bar { fill: var(--bar); }
svg .other { fill: var(--bar-other); }
svg .track { fill: var(--track); }
svg g:hover .bar, svg g:hover .other { fill: var(--mark); }
:focus-visible { outline: 3px solid var(--mark); outline-offset: 2px; }
#filter { display: flex; flex-wrap: wrap; gap: .4rem 1rem; align-items: baseline; margin: .6rem 0; }
#filter[hidden] { display: none; }
#q { font: inherit; padding: .3rem .5rem; width: min(26rem, 100%); }
#filter small, #shown { color: var(--muted); }
#shown { margin: 0; flex-basis: 100%; }
table { border-collapse: collapse; table-layout: fixed; width: 100%; min-width: 60rem; }
caption { text-align: start; color: var(--muted); padding: .3rem 0; }
th, td { padding: .3rem .5rem; border-bottom: 1px solid var(--line); vertical-align: top;
  text-align: start; overflow-wrap: anywhere; }
td:nth-child(n+2):nth-child(-n+5) { unicode-bidi: plaintext; }
thead th { background: var(--head); }
th.number, td:first-child, td:nth-child(n+6) { text-align: end; font-variant-numeric: tabular-nums; }
th { overflow-wrap: normal; }
th.number { white-space: nowrap; }
th button { font: inherit; color: inherit; background: none; border: 0; padding: 0; margin: 0;
  text-align: inherit; cursor: pointer; width: 100%; }
th[aria-sort=ascending] button::after { content: " \25B2"; }
th[aria-sort=descending] button::after { content: " \25BC"; }
col.number { width: 4.5rem; } col.title { width: 28%; } col.author { width: 17%; }
col.publisher { width: 15%; } col.genre { width: 12%; } col.copyright { width: 7.5rem; }
col.edition { width: 6rem; } col.pages { width: 5.5rem; }
@media screen {
  /* On screen each row is a grid of the same fixed columns rather than a
     table row, and the rows come in groups of 100 that the browser lays out
     only when they come into view: sorting or filtering 5000 books then costs
     about what a screenful does. The elements, and so what a screen reader
     is told, are a table still. */
  #books, #books thead, #books tbody, #books caption { display: block; }
  #books colgroup { display: none; }
  #books tr { display: grid; grid-template-columns: 4.5rem minmax(0, 28fr) minmax(0, 17fr)
    minmax(0, 15fr) minmax(0, 12fr) 7.5rem 6rem 5.5rem; }
  #books tbody { content-visibility: auto; contain-intrinsic-size: auto 3400px; }
  #books [hidden] { display: none; }
  #books thead { position: sticky; top: 0; z-index: 1; background: var(--head); }
}
@media print {
  :root { --text: #000; --back: #fff; --muted: #333; --line: #999; --head: #fff;
    --bar: #444; --bar-other: #999; --track: #ddd; font-size: 10pt; }
  body { max-width: none; padding: 0; }
  #filter { display: none; }
  tr, figure { break-inside: avoid; }
}
)css";

// The list's sorting, filter and address (its fragment: #sort=pages&dir=desc&q=dune).
// The rows come in groups (one tbody each) that the browser lays out only
// when they come into view; the rows shown fill the first groups in their
// order, the others are hidden after them, and a group with no row shown is
// hidden whole, so that no group out of view keeps the height of rows it
// no longer shows.
constexpr char kScript[] = R"js(
'use strict';
(() => {
  const table = document.getElementById('books');
  const groups = Array.from(table.tBodies);
  const room = groups.map((group) => group.rows.length); // each group keeps its number of rows
  const rows = groups.flatMap((group) => Array.from(group.rows));
  const heads = Array.from(table.tHead.rows[0].cells);
  const box = document.getElementById('filter');
  const input = document.getElementById('q');
  const shown = document.getElementById('shown');
  const keys = heads.map((th) => th.dataset.key);
  const names = heads.map((th) => th.textContent);
  const numeric = heads.map((th) => th.classList.contains('number'));
  // The reader's language order; "Book 9" before "Book 10".
  const collator = new Intl.Collator(undefined, { numeric: true });
  const listOrder = rows.map((row, i) => i);
  const orders = new Map(); // "column direction": row indexes in that order, made once
  const match = rows.map(() => true); // whether each row has all the words
  let folded = null; // each row's seven fields, folded for the filter, made at its first use
  let sorted = -1; // the column sorted by; -1: list order
  let direction = 1; // 1 ascending, -1 descending
  let query = '';
  let words = [];

  // Letter case and accents do not count: "emile" finds "Émile".
  const fold = (text) => (/[^\x00-\x7f]/.test(text)
    ? text.normalize('NFD').replace(/\p{M}/gu, '') : text).toLowerCase();

  // Row indexes sorted by `column`; equal values keep list order either way.
  function indexes(column, dir) {
    const key = column + ' ' + dir;
    if (orders.has(key)) return orders.get(key);
    const texts = rows.map((row) => row.cells[column].textContent);
    const values = numeric[column] ? texts.map(Number) : texts;
    const compare = numeric[column]
      ? (a, b) => values[a] - values[b]
      : (a, b) => collator.compare(values[a], values[b]);
    let result;
    const other = orders.get(column + ' ' + -dir);
    if (other) {
      // The other direction, read backwards a run of equal values at a time.
      result = [];
      for (let end = other.length; end > 0; ) {
        let start = end - 1;
        while (start > 0 && compare(other[start - 1], other[end - 1]) === 0) start--;
        for (let i = start; i < end; i++) result.push(other[i]);
        end = start;
      }
    } else {
      result = listOrder.slice();
      result.sort((a, b) => dir * compare(a, b) || a - b);
    }
    orders.set(key, result);
    return result;
  }

  // Puts the rows in their groups: those shown first, in order, then the rest.
  function arrange() {
    const order = sorted < 0 ? listOrder : indexes(sorted, direction);
    const next = order.filter((i) => match[i]);
    for (const i of order) if (!match[i]) next.push(i);
    let at = 0;
    groups.forEach((group, g) => {
      const part = next.slice(at, at + room[g]);
      at += room[g];
      const held = group.rows;
      if (part.length !== held.length || part.some((i, k) => rows[i] !== held[k])) {
        group.replaceChildren(...part.map((i) => rows[i]));
      }
      const empty = part.length === 0 || !match[part[0]];
      if (group.hidden !== empty) group.hidden = empty;
    });
  }

  // Marks the rows that have every word; returns how many do.
  function filter() {
    if (words.length > 0 && folded === null) {
      folded = rows.map((row) =>
        fold(Array.from(row.cells, (cell) => cell.textContent).slice(1).join('\n')));
    }
    let count = 0;
    rows.forEach((row, i) => {
      const has = words.every((word) => folded[i].includes(word));
      match[i] = has;
      if (row.hidden === has) row.hidden = !has;
      if (has) count++;
    });
    return count;
  }

  function show(column, dir, text) {
    if (column !== sorted || dir !== direction) {
      sorted = column;
      direction = dir;
      heads.forEach((th, i) => {
        if (i === column) th.setAttribute('aria-sort', dir > 0 ? 'ascending' : 'descending');
        else th.removeAttribute('aria-sort');
      });
    }
    query = text;
    words = fold(text).split(/\s+/).filter((word) => word !== '');
    const count = filter();
    arrange();
    const books = rows.length === 1 ? 'book' : 'books';
    const how = sorted < 0 ? 'in list order'
      : 'sorted by ' + names[sorted] + (direction > 0 ? ', ascending' : ', descending');
    shown.textContent = count + ' of ' + rows.length + ' ' + books + ' shown, ' + how + '.';
  }

  // The view from the address, as opened, bookmarked or sent.
  function read() {
    const state = new URLSearchParams(location.hash.slice(1));
    const text = state.get('q') || '';
    if (input.value !== text) input.value = text;
    show(keys.indexOf(state.get('sort')), state.get('dir') === 'desc' ? -1 : 1, text);
  }

  // The view into the address, without a new history entry for each key.
  function write() {
    const state = new URLSearchParams();
    if (sorted >= 0) state.set('sort', keys[sorted]);
    if (sorted >= 0 && direction < 0) state.set('dir', 'desc');
    if (query !== '') state.set('q', query);
    const address = location.href.split('#')[0];
    const fragment = state.toString();
    history.replaceState(null, '', fragment === '' ? address : address + '#' + fragment);
  }

  heads.forEach((th, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = names[i];
    th.textContent = '';
    th.appendChild(button);
    button.addEventListener('click', () => {
      show(i, i === sorted ? -direction : 1, query);
      write();
    });
  });
  input.addEventListener('input', () => {
    show(sorted, direction, input.value);
    write();
  });
  window.addEventListener('hashchange', read);
  box.hidden = false;
  read();
})();
)js";

}  // namespace

std::string_view HtmlPageScript() { return {kScript, sizeof kScript - 1}; }
std::string_view HtmlPageStyle() { return {kStyle, sizeof kStyle - 1}; }

}  // namespace folioset
