'use strict';
// Compares what a spreadsheet reader shows of keldy's worksheet with the cells that the
// text itself calls for. The expected cells come from the text alone, by the rules a user
// reads in keldy's manual, never from keldy's code or output:
//   - row i is line i, column j the j-th word of that line, both from 0; spaces separate
//     words, a run of spaces is one separator, spaces that begin a line are passed over, a
//     space that ends a line leaves an empty word after it, and the final line feed leaves
//     an empty word in column 0 of the row after the last line;
//   - a word with a letter is a label; optional tabs, one sign and digits make an integer,
//     kept in an INTEGER cell inside -32768..32767 and as the nearest double outside it;
//     optional tabs, one sign and digits with one full stop make a number; all else is a
//     label, its text the word;
//   - columns 0 to 255 exist, and a word beyond column 255 is not written;
//   - the worksheet's range runs from A1 to the last row and to the highest column index
//     that the text uses (a leading space counts as a separator there too).
//   - a word longer than 255 characters that is an integer within a double's range is one
//     number cell of its whole value; any other is cut after 255 characters, its 256th
//     dropped and the rest the next word, cut again the same way, each piece a label of its
//     first 253 characters, and the words after it move on;
// The model covers plain ASCII text, tabs allowed, with no long word but integers and words
// with letters, and refuses a fixture that holds anything else, so that it never has to guess. The table
// has no label with a tab in it: LibreOffice drops control characters from label texts.
//
// The samples of keldy's other modes (modes/) come with a listing of the cells each calls
// for, made from the sample by modes/expected.py with Python's csv module, which the
// comparison takes in place of this model.
//
// Usage:
//   node compare.js sheetjs TABLE|LISTING WORKSHEET SHEETJS_DIR   every cell bit for bit, the
//                                                                 range
//   node compare.js calc TABLE|LISTING CSV                        cells from LibreOffice's CSV
//                                                                 export
// Exit status: 0 the reader agrees, 1 it disagrees, 2 the comparison could not be made.

const fs = require('fs');
const path = require('path');

const LAST_COLUMN = 255;
const LAST_ROW = 8191;
const LONGEST_WORD = 253;
const SHOWN = 10;  // differences listed in full; the rest are counted

function columnName(c) {
  let s = '';
  for (let n = c + 1; n > 0; n = Math.floor((n - 1) / 26)) {
    s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
  }
  return s;
}

function address(c, r) {
  return columnName(c) + (r + 1);
}

function typeWord(word) {
  if (/[A-Za-z]/.test(word)) return {kind: 'label', text: word};
  if (/^\t*[+-]?[0-9]+$/.test(word)) {
    const value = BigInt(word.replace(/^\t*\+?/, ''));  // BigInt takes no "+"
    if (value >= -32768n && value <= 32767n) return {kind: 'integer', value: Number(value)};
    return {kind: 'number', value: Number(value)};  // Number(BigInt) rounds to nearest
  }
  if (/^\t*[+-]?([0-9]+\.[0-9]*|\.[0-9]+)$/.test(word)) {
    const digits = word.replace(/[^0-9]/g, '').replace(/^0+/, '');
    if (digits.length > 20) throw new Error(`the model reads at most 20 digits exactly: ${word}`);
    return {kind: 'number', value: Number(word.replace(/^\t*/, ''))};
  }
  return {kind: 'label', text: word};
}

// The cells a word makes, from its column on. A word longer than 255 characters that is an
// integer within a double's range is one number cell of its whole value; any other is cut
// into pieces of 255 characters, the 256th dropped, each piece a label of its first 253.
function placed(word) {
  const empty = word === '';
  if (word.length <= LONGEST_WORD) return [{empty, ...typeWord(word)}];
  if (/^\t*[+-]?[0-9]+$/.test(word)) {
    const typed = typeWord(word);
    if (Number.isFinite(typed.value)) return [{empty, ...typed}];
  } else if (!/[A-Za-z]/.test(word)) {
    throw new Error(`a long word that the model does not read: ${word.slice(0, 40)}...`);
  }
  if (word.length <= 255) return [{empty, kind: 'label', text: word.slice(0, LONGEST_WORD)}];
  if (word.length % 256 === 0) throw new Error('a cut that leaves an empty word, beyond the model');
  const pieces = [];
  for (let at = 0; at < word.length; at += 256) {
    pieces.push({empty, kind: 'label', text: word.slice(at, at + 255).slice(0, LONGEST_WORD)});
  }
  return pieces;
}

