'use strict';
// The readers check of the options that change what a cell's text becomes (values/*.json:
// the sample, keldy's options, and each cell as the text means it: a label's text, a
// number's value and the string LibreOffice Calc shows for it in its format; the columns
// to sum and the widths keldy gives its columns). The listings are written by hand from
// what the options promise, never from keldy's output.
//
// Usage:
//   node values.js sheetjs LISTING WORKSHEET SHEETJS_DIR   every cell's value or text
//   node values.js sum LISTING FODS OUT                    OUT: the FODS that LibreOffice
//                                                          wrote of the worksheet, with a
//                                                          row of SUM formulas after it
//   node values.js calc LISTING SHOWN_CSV SUMS_CSV FODS    what LibreOffice shows of each
//                                                          cell, its sums and its widths
// Exit status: 0 the reader agrees, 1 it disagrees, 2 the comparison could not be made.

const fs = require('fs');
const path = require('path');

function columnName(c) {
  let s = '';
  for (let n = c + 1; n > 0; n = Math.floor((n - 1) / 26)) {
    s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
  }
  return s;
}

function lastRow(listing) {
  return Math.max(...listing.cells.map((cell) => cell.r));
}

// The rows of a CSV that LibreOffice wrote: arrays of {quoted, text}.
function readCsv(csvPath) {
  const text = fs.readFileSync(csvPath, 'utf8');
  const rows = [];
  let row = [];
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
      i++;
    } else {
      while (i < text.length && !',\r\n'.includes(text[i])) field += text[i++];
    }
    row.push({quoted, text: field});
    if (text[i] === ',') {
      i++;
    } else {
      if (text[i] === '\r') i++;
      i++;
      rows.push(row);
      row = [];
    }
  }
  return rows;
}

function eightDigits(x) {
  return Number(x.toPrecision(8));
}

function report(reader, differences, agreement) {
  if (differences.length === 0) {
    console.log(`readers check: ${reader} agrees: ${agreement}`);
    return 0;
  }
  console.log(`readers check: ${reader} disagrees in ${differences.length} places:`);
  for (const d of differences) console.log(`  ${d}`);
  return 1;
}

function checkSheetJs(listing, worksheetPath, sheetjsDir) {
  const XLSX = require(path.resolve(sheetjsDir, 'node_modules', 'xlsx'));
  const book = XLSX.read(fs.readFileSync(worksheetPath), {type: 'buffer'});
  const sheet = book.Sheets[book.SheetNames[0]];
  const differences = [];
  for (const want of listing.cells) {
    const at = columnName(want.c) + (want.r + 1);
    const got = sheet[at];
    if (want.kind === 'label') {
      if (!got || got.t !== 's' || got.v !== want.text) {
        differences.push(`${at}: expected label ${JSON.stringify(want.text)}, read ` +
                         (got ? `${got.t} ${JSON.stringify(got.v)}` : 'no cell'));
      }
    } else if (!got || got.t !== 'n' || !Object.is(got.v, want.value)) {
      differences.push(`${at}: expected number ${want.value}, read ` +
                       (got ? `${got.t} ${JSON.stringify(got.v)}` : 'no cell'));
    }
  }
  return report(`SheetJS ${XLSX.version}`, differences,
                `${listing.cells.length} cells, labels as written and numbers bit for bit`);
}

// A row of SUM formulas after the table, over the rows of the listing's numbers.
function addSums(listing, fodsPath, outPath) {
  const fods = fs.readFileSync(fodsPath, 'utf8');
  const end = fods.indexOf('</table:table>');
  if (end < 0) throw new Error(`${fodsPath}: no table`);
  const last = lastRow(listing) + 1;
  let row = '<table:table-row>';
  for (let c = 0; c <= Math.max(...listing.sums, 0); c++) {
    row += listing.sums.includes(c)
        ? `<table:table-cell table:formula="of:=SUM([.${columnName(c)}2:.${columnName(c)}${last}])"/>`
        : '<table:table-cell/>';
  }
  row += '</table:table-row>';
  fs.writeFileSync(outPath, fods.slice(0, end) + row + fods.slice(end));
  return 0;
}

// Inches of a length such as "1.0555in" or "2.68cm".
function inches(length) {
  const m = /^([0-9.]+)(in|cm|mm|pt)$/.exec(length);
  if (!m) throw new Error(`a column width of ${length}`);
  return Number(m[1]) / {in: 1, cm: 2.54, mm: 25.4, pt: 72}[m[2]];
}

