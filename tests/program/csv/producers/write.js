// Writes the books given as JSON on standard input (rows: the header, then a
// row a book; numbers as numbers, texts as texts) with the writer named on
// the command line, to the file named after it, as that writer's documented
// use does it.
'use strict';
const fs = require('fs');
const [writer, out] = process.argv.slice(2);
const rows = JSON.parse(fs.readFileSync(0, 'utf8'));

async function main() {
  if (writer === 'sheetjs') {
    const XLSX = require('xlsx');
    const sheet = XLSX.utils.aoa_to_sheet(rows);
    const book = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(book, sheet, 'Books');
    XLSX.writeFile(book, out);
  } else if (writer === 'sheetjs-ods') {
    const XLSX = require('xlsx');
    const book = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), 'Books');
    XLSX.writeFile(book, out, {bookType: 'ods'});
  } else if (writer === 'exceljs') {
    const ExcelJS = require('exceljs');
    const book = new ExcelJS.Workbook();
    const sheet = book.addWorksheet('Books');
    for (const r of rows) sheet.addRow(r);
    await book.xlsx.writeFile(out);
  } else if (writer === 'exceljs-stream') {
    const ExcelJS = require('exceljs');
    const book = new ExcelJS.stream.xlsx.WorkbookWriter({filename: out});
    const sheet = book.addWorksheet('Books');
    for (const r of rows) sheet.addRow(r).commit();
    sheet.commit();
    await book.commit();
  } else {
    throw new Error('no writer ' + writer);
  }
}
main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
