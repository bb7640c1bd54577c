// The style sheet and script that every catalogue page carries inside it.
// They are the same bytes in every page, so the page's Content-Security-
// Policy can name them by their hashes. The script reads the books from the
// table the writer made and changes only their order, which rows are hidden,
// and texts (textContent): no markup is ever built from a book's text.
#include "exchange/html_page.h"

namespace folioset {
namespace {

// Light or dark as the reader prefers; black on white on paper. Column widths
// are fixed, so the table does not jump as rows are hidden or moved. On a
// narrow screen each book is a block of a few lines, and the headings a row
// of buttons; on paper the headings repeat on every page and the charts come
// after the list.
constexpr char kStyle[] = R"css(
:root {
  color-scheme: light dark;
  --text: #1d1d1b; --back: #fcfcfa; --muted: #5b5b57; --line: #d9d8d2; --link: #1f5a96;
  --head: #efede6; --bar: #2f6aa3; --bar-other: #8e9bab; --mark: #b5461f;
  font: 100%/1.45 system-ui, -apple-system, "Segoe UI", sans-serif;
}
@media (prefers-color-scheme: dark) {
  :root {
    --text: #e6e4df; --back: #17191b; --muted: #a9a59c; --line: #383c40; --link: #8cb8ec;
    --head: #23272b; --bar: #76a7dd; --bar-other: #5f6b78; --mark: #f09a6c;
  }
}
body { margin: 0 auto; max-width: 90rem; padding: 0 1rem 2rem; color: var(--text); background: var(--back); }
h1 { font-size: 1.6rem; margin: .8rem 0 .1rem; }
header p { margin: 0; color: var(--muted); }
a { color: var(--link); }
:focus-visible { outline: 3px solid var(--mark); outline-offset: 2px; }
.vh { position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%); white-space: nowrap; }
details { margin: .5rem 0; }
summary { cursor: pointer; font-weight: 600; }
details > p { margin: .3rem 0; color: var(--muted); }
.figures { display: flex; flex-wrap: wrap; gap: 1rem 2.5rem; align-items: flex-start; }
.chart { flex: 1 1 20rem; max-width: 36rem; border-collapse: collapse; table-layout: fixed; }
.chart caption { font-weight: 600; text-align: start; padding: .3rem 0; }
.chart th, .chart td { padding: .1rem .4rem; border-bottom: 1px solid var(--line); text-align: start;
  font-weight: normal; overflow-wrap: anywhere; }
.chart thead th { font-weight: 600; }
.chart thead th:first-child { width: 38%; }
.chart thead th:last-child { width: 6.5em; }
.chart .number, .chart td { text-align: end; font-variant-numeric: tabular-nums; white-space: nowrap; }
.chart td span { display: inline-block; min-width: 3.2em; }
.chart svg { display: inline-block; width: calc(100% - 3.6em); height: .8em; margin-inline-start: .4em; }
.chart .bar { fill: var(--bar); }
.chart .other { fill: var(--bar-other); }
.chart a[aria-current] { font-weight: 700; color: var(--mark); }
#filter { display: flex; flex-wrap: wrap; gap: .3rem .8rem; align-items: baseline; padding: .4rem 0;
  background: var(--back); }
#filter[hidden] { display: none; }
#q { font: inherit; padding: .3rem .5rem; width: min(26rem, 100%); }
#filter small, #shown { color: var(--muted); }
#shown { margin: 0; flex: 1 1 20rem; }
#all { font: inherit; }
#books { border-collapse: collapse; table-layout: fixed; width: 100%; }
#books caption { text-align: start; color: var(--muted); padding: .3rem 0; }
#books th, #books td { padding: .3rem .5rem; border-bottom: 1px solid var(--line); vertical-align: top;
  text-align: start; overflow-wrap: anywhere; }