// Each column's width in the FODS, in inches.
function columnWidths(fodsPath) {
  const fods = fs.readFileSync(fodsPath, 'utf8');
  const styles = {};
  const style = /<style:style style:name="([^"]+)" style:family="table-column">\s*<style:table-column-properties[^>]*style:column-width="([^"]+)"/g;
  for (let m; (m = style.exec(fods));) styles[m[1]] = inches(m[2]);
  const widths = [];
  const column = /<table:table-column table:style-name="([^"]+)"(?: table:number-columns-repeated="(\d+)")?/g;
  for (let m; (m = column.exec(fods));) {
    for (let k = 0; k < Number(m[2] || 1); k++) widths.push(styles[m[1]]);
  }
  return widths;
}

function checkCalc(listing, shownPath, sumsPath, fodsPath) {
  const shown = readCsv(shownPath);
  const differences = [];
  for (const want of listing.cells) {
    const at = columnName(want.c) + (want.r + 1);
    const got = (shown[want.r] || [])[want.c];
    const text = want.kind === 'label' ? want.text : want.shown;
    // Text is quoted in its CSV, numbers are not; an empty label shows as nothing.
    if (want.kind === 'label' && want.text === '' && (!got || got.text === '')) continue;
    if (!got || got.text !== text || got.quoted !== (want.kind === 'label')) {
      differences.push(`${at}: expected ${want.kind} shown as ${JSON.stringify(text)}, read ` +
                       (got ? `${got.quoted ? 'text' : 'a number'} ${JSON.stringify(got.text)}`
                            : 'no cell'));
    }
  }
  const sums = readCsv(sumsPath)[lastRow(listing) + 1] || [];
  const given = [];
  for (const c of listing.sums) {
    const want = listing.cells.filter((cell) => cell.c === c && cell.kind === 'number')
                     .reduce((a, cell) => a + cell.value, 0);
    // LibreOffice may give a sum the format of what it sums: a percent is its hundredth.
    const sum = sums[c] ? sums[c].text.replace(/^(-?)\$/, '$1') : '';
    const got = sum.endsWith('%') ? Number(sum.slice(0, -1)) / 100 : sum === '' ? NaN : Number(sum);
    given.push(`${columnName(c)} ${sums[c] ? sums[c].text : '?'}`);
    if (!(eightDigits(got) === eightDigits(want))) {
      differences.push(`sum of column ${columnName(c)}: expected ${want}, LibreOffice gives ` +
                       (sums[c] ? JSON.stringify(sums[c].text) : 'no cell'));
    }
  }
  // A column keldy gave no width has the default one; those it gave a width are as wide
  // as their characters, the same width for each character.
  const widths = columnWidths(fodsPath);
  const widened = Object.entries(listing.widths).map(([c, w]) => [Number(c), w]);
  const others = widths.filter((_, c) => !(c in listing.widths));
  const standard = others.length ? others[0] : NaN;
  if (others.some((w) => w !== standard)) {
    differences.push(`columns without a width: ${others.join(', ')} inches, not one default`);
  }
  const perCharacter = widened.map(([c, w]) => widths[c] / w);
  for (const [c, w] of widened) {
    const got = widths[c];
    if (!(got > standard) || Math.abs(got / w / perCharacter[0] - 1) > 0.02) {
      differences.push(`column ${columnName(c)} of ${w} characters: ${got} inches, default ` +
                       `${standard}, ${perCharacter[0] * w} for the width of the first`);
    }
  }
  const figures = widened.map(([c, w]) => `${columnName(c)} ${w} characters ${widths[c].toFixed(3)} in`);
  return report('LibreOffice Calc', differences,
                `${listing.cells.length} cells shown as written or in their format` +
                    (listing.sums.length ? `, sums ${given.join(', ')}` : '') +
                    (widened.length ? `, widths ${figures.join(', ')} (default ${standard} in)` : ''));
}

function main(argv) {
  try {
    const listing = JSON.parse(fs.readFileSync(argv[1], 'utf8'));
    if (argv[0] === 'sheetjs' && argv.length === 4) return checkSheetJs(listing, argv[2], argv[3]);
    if (argv[0] === 'sum' && argv.length === 4) return addSums(listing, argv[2], argv[3]);
    if (argv[0] === 'calc' && argv.length === 5) {
      return checkCalc(listing, argv[2], argv[3], argv[4]);
    }
    console.error('usage: values.js sheetjs LISTING WORKSHEET SHEETJS_DIR | ' +
                  'sum LISTING FODS OUT | calc LISTING SHOWN_CSV SUMS_CSV FODS');
  } catch (e) {
    console.log(`readers check: ${e.message}`);
  }
  return 2;
}

process.exitCode = main(process.argv.slice(2));