// The cells and range that the text calls for: a Map from "c,r" to {c, r, kind, value|text}.
function expectedCells(tablePath) {
  const bytes = fs.readFileSync(tablePath);
  bytes.forEach((b, i) => {
    if (b !== 0x09 && b !== 0x0a && (b < 0x20 || b > 0x7e)) {
      throw new Error(`${tablePath}: byte 0x${b.toString(16)} at offset ${i} is beyond the model`);
    }
  });
  const lines = bytes.toString('latin1').split('\n');
  if (lines.length - 1 > LAST_ROW) {
    throw new Error(`${tablePath}: more rows than a worksheet holds`);
  }
  const cells = new Map();
  let highestColumn = 0;
  lines.forEach((line, r) => {
    const endedByLineFeed = r < lines.length - 1;
    if (endedByLineFeed) {
      highestColumn = Math.max(highestColumn, (line.match(/ +/g) || []).length);
    }
    line.replace(/^ +/, '').split(/ +/).flatMap(placed).forEach((cell, c) => {
      if (!cell.empty) highestColumn = Math.max(highestColumn, c);
      if (c <= LAST_COLUMN) cells.set(`${c},${r}`, {c, r, ...cell});
    });
  });
  const range = `A1:${address(Math.min(highestColumn, LAST_COLUMN), lines.length - 1)}`;
  return {cells, range};
}

function show(cell) {
  if (cell === undefined) return 'no cell';
  if (cell.kind === 'label') {
    const t = JSON.stringify(cell.text);
    return `label ${t.length > 44 ? t.slice(0, 40) + '..." (' + cell.text.length + ' chars)' : t}`;
  }
  const v = Object.is(cell.value, -0) ? '-0' : String(cell.value);
  return `${cell.kind} ${v}`;
}

// Reports the differences and returns the exit status.
function report(reader, differences, agreement) {
  if (differences.length === 0) {
    console.log(`readers check: ${reader} agrees with the text: ${agreement}`);
    return 0;
  }
  const kinds = {};
  for (const d of differences) kinds[d.kind] = (kinds[d.kind] || 0) + 1;
  const counts = Object.entries(kinds).map(([k, n]) => `${n} ${k}`).join(', ');
  console.log(`readers check: ${reader} disagrees with the text in ${differences.length} places` +
              ` (${counts}):`);
  for (const d of differences.slice(0, SHOWN)) console.log(`  ${d.text}`);
  if (differences.length > SHOWN) console.log(`  ... and ${differences.length - SHOWN} more`);
  return 1;
}

// A difference, counted under the kind of cell the text calls for ('extra' for a cell it
// does not call for).
function difference(kind, text) {
  return {kind, text};
}

function cellDifference(want, got, same) {
  if (same) return null;
  const kind = {label: 'labels', integer: 'integers', number: 'numbers'}[want.kind];
  return difference(kind, `${address(want.c, want.r)}: expected ${show(want)}, read ${show(got)}`);
}

function extraCells(cells, read) {
  return sortedByPlace(read)
      .filter((got) => !cells.has(`${got.c},${got.r}`))
      .map((got) => difference('extra',
                               `${address(got.c, got.r)}: expected no cell, read ${show(got)}`));
}

function sortedByPlace(map) {
  return [...map.values()].sort((a, b) => a.c - b.c || a.r - b.r);
}

// The cells and range that a listing of modes/expected.py calls for, in the form of
// expectedCells().
function listedCells(listingPath) {
  const listing = JSON.parse(fs.readFileSync(listingPath, 'utf8'));
  const cells = new Map();
  for (const cell of listing.cells) cells.set(`${cell.c},${cell.r}`, cell);
  return {cells, range: `A1:${address(listing.last_col, listing.last_row)}`};
}

