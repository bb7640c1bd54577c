#!/usr/bin/env python3
"""Writes the sample exports of other book apps beside this script, one per
shape, and for each the books folioset-csv must make of it (as its own CSV
export writes them, NAME.books.csv) and the lines it must say on standard
error (NAME.notes). The samples are committed; run this again only to change
them. The expectations are worked out here from the books themselves, apart
from the program, so that the test compares two independent readings.

Usage: python3 make_samples.py
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))

TITLE, AUTHOR, PUBLISHER, GENRE = 199, 149, 119, 119


def long_title():
    # 222 bytes; byte 199 falls inside the two bytes of an é, so the cut
    # must keep 198.
    head = "A" * 40 + " Very Long Subtitle: "
    t = head + "x" * (198 - len(head)) + "é" + "y" * 22
    assert len(t.encode()) == 222 and t.encode()[198] == 0xC3, len(t.encode())
    return t


LONG_PUBLISHER = "The Press of the Society for the Publication of Very Long Names of " \
                 "Publishers and Their Subsidiaries in Several Countries Limited"
assert len(LONG_PUBLISHER) == 129, len(LONG_PUBLISHER)

MANY = [("Alexandria", "Ocasio-Featherstonehaugh"), ("Bartholomew", "Kowalczyk-Smith"),
        ("Cassiopeia", "Montgomery-Wells"), ("Dmitri", "Vasilievich-Orlov"),
        ("Evangeline", "Fitzwilliam"), ("Florentino", "Ariza-Daza"),
        ("Gwendolyn", "Brooks-Haverford")]


def book(title, authors=(), translators=(), publisher="", year=0, pages=0, edition=0,
         genre="", date=None, line_break=False):
    return dict(title=title, authors=list(authors), translators=list(translators),
                publisher=publisher, year=year, pages=pages, edition=edition, genre=genre,
                date=date or (str(year) if year else ""), line_break=line_break)


BOOKS = [
    book("The Hobbit, or There and Back Again", [("J. R. R.", "Tolkien")], [],
         "Allen & Unwin", 1937, 310, 1, "Fantasy", "1937-09-21"),
    book("Good Omens", [("Terry", "Pratchett"), ("Neil", "Gaiman")], [], "Gollancz", 1990,
         288, 0, "Comedy", "1990-05-01"),
    book("The Name of the Rose", [("Umberto", "Eco")], [("William", "Weaver")],
         "Harcourt Brace Jovanovich", 1983, 512, 1, "Mystery", "1983-06"),
    book("Notes from a Small Room"),
    book(long_title(), [("Anne", "Author")], [], "Small Press", 2001, 100),
    book("Publishing Houses", [("Paul", "Press")], [], LONG_PUBLISHER, 1999, 250),
    book('She Said "No", Then "Yes"', [("Jane", "Doe")], [], "Smith, Elder & Co.", 1850, 400),
    book("Les Misérables", [("Victor", "Hugo")], [], "Gallimard", 1979, 1900, 0, "Roman",
         "1979-01-15"),
    book("Война и мир", [("Лев", "Толстой")], [], "Эксмо", 2015, 1300),
    book("Emoji 📚 Stories: ç’est ça", [("Zoë", "Ångström")], [], "Ünïcode Bøøks", 2020, 64),
    book("The Committee Report", MANY, [], "Committee Press", 2010, 90),
    book("Why We Can't Wait", [("Martin Luther", "King", "Jr.")], [], "Harper & Row", 1964,
         178),
    book("Unknown Facts", [("Nobody", "Known")]),
    book("The C Programming Language", [("Brian W.", "Kernighan"), ("Dennis M.", "Ritchie")],
         [], "Prentice Hall", 1988, 272, 2, "Computing", "1988-03-22"),
    book("Crime & Punishment; or, Guilt | Expiation", [("Fyodor", "Dostoevsky")],
         [("Constance", "Garnett")], "Heinemann", 1914, 551),
    book("Dune", [("Frank", "Herbert")], [], "Chilton Books", 1965, 412, 1, "SF",
         "1965-08-01"),
    book("Pride and Prejudice", [("Jane", "Austen")], [], "T. Egerton", 1813, 432),
    book("Poems\nSelected", [("Emily", "Dickinson")], [], "Roberts Brothers", 1890, 152,
         line_break=True),
    book("The Iliad", [("", "Homer")], [("Robert", "Fagles")], "Penguin", 1990, 683),
    book("Leaves of Grass", [("Walt", "Whitman")], [], "", 1855, 95, 1),
]


def first_last(a):
    name = (a[0] + " " + a[1]).strip()
    if len(a) > 2:
        name += " " + a[2]
    return name


def last_first(a):
    if not a[0]:
        return a[1]
    s = a[1] + ", " + a[0]
    if len(a) > 2:
        s += ", " + a[2]
    return s


def cut(text, limit):
    b = text.encode(errors="surrogateescape")
    if len(b) <= limit:
        return text, None
    k = limit
    while k > 0 and (b[k] & 0xC0) == 0x80:
        k -= 1
    return b[:k].decode(), "cut to %d of its %d bytes (it can hold %d)" % (k, len(b), limit)


def shown(s):
    out = '"'
    for ch in s[:40]:
        if ord(ch) < 0x20 or ord(ch) == 0x7F:
            out += "\\x%02x" % ord(ch)
        elif ch in '"\\':
            out += "\\" + ch
        else:
            out += ch
    if len(s) > 40:
        out += "..."
    return out + '"'


# ---- CSV as written, with where each field starts --------------------------------


class Writer:
    def __init__(self, sep=",", quote_all=False, quote=True, crlf=False, bom=False,
                 trailing=False, last_newline=True):
        self.sep, self.quote_all, self.quote = sep, quote_all, quote
        self.eol = "\r\n" if crlf else "\n"
        self.trailing, self.last_newline = trailing, last_newline
        self.out = "\ufeff" if bom else ""
        self.line = 1
        self.places = []  # per row: {header: (line, column)}

    def field(self, v):
        if not self.quote:
            assert self.sep not in v and "\n" not in v, v
            return v
        if self.quote_all or any(c in v for c in (self.sep, '"', "\n", "\r")):
            return '"' + v.replace('"', '""') + '"'
        return v

    def row(self, header, values):
        places = {}
        column = 1
        text = ""
        line = self.line
        for i, (h, v) in enumerate(zip(header, values)):
            if i:
                text += self.sep
                column += 1
            places[h] = (line, column)
            f = self.field(v)
            text += f
            nl = f.rfind("\n")
            if nl >= 0:
                line += f.count("\n")
                column = len(f[nl + 1:].encode(errors="surrogateescape")) + 1
            else:
                column += len(f.encode(errors="surrogateescape"))
        if self.trailing:
            text += self.sep
        self.out += text + self.eol
        self.line = line + 1
        self.places.append(places)

    def text(self):
        if not self.last_newline:
            return self.out[: -len(self.eol)]
        return self.out


# ---- What a row must become ----------------------------------------------------------


class Expect:
    def __init__(self, name, label, lacks, missing=""):
        self.books, self.notes, self.changes = [], [], 0
        self.name = name
        if lacks:
            note = "%s %s export has no %s" % ("an" if label[0] in "AEIOU" else "a", label,
                                               lacks)
            if missing:
                note += "; this one has no column " + missing
            self.notes.append("%s:1: note: %s; books get empty text or 0 there" % (name, note))

    def note(self, place, field, what):
        self.notes.append("%s:%d:%d: %s: %s" % (self.name, place[0], place[1], field, what))
        self.changes += 1

    def add(self, places, title, authors, publisher="", genre="", copyright=0, edition=0,
            pages=0, headers=None, notes=()):
        """`headers` maps a field to the header of its (first) column; `notes`
        are (field, header, what) for numbers, said in field order."""
        h = headers
        b = {}
        for field, value, limit in (("title", title, TITLE), ("author", authors, AUTHOR),
                                    ("publisher", publisher, PUBLISHER),
                                    ("genre", genre, GENRE)):
            if field == "title" and "\n" in value:
                value = value.replace("\n", " ")
                self.note(places[h[field]], field, "a line break made a space")
            value, why = cut(value, limit)
            if why:
                self.note(places[h[field]], field, why)
            b[field] = value
        for field, value in (("copyright", copyright), ("edition", edition), ("pages", pages)):
            for nf, header, what in notes:
                if nf == field:
                    self.note(places[header], field, what)
            b[field] = value
        self.books.append(b)

    def write(self, source, data):
        with open(os.path.join(HERE, source), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        base = os.path.join(HERE, os.path.splitext(source)[0])
        csv = "number,title,author,publisher,genre,copyright,edition,pages\n"
        for i, b in enumerate(self.books, 1):
            cells = [str(i)] + [own_field(b[k]) for k in ("title", "author", "publisher", "genre")]
            cells += [str(b[k]) for k in ("copyright", "edition", "pages")]
            csv += ",".join(cells) + "\n"
        with open(base + ".books.csv", "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            f.write(csv)
        n = len(self.books)
        closing = "added %d books from %s" % (n, self.name)
        if self.changes:
            closing += ", %d value%s changed as noted" % (self.changes,
                                                          "" if self.changes == 1 else "s")
        closing += "; FOLIOSET.dat now holds %d books" % n
        with open(base + ".notes", "w", encoding="utf-8", newline="") as f:
            for line in self.notes + [closing]:
                f.write("folioset-csv: " + line + "\n")


def own_field(v):
    if any(c in v for c in ',"\r\n') or v[:1] == " " or v[-1:] == " ":
        return '"' + v.replace('"', '""') + '"'
    return v


def joined(names):
    out = []
    for n in names:
        if n and n not in out:
            out.append(n)
    return ", ".join(out)


def number(n):
    return str(n) if n else ""


# ---- The apps ----------------------------------------------------------------------

GOODREADS = ("Book Id,Title,Author,Author l-f,Additional Authors,ISBN,ISBN13,My Rating,"
             "Average Rating,Publisher,Binding,Number of Pages,Year Published,Original "
             "Publication Year,Date Read,Date Added,Bookshelves,Bookshelves with positions,"
             "Exclusive Shelf,My Review,Spoiler,Private Notes,Read Count,Owned Copies").split(",")
GOODREADS_2019 = GOODREADS[:-1] + ["Recommended For", "Recommended By", "Owned Copies",
                                   "Original Purchase Date", "Original Purchase Location",
                                   "Condition", "Condition Description", "BCID"]


def goodreads(name, header, crlf):
    w = Writer(crlf=crlf)
    e = Expect(name, "Goodreads", "genre, edition")
    w.row(header, header)
    for i, b in enumerate(BOOKS):
        authors = [first_last(a) for a in b["authors"]]
        extra = authors[1:] + [first_last(a) for a in b["translators"]]
        v = dict.fromkeys(header, "")
        v.update({"Book Id": str(1000 + i), "Title": b["title"],
                  "Author": authors[0] if authors else "",
                  "Author l-f": last_first(b["authors"][0]) if b["authors"] else "",
                  "Additional Authors": ", ".join(extra),
                  "ISBN": '="%010d"' % (60853980 + i), "ISBN13": '="978%010d"' % i,
                  "My Rating": "4", "Average Rating": "3.95", "Publisher": b["publisher"],
                  "Binding": "Paperback", "Number of Pages": number(b["pages"]),
                  "Year Published": number(b["year"]), "Exclusive Shelf": "read",
                  "My Review": "Loved it,\nread it twice" if i == 1 else ""})
        notes = []
        copyright = b["year"]
        if b["title"] == "The Hobbit, or There and Back Again":
            # The edition's year unknown; the first one's taken, unsaid.
            v["Year Published"], v["Original Publication Year"] = "", "1937"
        if b["title"] == "The Iliad":
            v["Year Published"], v["Original Publication Year"] = "", "-700"
            copyright = 0
            notes.append(("copyright", "Original Publication Year",
                          '"-700" is a year before the common era, which has no number '
                          "here; kept 0 (unknown)"))
        w.row(header, [v[h] for h in header])
        e.add(w.places[-1], b["title"], joined([v["Author"]] + extra), b["publisher"], "",
              copyright, 0, b["pages"],
              {"title": "Title", "author": "Author", "publisher": "Publisher"}, notes)
    e.write(name, w.text())


STORYGRAPH = ("Title,Authors,Contributors,ISBN/UID,Format,Read Status,Date Added,Last Date "
              "Read,Dates Read,Read Count,Moods,Pace,Character- or Plot-Driven?,Strong "
              "Character Development?,Loveable Characters?,Diverse Characters?,Flawed "
              "Characters?,Star Rating,Review,Content Warnings,Content Warning Description,"
              "Tags,Owned?").split(",")


def storygraph():
    name = "storygraph.csv"
    w = Writer()
    e = Expect(name, "StoryGraph", "publisher, genre, copyright, edition, pages")
    w.row(STORYGRAPH, STORYGRAPH)
    for i, b in enumerate(BOOKS):
        if b["line_break"]:
            continue  # StoryGraph's titles are one line
        authors = [first_last(a) for a in b["authors"]]
        v = dict.fromkeys(STORYGRAPH, "")
        v.update({"Title": b["title"], "Authors": ", ".join(authors),
                  "Contributors": ", ".join(first_last(t) + "   (Translator)"
                                            for t in b["translators"]),
                  "ISBN/UID": "97800000%05d" % i, "Format": "paperback",
                  "Read Status": "read", "Star Rating": "4.5", "Owned?": "No"})
        w.row(STORYGRAPH, [v[h] for h in STORYGRAPH])
        e.add(w.places[-1], b["title"], joined(authors), headers={"title": "Title",
                                                                  "author": "Authors"})
    e.write(name, w.text())


LIBRARYTHING = ("Book Id\tTitle\tSort Character\tPrimary Author\tPrimary Author Role\t"
                "Secondary Author\tSecondary Author Roles\tPublication\tDate\tReview\tRating\t"
                "Comment\tPrivate Comment\tSummary\tMedia\tPhysical Description\tWeight\t"
                "Height\tThickness\tLength\tDimensions\tPage Count\tLCCN\tAcquired\tDate "
                "Started\tDate Read\tBarcode\tBCID\tTags\tCollections\tLanguages\tOriginal "
                "Languages\tLC Classification\tISBN\tISBNs\tSubjects\tDewey Decimal\tDewey "
                "Wording\tOther Call Number\tCopies\tSource\tEntry Date\tFrom Where\tOCLC\t"
                "Work id\tLending Patron\tLending Status\tLending Start\tLending End").split("\t")


def librarything():
    name = "librarything.tsv"
    w = Writer(sep="\t", quote=False)
    e = Expect(name, "LibraryThing", "genre, edition")
    w.row(LIBRARYTHING, LIBRARYTHING)
    for i, b in enumerate(BOOKS):
        if b["line_break"]:
            continue
        title = b["title"]
        expect_title = title
        if title == "Les Misérables":
            # A Latin-1 byte, as old LibraryThing records hold: kept as it is.
            title = "Les Mis\udce9rables"
            expect_title = title
        authors = b["authors"]
        secondary = authors[1:] + b["translators"]
        roles = ["Author"] * (len(authors) - 1) + ["Translator"] * len(b["translators"])
        pages = number(b["pages"])
        notes = []
        if b["title"] == "Dune":
            pages = "412 pages"
        if b["title"] == "Pride and Prejudice":
            pages = "432 "
        date = str(b["year"]) if b["year"] else "?"
        publication = ""
        if b["publisher"]:
            publication = "%s (%s), Paperback, %s pages" % (b["publisher"], date, b["pages"])
        v = dict.fromkeys(LIBRARYTHING, "")
        v.update({"Book Id": str(200000 + i), "Title": title,
                  "Primary Author": last_first(authors[0]) if authors else "",
                  "Primary Author Role": "Author" if authors else "",
                  "Secondary Author": "|".join(last_first(a) for a in secondary),
                  "Secondary Author Roles": "|".join(roles), "Publication": publication,
                  "Date": date, "Page Count": pages, "Media": "Paperback",
                  "ISBN": "[%010d]" % i, "Tags": "fiction, to-read"})
        w.row(LIBRARYTHING, [v[h] for h in LIBRARYTHING])
        e.add(w.places[-1], expect_title, joined(first_last(a) for a in authors),
              b["publisher"], "", b["year"], 0, b["pages"],
              {"title": "Title", "author": "Primary Author", "publisher": "Publication"},
              notes)
    e.write(name, w.text().encode("utf-8", "surrogateescape"))


LIBRARYTHING_2014 = ["'TITLE'", "'AUTHOR (first, last)'", "'AUTHOR (last, first)'", "'DATE'",
                     "'LCC'", "'DDC'", "'ISBNs'", "'PUBLICATION INFO'", "'COMMENTS'",
                     "'RATING'", "'REVIEWS'", "'ENTRY DATE'", "'COPIES'", "'TAGS'",
                     "'COLLECTIONS'"]


def librarything_2014():
    name = "librarything_2014.csv"
    w = Writer(crlf=True)
    e = Expect(name, "LibraryThing", "genre, edition, pages")
    w.row(LIBRARYTHING_2014, LIBRARYTHING_2014)
    for i, b in enumerate(BOOKS):
        if b["line_break"]:
            continue
        authors = b["authors"]
        v = dict.fromkeys(LIBRARYTHING_2014, "")
        v.update({"'TITLE'": b["title"],
                  "'AUTHOR (first, last)'": first_last(authors[0]) if authors else "",
                  "'AUTHOR (last, first)'": last_first(authors[0]) if authors else "",
                  "'DATE'": str(b["year"]) if b["year"] else "",
                  "'PUBLICATION INFO'": "%s (%d), Edition: 1" % (b["publisher"], b["year"])
                  if b["publisher"] else "Publisher Unknown",
                  "'ISBNs'": "%010d" % i, "'ENTRY DATE'": "2014-03-0%d" % (i % 9 + 1),
                  "'COPIES'": "1"})
        w.row(LIBRARYTHING_2014, [v[h] for h in LIBRARYTHING_2014])
        # Only the first author: the 2014 shape has one.
        e.add(w.places[-1], b["title"], first_last(authors[0]) if authors else "",
              b["publisher"], "", b["year"], 0, 0,
              {"title": "'TITLE'", "author": "'AUTHOR (first, last)'",
               "publisher": "'PUBLICATION INFO'"})
    e.write(name, w.text())


CALIBRE = ("author_sort,authors,comments,cover,formats,id,identifiers,isbn,languages,"
           "library_name,pubdate,publisher,rating,series,series_index,size,tags,timestamp,"
           "title,title_sort,uuid").split(",")


def calibre():
    name = "calibre.csv"
    w = Writer(quote_all=True, bom=True, crlf=True)
    e = Expect(name, "calibre", "genre, edition, pages")
    w.row(CALIBRE, CALIBRE)
    for i, b in enumerate(BOOKS):
        authors = b["authors"]
        if b["year"]:
            pubdate = (b["date"] if len(b["date"]) == 10 else "%d-06-15" % b["year"]) + \
                "T01:00:00+01:00"
        else:
            pubdate = "0101-01-01T00:00:00+00:00"
        v = dict.fromkeys(CALIBRE, "")
        v.update({"author_sort": " & ".join(last_first(a) for a in authors),
                  "authors": " & ".join(first_last(a) for a in authors),
                  "comments": "<p>A book, with \"quotes\"</p>", "id": str(i + 1),
                  "identifiers": "isbn:%010d" % i, "isbn": "%010d" % i, "languages": "eng",
                  "library_name": "Calibre Library", "pubdate": pubdate,
                  "publisher": b["publisher"], "rating": "8", "series_index": "1.0",
                  "size": "12345", "tags": b["genre"], "timestamp": "2024-01-02T03:04:05+00:00",
                  "title": b["title"], "title_sort": b["title"],
                  "uuid": "00000000-0000-0000-0000-%012d" % i})
        w.row(CALIBRE, [v[h] for h in CALIBRE])
        e.add(w.places[-1], b["title"], joined(first_last(a) for a in authors), b["publisher"],
              "", b["year"], 0, 0,
              {"title": "title", "author": "authors", "publisher": "publisher"})
    e.write(name, w.text())


BOOKWYRM = ("title,author_text,remote_id,openlibrary_key,inventaire_id,librarything_key,"
            "goodreads_key,bnf_id,viaf,wikidata,asin,aasin,isfdb,isbn_10,isbn_13,oclc_number,"
            "pages,start_date,finish_date,stopped_date,rating,review_name,review_cw,"
            "review_content,review_published,shelf,shelf_name,shelf_date").split(",")


def bookwyrm():
    name = "bookwyrm.csv"
    w = Writer(crlf=True)
    e = Expect(name, "BookWyrm", "publisher, genre, copyright, edition")
    w.row(BOOKWYRM, BOOKWYRM)
    for i, b in enumerate(BOOKS):
        authors = [first_last(a) for a in b["authors"]]
        v = dict.fromkeys(BOOKWYRM, "")
        v.update({"title": b["title"], "author_text": ", ".join(authors),
                  "remote_id": "https://bookwyrm.social/book/%d" % i,
                  "isbn_13": "978%010d" % i, "pages": number(b["pages"]),
                  "rating": "4", "review_content": "Good, \"really\"" if i == 2 else "",
                  "shelf": "read", "shelf_name": "Read"})
        w.row(BOOKWYRM, [v[h] for h in BOOKWYRM])
        e.add(w.places[-1], b["title"], joined(authors), "", "", 0, 0, b["pages"],
              {"title": "title", "author": "author_text"})
    e.write(name, w.text())


LIBIB = ("item_type,title,creators,first_name,last_name,collection,ean_isbn13,upc_isbn10,"
         "description,publisher,publish_date,group,tags,notes,price,length,number_of_discs,"
         "number_of_players,age_group,ensemble,aspect_ratio,esrb,rating,review,review_date,"
         "status,began,completed,added,copies").split(",")


def libib():
    name = "libib.csv"
    w = Writer()
    e = Expect(name, "Libib", "genre, edition")
    w.row(LIBIB, LIBIB)
    for i, b in enumerate(BOOKS):
        authors = [first_last(a) for a in b["authors"]]
        length = number(b["pages"])
        pages = b["pages"]
        notes = []
        if b["title"] == "Unknown Facts":
            length = "n/a"
            notes.append(("pages", "length", '"n/a" is not a number; kept 0 (unknown)'))
        date = b["date"] if len(b["date"]) == 10 else (b["date"] + "-01" if b["date"] else "")
        v = dict.fromkeys(LIBIB, "")
        v.update({"item_type": "book", "title": b["title"], "creators": ", ".join(authors),
                  "first_name": b["authors"][0][0] if authors else "",
                  "last_name": b["authors"][0][1] if authors else "",
                  "collection": "Home", "ean_isbn13": "978%010d" % i,
                  "publisher": b["publisher"], "publish_date": date, "length": length,
                  "status": "Completed", "added": "2023-01-01", "copies": "1"})
        w.row(LIBIB, [v[h] for h in LIBIB])
        e.add(w.places[-1], b["title"], joined(authors), b["publisher"], "", b["year"], 0,
              pages, {"title": "title", "author": "creators", "publisher": "publisher"}, notes)
    e.write(name, w.text())


BOOKCATALOGUE = ["_id", "author_details", "title", "isbn", "publisher", "date_published",
                 "rating", "bookshelf_id", "bookshelf", "read", "series_details", "pages",
                 "notes", "list_price", "anthology", "location", "read_start", "read_end",
                 "format", "signed", "loaned_to", "anthology_titles", "description", "genre",
                 "language", "date_added", "goodreads_book_id", "last_goodreads_sync_date",
                 "last_update_date", "book_uuid"]


def bookcatalogue():
    name = "bookcatalogue.csv"
    w = Writer(quote_all=True, trailing=True)
    e = Expect(name, "Book Catalogue", "edition")
    w.row(BOOKCATALOGUE, BOOKCATALOGUE)
    for i, b in enumerate(BOOKS):
        authors = b["authors"]
        v = dict.fromkeys(BOOKCATALOGUE, "")
        v.update({"_id": str(i + 1), "author_details": "|".join(last_first(a) for a in authors),
                  "title": b["title"], "isbn": "%010d" % i, "publisher": b["publisher"],
                  "date_published": b["date"], "rating": "0", "bookshelf_id": "1",
                  "bookshelf": "Default", "read": "1", "pages": number(b["pages"]),
                  "genre": b["genre"], "language": "en", "date_added": "2012-05-06 07:08:09"})
        w.row(BOOKCATALOGUE, [v[h] for h in BOOKCATALOGUE])
        e.add(w.places[-1], b["title"], joined(first_last(a) for a in authors), b["publisher"],
              b["genre"], b["year"], 0, b["pages"],
              {"title": "title", "author": "author_details", "publisher": "publisher",
               "genre": "genre"})
    e.write(name, w.text())


OPENLIBRARY = ["Work ID", "Title", "Authors", "First Publish Year", "Edition ID",
               "Edition Count", "Bookshelf", "My Ratings", "Ratings Average", "Ratings Count",
               "Has Ebook", "Subjects", "Subject People", "Subject Places", "Subject Times"]


def openlibrary():
    name = "openlibrary.csv"
    w = Writer()
    e = Expect(name, "Open Library", "publisher, genre, edition, pages")
    w.row(OPENLIBRARY, OPENLIBRARY)
    for i, b in enumerate(BOOKS):
        authors = [first_last(a) for a in b["authors"]]
        v = dict.fromkeys(OPENLIBRARY, "")
        v.update({"Work ID": "OL%dW" % (1000 + i), "Title": b["title"],
                  "Authors": " | ".join(authors), "First Publish Year": number(b["year"]),
                  "Edition ID": "OL%dM" % (5000 + i), "Edition Count": "3",
                  "Bookshelf": "Already Read", "Has Ebook": "False",
                  "Subjects": "Fiction, Classics"})
        w.row(OPENLIBRARY, [v[h] for h in OPENLIBRARY])
        e.add(w.places[-1], b["title"], joined(authors), "", "", b["year"], 0, 0,
              {"title": "Title", "author": "Authors"})
    e.write(name, w.text())


ZOTERO = ("Key,Item Type,Publication Year,Author,Title,Publication Title,ISBN,ISSN,DOI,Url,"
          "Abstract Note,Date,Date Added,Date Modified,Access Date,Pages,Num Pages,Issue,Volume,"
          "Number Of Volumes,Journal Abbreviation,Short Title,Series,Series Number,Series Text,"
          "Series Title,Publisher,Place,Language,Rights,Type,Archive,Archive Location,Library "
          "Catalog,Call Number,Extra,Notes,File Attachments,Link Attachments,Manual Tags,"
          "Automatic Tags,Editor,Series Editor,Translator,Contributor,Attorney Agent,Book Author,"
          "Cast Member,Commenter,Composer,Cosponsor,Counsel,Interviewer,Producer,Recipient,"
          "Reviewed Author,Scriptwriter,Words By,Guest,Number,Edition,Running Time,Scale,Medium,"
          "Artwork Size,Filing Date,Application Number,Assignee,Issuing Authority,Country,"
          "Meeting Name,Conference Name,Court,References,Reporter,Legal Status,Priority Numbers,"
          "Programming Language,Version,System,Code,Code Number,Section,Session,Committee,"
          "History,Legislative Body").split(",")
assert len(ZOTERO) == 87, len(ZOTERO)


def zotero():
    name = "zotero.csv"
    w = Writer(quote_all=True, bom=True, last_newline=False)
    e = Expect(name, "Zotero", "genre")
    w.row(ZOTERO, ZOTERO)
    for i, b in enumerate(BOOKS):
        authors = b["authors"]
        edition = ""
        if b["edition"] == 2:
            edition = "2nd"
        elif b["edition"]:
            edition = str(b["edition"])
        v = dict.fromkeys(ZOTERO, "")
        v.update({"Key": "K%07d" % i, "Item Type": "book", "Publication Year": number(b["year"]),
                  "Author": "; ".join(last_first(a) for a in authors), "Title": b["title"],
                  "ISBN": "978%010d" % i, "Date": b["date"], "Pages": "1-%d" % (b["pages"] or 9),
                  "Num Pages": number(b["pages"]), "Publisher": b["publisher"],
                  "Translator": "; ".join(last_first(t) for t in b["translators"]),
                  "Edition": edition, "Date Added": "2022-02-02 10:00:00"})
        w.row(ZOTERO, [v[h] for h in ZOTERO])
        e.add(w.places[-1], b["title"], joined(first_last(a) for a in authors), b["publisher"],
              "", b["year"], b["edition"], b["pages"],
              {"title": "Title", "author": "Author", "publisher": "Publisher"})
    e.write(name, w.text())


def main():
    goodreads("goodreads.csv", GOODREADS, False)
    goodreads("goodreads_2019.csv", GOODREADS_2019, True)
    storygraph()
    librarything()
    librarything_2014()
    calibre()
    bookwyrm()
    libib()
    bookcatalogue()
    openlibrary()
    zotero()


if __name__ == "__main__":
    main()
