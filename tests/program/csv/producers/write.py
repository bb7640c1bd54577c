# Writes the books given as JSON on standard input (rows: the header, then a
# row a book; numbers as numbers, texts as texts) with the Python writer
# named on the command line, to the file named after it, as that writer's
# documented use does it. Run by Debian's own python3, whose packages these are.
import json
import sys

writer, out = sys.argv[1], sys.argv[2]
rows = json.load(sys.stdin)

if writer in ("openpyxl", "openpyxl-write-only"):
    import openpyxl
    if writer == "openpyxl":
        book = openpyxl.Workbook()
        sheet = book.active
        sheet.title = "Books"
    else:
        book = openpyxl.Workbook(write_only=True)
        sheet = book.create_sheet("Books")
    from openpyxl.cell import WriteOnlyCell
    for r in rows:
        cells = []
        for v in r:
            c = WriteOnlyCell(sheet, value=v)
            # A text that begins with = is a formula to openpyxl unless it
            # is marked as the text it is.
            if isinstance(v, str):
                c.data_type = "s"
            cells.append(c)
        sheet.append(cells)
    book.save(out)
elif writer in ("xlsxwriter", "xlsxwriter-constant-memory"):
    import xlsxwriter
    book = xlsxwriter.Workbook(out, {"constant_memory": writer != "xlsxwriter"})
    sheet = book.add_worksheet("Books")
    for i, r in enumerate(rows):
        for j, v in enumerate(r):
            if isinstance(v, str):
                sheet.write_string(i, j, v)
            else:
                sheet.write_number(i, j, v)
    book.close()
elif writer in ("pandas-openpyxl", "pandas-xlsxwriter"):
    import pandas
    frame = pandas.DataFrame(rows[1:], columns=rows[0])
    frame.to_excel(out, index=False, sheet_name="Books", engine=writer.split("-")[1])
else:
    sys.exit("no writer " + writer)