// SheetJS: every cell bit for bit, labels exact, no other cell, the range as the text sets it.
function checkSheetJs({cells, range}, worksheetPath, sheetjsDir) {
  const XLSX = require(path.resolve(sheetjsDir, 'node_modules', 'xlsx'));
  const book = XLSX.read(fs.readFileSync(worksheetPath), {type: 'buffer'});
  const sheet = book.Sheets[book.SheetNames[0]];
  const read = new Map();
  for (const key of Object.keys(sheet)) {
    if (key.startsWith('!')) continue;
    const {c, r} = XLSX.utils.decode_cell(key);
    const cell = sheet[key];
    read.set(`${c},${r}`, cell.t === 's'   ? {c, r, kind: 'label', text: cell.v}
                          : cell.t === 'n' ? {c, r, kind: 'number', value: cell.v}
                                           : {c, r, kind: `type ${cell.t}`, value: cell.v});
  }
  const differences = [];
  if (sheet['!ref'] !== range) {
    differences.push(difference('range', `range: expected ${range}, read ${sheet['!ref']}`));
  }
  for (const want of sortedByPlace(cells)) {
    const got = read.get(`${want.c},${want.r}`);
    const same = got !== undefined &&
                 (want.kind === 'label'
                      ? got.kind === 'label' && got.text === want.text
                      : got.kind === 'number' && Object.is(got.value, want.value));
    const d = cellDifference(want, got, same);
    if (d) differences.push(d);
  }
  differences.push(...extraCells(cells, read));
  return report(`SheetJS ${XLSX.version}`, differences,
                `${cells.size} cells bit for bit, range ${range}`);
}

// LibreOffice's CSV export, text cells quoted: a Map from "c,r" to the cells it shows.
function readCsv(csvPath) {
  const text = fs.readFileSync(csvPath, 'utf8');
  const cells = new Map();
  let c = 0;
  let r = 0;
  let i = 0;
  while (i < text.length) {
    let field = '';
    let quoted = false;
    if (text[i] === '"') {
      quoted = true;
      for (i++; i < text.length; i++) {
        if (text[i] === '"') {
          if (text[i + 1] !== '"') break;
          i++;
        }
        field += text[i];
      }
      if (i >= text.length) throw new Error(`${csvPath}: a quoted field runs to the end`);
      i++;
    } else {
      while (i < text.length && !',\r\n'.includes(text[i])) field += text[i++];
    }
    if (quoted) {
      cells.set(`${c},${r}`, {c, r, kind: 'label', text: field});
    } else if (field !== '') {
      const value = Number(field);
      if (Number.isNaN(value)) throw new Error(`${csvPath}: unquoted field ${field} is no number`);
      cells.set(`${c},${r}`, {c, r, kind: 'number', value});
    }
    if (text[i] === ',') {
      c++;
      i++;
      if (i === text.length) break;
    } else {
      if (text[i] === '\r') i++;
      if (i < text.length && text[i] !== '\n') throw new Error(`${csvPath}: junk after field`);
      i++;
      c = 0;
      r++;
    }
  }
  return cells;
}

// LibreOffice reads numbers of a WQ1 file to 8 significant digits whatever the file holds.
function eightDigits(x) {
  return Number(x.toPrecision(8));
}

// LibreOffice: every cell at its place, numbers to 8 significant digits, labels exact but
// for the control characters, line feeds included, that it drops from them; an empty label
// may show as no cell.
function checkCalc({cells}, csvPath) {
  const read = readCsv(csvPath);
  const differences = [];
  for (const want of sortedByPlace(cells)) {
    const got = read.get(`${want.c},${want.r}`);
    let same;
    if (want.kind === 'label') {
      const shown = want.text.replace(/[\x00-\x1f]/g, '');
      same = got === undefined ? shown === '' : got.kind === 'label' && got.text === shown;
    } else {
      same = got !== undefined && got.kind === 'number' &&
             eightDigits(got.value) === eightDigits(want.value);
    }
    const d = cellDifference(want, got, same);
    if (d) differences.push(d);
  }
  differences.push(...extraCells(cells, read));
  return report('LibreOffice Calc', differences,
                `${cells.size} cells, numbers to 8 significant digits`);
}

function main(argv) {
  try {
    // A table is read by the model above; a listing (.json) is taken as it stands.
    const expected = (p) => (p.endsWith('.json') ? listedCells(p) : expectedCells(p));
    if (argv[0] === 'sheetjs' && argv.length === 4) {
      return checkSheetJs(expected(argv[1]), argv[2], argv[3]);
    }
    if (argv[0] === 'calc' && argv.length === 3) return checkCalc(expected(argv[1]), argv[2]);
    console.error('usage: compare.js sheetjs TABLE|LISTING WORKSHEET SHEETJS_DIR | ' +
                  'calc TABLE|LISTING CSV');
  } catch (e) {
    console.log(`readers check: ${e.message}`);
  }
  return 2;
}

process.exitCode = main(process.argv.slice(2));