#books td:nth-child(n+2):nth-child(-n+5) { unicode-bidi: plaintext; }
#books thead th { background: var(--head); overflow-wrap: normal; white-space: nowrap; }
#books .number, #books td:first-child, #books td:nth-child(n+6) { text-align: end;
  font-variant-numeric: tabular-nums; }
#books tr[hidden], #books tbody[hidden] { display: none; }
th button { font: inherit; color: inherit; background: none; border: 0; padding: 0; margin: 0;
  text-align: inherit; cursor: pointer; width: 100%; text-decoration: underline dotted; }
th button span { display: inline-block; width: 1em; text-align: center; text-decoration: none; }
th button span::after { content: "\2195"; opacity: .55; }
th[aria-sort=ascending] button span::after { content: "\25B2"; opacity: 1; }
th[aria-sort=descending] button span::after { content: "\25BC"; opacity: 1; }
col.number { width: 4.5rem; } col.title { width: 28%; } col.author { width: 17%; }
col.publisher { width: 15%; } col.genre { width: 12%; } col.copyright { width: 8rem; }
col.edition { width: 6.5rem; } col.pages { width: 6rem; }
@media screen {
  /* The filter stays in reach while the list scrolls, the headings below it. */
  #filter { position: sticky; top: 0; z-index: 2; }
  #books thead th { position: sticky; top: var(--below-filter, 0); z-index: 1; }
  /* A long list's rows are grids of the same fixed columns rather than table
     rows, in groups of 100 that the browser lays out only when they come into
     view: sorting or filtering 5000 books then costs about what a screenful
     does. The elements are a table still, which tells its size and each row
     its place. */
  #books.long, #books.long thead, #books.long tbody, #books.long caption { display: block; }
  #books.long colgroup { display: none; }
  #books.long tr { display: grid; grid-template-columns: 4.5rem minmax(0, 28fr) minmax(0, 17fr)
    minmax(0, 15fr) minmax(0, 12fr) 8rem 6.5rem 6rem; }
  #books.long tbody { content-visibility: auto; contain-intrinsic-size: auto 3400px; }
  #books.long thead { position: sticky; top: var(--below-filter, 0); z-index: 1; }
}
@media screen and (max-width: 40rem) {
  body { padding: 0 .6rem 2rem; }
  #q-how { display: none; }
  #books, #books thead, #books tbody, #books caption, #books.long tbody { display: block; }
  #books colgroup { display: none; }
  #books thead { position: static; }
  #books thead tr, #books.long thead tr { display: flex; flex-wrap: wrap; gap: .3rem; padding-bottom: .4rem; }
  #books thead th { position: static; border: 0; padding: .1rem .4rem; border-radius: .3rem; }
  #books tbody tr, #books.long tbody tr { display: grid; grid-template-columns: 3rem repeat(3, minmax(0, 1fr));
    padding: .4rem 0; border-bottom: 1px solid var(--line); }
  #books td { border: 0; padding: 0 .3rem; text-align: start; }
  #books td:nth-child(1) { grid-row: 1 / span 4; text-align: end; color: var(--muted); }
  #books td:nth-child(2) { grid-column: 2 / 5; font-weight: 600; }
  #books td:nth-child(3) { grid-column: 2 / 5; }
  #books td:nth-child(4) { grid-column: 2 / 4; color: var(--muted); }
  #books td:nth-child(5) { grid-column: 4 / 5; color: var(--muted); }
  #books td:nth-child(n+6) { grid-row: 4; text-align: start; }
  #books td:nth-child(6) { grid-column: 2; }
  #books td:nth-child(7) { grid-column: 3; }
  #books td:nth-child(8) { grid-column: 4; }
  #books td:nth-child(n+6):empty { display: none; }
  #books td:nth-child(6)::before { content: "Year " / ""; color: var(--muted); }
  #books td:nth-child(7)::before { content: "Edition " / ""; color: var(--muted); }
  #books td:nth-child(8)::after { content: " pages" / ""; color: var(--muted); }
}
@media print {
  :root { --text: #000; --back: #fff; --muted: #333; --line: #999; --head: #fff; --link: #000;
    --bar: #444; --bar-other: #999; font-size: 10pt; }
  body { max-width: none; padding: 0; }
  #filter { display: none; }
  /* The list first; the charts after it, on a page of their own. */
  main { display: flex; flex-direction: column; }
  details { order: 1; break-before: page; }
  /* Headings as plain text, so that they repeat on every page. */
  th button { display: contents; }
  th button span { display: none; }
  #books th, #books td { overflow-wrap: break-word; padding: .2rem .3rem; }
  col.number { width: 3.4em; } col.copyright { width: 6.2em; } col.edition { width: 5em; }
  col.pages { width: 4.4em; } col.title { width: 32%; } col.author { width: 22%; }
  col.publisher { width: 22%; } col.genre { width: 24%; }
  tr { break-inside: avoid; }
}
)css";

