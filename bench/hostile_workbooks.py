# Writes the hostile workbooks of bench/workbooks into a directory: each at
# most a few hundred KiB packed, each built to cost a reader that trusts what
# it says (spaces, repeats, texts, tags without end) far more than its size.
#
#   python3 hostile_workbooks.py DIR
import os
import sys
import zipfile

out = sys.argv[1]
OFFICE = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"')
MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'


def ods(name, rows):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')
        z.writestr('content.xml', '<office:document-content %s><office:body><office:spreadsheet>'
                   '<table:table table:name="Books">%s</table:table></office:spreadsheet>'
                   '</office:body></office:document-content>' % (OFFICE, rows))


def xlsx(name, rows, strings=''):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('xl/workbook.xml', '<workbook %s xmlns:r="%s"><sheets><sheet name="Books" '
                   'r:id="rId1"/></sheets></workbook>' % (MAIN, REL))
        z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" '
                   'Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr('xl/sharedStrings.xml', '<sst %s>%s</sst>' % (MAIN, strings))
        z.writestr('xl/worksheets/sheet1.xml',
                   '<worksheet %s><sheetData>%s</sheetData></worksheet>' % (MAIN, rows))


def cell(text):
    return ('<table:table-cell office:value-type="string"><text:p>%s</text:p>'
            '</table:table-cell>' % text)


header = '<table:table-row>%s</table:table-row>' % cell('title')
spaces = '<text:s text:c="4096"/>' * 400
# In a column that is read past, so that every row is read.
ods('spaces.ods', '<table:table-row>%s%s</table:table-row>' % (cell('title'), cell('shelf')) +
    ('<table:table-row>%s%s</table:table-row>' % (cell('x'), cell(spaces))) * 4000)
ods('unclosed-tags.ods', header + '<table:table-row>' + '<text:' * 3000000)
ods('repeated-rows.ods', header + '<table:table-row>%s</table:table-row>' % cell('Dune') +
    '<table:table-row table:number-rows-repeated="2147483647"><table:table-cell/>'
    '</table:table-row>')
ods('repeated-cells.ods', header + ('<table:table-row><table:table-cell '
                                    'table:number-columns-repeated="2147483647" '
                                    'office:value-type="string"><text:p>x</text:p>'
                                    '</table:table-cell></table:table-row>') * 20000)
ods('repeated-books.ods', header + '<table:table-row table:number-rows-repeated="2147483647">'
    '%s</table:table-row>' % cell('Same'))
ods('deep.ods', header + '<table:table-row><table:table-cell><text:p>' +
    '<text:span>' * 1000000 + '</text:p></table:table-cell></table:table-row>')
xlsx('empty-strings.xlsx', '<row r="1"><c r="A1" t="s"><v>0</v></c></row>',
     '<si><t>title</t></si>' + '<si/>' * 20000000)
xlsx('many-cells.xlsx', '<row r="1"><c t="inlineStr"><is><t>title</t></is></c></row>' +
     '<row>' + '<c><v>1</v></c>' * 8000000 + '</row>')
xlsx('long-text.xlsx', '<row r="1"><c t="inlineStr"><is><t>title</t></is></c></row>' +
     '<row><c t="inlineStr"><is><t>' + 'x' * 100000000 + '</t></is></c></row>')