// The list's sorting, filters and address (its fragment:
// #sort=pages&dir=desc&q=dune&genre=Poetry&decade=1950). Sorting and typing
// replace the address; picking a genre or decade makes a new history entry,
// as following a link does. The rows come in groups (one tbody each); the
// rows shown fill the first groups in their order, the others are hidden
// after them, and a group with no row shown is hidden whole, so that no group
// out of view in a long list keeps the height of rows it no longer shows.
constexpr char kScript[] = R"js(
'use strict';
(() => {
  const table = document.getElementById('books');
  if (!table) return; // the empty list: nothing to sort or filter
  const long = table.classList.contains('long');
  const groups = Array.from(table.tBodies);
  const room = groups.map((group) => group.rows.length); // each group keeps its number of rows
  const rows = groups.flatMap((group) => Array.from(group.rows));
  const heads = Array.from(table.tHead.rows[0].cells);
  const box = document.getElementById('filter');
  const input = document.getElementById('q');
  const shown = document.getElementById('shown');
  const all = document.getElementById('all');
  const keys = heads.map((th) => th.dataset.key);
  const names = heads.map((th) => th.textContent);
  const numeric = heads.map((th) => th.classList.contains('number'));
  const genreAt = keys.indexOf('genre');
  const yearAt = keys.indexOf('copyright');
  // The reader's language order; "Book 9" before "Book 10". Numbers grouped
  // as the reader's language groups them.
  const collator = new Intl.Collator(undefined, { numeric: true });
  const grouped = new Intl.NumberFormat();
  const listOrder = rows.map((row, i) => i);
  const orders = new Map(); // "column direction": row indexes in that order, made once
  const match = rows.map(() => true); // whether each row is kept by the filters
  let folded = null; // each row's seven fields, folded for the filter, made at its first use
  let sorted = -1; // the column sorted by; -1: list order
  let direction = 1; // 1 ascending, -1 descending
  let query = '';
  let words = [];
  // The genre and decade picked in the charts: null for any; '' for none given.
  let genre = null;
  let decade = null;

  // Letter case and accents do not count: "emile" finds "Émile".
  const fold = (text) => (/[^\x00-\x7f]/.test(text)
    ? text.normalize('NFD').replace(/\p{M}/gu, '') : text).toLowerCase();
  const genres = rows.map((row) => row.cells[genreAt].textContent);
  const decades = rows.map((row) => {
    const year = row.cells[yearAt].textContent;
    return year === '' ? '' : String(Number(year) - Number(year) % 10);
  });

  // Row indexes sorted by `column`; equal values keep list order either way,
  // and a number not given (a blank cell) comes after all that are.
  function indexes(column, dir) {
    const key = column + ' ' + dir;
    if (orders.has(key)) return orders.get(key);
    const texts = rows.map((row) => row.cells[column].textContent);
    const values = numeric[column] ? texts.map(Number) : texts;
    const known = numeric[column] ? listOrder.filter((i) => texts[i] !== '') : listOrder;
    const unknown = numeric[column] ? listOrder.filter((i) => texts[i] === '') : [];
    const compare = numeric[column]
      ? (a, b) => values[a] - values[b]
      : (a, b) => collator.compare(values[a], values[b]);
    let result;
    const other = orders.get(column + ' ' + -dir);
    if (other) {
      // The other direction, read backwards a run of equal values at a time.
      result = [];
      for (let end = known.length; end > 0; ) {
        let start = end - 1;
        while (start > 0 && compare(other[start - 1], other[end - 1]) === 0) start--;
        for (let i = start; i < end; i++) result.push(other[i]);
        end = start;
      }
    } else {
      result = known.slice();
      result.sort((a, b) => dir * compare(a, b) || a - b);
    }
    result = result.concat(unknown);
    orders.set(key, result);
    return result;
  }

  // Puts the rows in their groups: those shown first, in order, then the rest.
  function arrange(count) {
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
    if (long) {
      // Rows not laid out are not given to a screen reader: the table says
      // how many rows it has, and each row which it is.
      table.setAttribute('aria-rowcount', String(count + 1));
      for (let k = 0; k < count; k++) {
        const row = rows[next[k]];
        if (row.getAttribute('aria-rowindex') !== String(k + 2)) {
          row.setAttribute('aria-rowindex', String(k + 2));
        }
      }
    }
  }

  // Marks the rows that have every word and the genre and decade picked;
  // returns how many do.
  function filter() {
    if (words.length > 0 && folded === null) {
      folded = rows.map((row) =>
        fold(Array.from(row.cells, (cell) => cell.textContent).slice(1).join('\n')));
    }
    let count = 0;
    rows.forEach((row, i) => {
      const has = (genre === null || genres[i] === genre) &&
        (decade === null || decades[i] === decade) &&
        words.every((word) => folded[i].includes(word));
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
    arrange(count);
    const books = rows.length === 1 ? 'book' : 'books';
    const picked = (genre === null ? '' : genre === '' ? ', without a genre' : ', genre ' + genre) +
      (decade === null ? '' : decade === '' ? ', without a year' : ', from the ' + decade + 's');
    const how = sorted < 0 ? 'in list order'
      : 'sorted by ' + names[sorted] + (direction > 0 ? ', ascending' : ', descending');
    shown.textContent = grouped.format(count) + ' of ' + grouped.format(rows.length) + ' ' +
      books + ' shown' + picked + ', ' + how + '.';
    all.hidden = genre === null && decade === null;
    for (const link of picks) {
      const current = link.pick === 'genre' ? genre : decade;
      if (current === link.value) link.setAttribute('aria-current', 'true');
      else link.removeAttribute('aria-current');
    }
  }

  // The fragment's names and values. A '+' is itself, not a space, so that
  // a hand-typed #q=C++ finds C++; the page writes a space as %20.
  function parse(fragment) {
    const state = new Map();
    for (const part of fragment.split('&')) {
      const at = part.indexOf('=');
      if (at < 0) continue;
      const decode = (s) => {
        try {
          return decodeURIComponent(s);
        } catch (e) {
          return s;
        }
      };
      state.set(decode(part.slice(0, at)).toLowerCase(), decode(part.slice(at + 1)));
    }
    return state;
  }
  function fragment(pairs) {
    return pairs.map(([name, value]) => name + '=' + encodeURIComponent(value)).join('&');
  }

  // The view from the address, as opened, bookmarked or sent.
  function read() {
    const state = parse(location.hash.slice(1));
    const text = state.get('q') || '';
    if (input.value !== text) input.value = text;
    genre = state.has('genre') ? state.get('genre') : null;
    decade = state.has('decade') ? state.get('decade') : null;
    const column = keys.indexOf((state.get('sort') || '').toLowerCase());
    show(column, (state.get('dir') || '').toLowerCase() === 'desc' ? -1 : 1, text);
  }

  // The view into the address: a new history entry for a pick, none for
  // each key typed or sort.
  function write(entry) {
    const pairs = [];
    if (sorted >= 0) pairs.push(['sort', keys[sorted]]);
    if (sorted >= 0 && direction < 0) pairs.push(['dir', 'desc']);
    if (query !== '') pairs.push(['q', query]);
    if (genre !== null) pairs.push(['genre', genre]);
    if (decade !== null) pairs.push(['decade', decade]);
    const address = location.href.split('#')[0];
    const text = fragment(pairs);
    const next = text === '' ? address : address + '#' + text;
    if (entry) history.pushState(null, '', next);
    else history.replaceState(null, '', next);
  }

  // A genre's or decade's name in the charts is a link to its books.
  const picks = [];
  for (const th of document.querySelectorAll('.chart th[data-pick]')) {
    const link = document.createElement('a');
    link.pick = th.dataset.pick;
    link.value = th.hasAttribute('data-unknown') ? ''
      : link.pick === 'decade' ? String(parseInt(th.textContent, 10)) : th.textContent;
    link.href = '#' + fragment([[link.pick, link.value]]);
    link.textContent = th.textContent;
    th.replaceChildren(link);
    link.addEventListener('click', (event) => {
      event.preventDefault();
      if (link.pick === 'genre') genre = link.value;
      else decade = link.value;
      show(sorted, direction, query);
      write(true);
      box.scrollIntoView({ block: 'start' });
    });
    picks.push(link);
  }
  all.addEventListener('click', () => {
    genre = null;
    decade = null;
    show(sorted, direction, query);
    write(true);
    input.focus(); // the button, hidden now, held the focus
  });

  // The headings sort, and say so before they are used: each a button with
  // a mark that it sorts, which is not part of its name.
  heads.forEach((th, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = names[i];
    const mark = document.createElement('span');
    mark.setAttribute('aria-hidden', 'true');
    button.appendChild(mark);
    th.replaceChildren(button);
    button.addEventListener('click', () => {
      show(i, i === sorted ? -direction : 1, query);
      write(false);
    });
  });
  const hint = document.createElement('span');
  hint.className = 'vh';
  hint.textContent = ', column headings with buttons sort';
  table.caption.appendChild(hint);
  for (const figure of document.querySelectorAll('.n')) {
    figure.textContent = figure.textContent.replace(/\d+/g, (digits) => grouped.format(Number(digits)));
  }

  input.addEventListener('input', () => {
    show(sorted, direction, input.value);
    write(false);
  });
  window.addEventListener('hashchange', read);
  window.addEventListener('popstate', read);
  box.hidden = false;
  // The headings stay below the filter as the list scrolls.
  const stick = () => document.documentElement.style.setProperty(
    '--below-filter', box.offsetHeight + 'px');
  window.addEventListener('resize', stick);
  stick();
  read();
})();
)js";

}  // namespace

// The view runs over a static array, so it stays valid for the whole program and costs no copy.
// `sizeof` counts the literal's closing zero and the 1 takes it off: an array holding "ab" has
// size 3 and gives a view of 2. That needs an array, since on a pointer `sizeof` would give the
// pointer's size. AppendHtmlPage hashes this view and writes it between the script tags with
// nothing added, so the newline that opens the literal counts in both. The text must never contain
// "</script", even in a string or comment, because the browser would end the element there.
std::string_view HtmlPageScript() { return {kScript, sizeof kScript - 1}; }
// The length is taken as for the script, and "</style" must likewise stay out of the text. The
// sheet is tied to the markup AppendHtmlPage writes: `col` classes are the field names, while
// cells are styled by position, so nth-child(6) is labelled "Year " and nth-child(8) " pages". A
// change in the order of the fields therefore needs the nth-child rules and the grid column widths
// changed with it. Rules belong in this text and not in style attributes in the markup, which the
// page's policy would block; the script can still set `--below-filter` through setProperty.
std::string_view HtmlPageStyle() { return {kStyle, sizeof kStyle - 1}; }

}  // namespace folioset
