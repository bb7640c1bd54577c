// One XML part of a workbook, parsed as it is unpacked, through Debian's
// expat: the element starts, ends and texts go to the reader of the format
// as they come, so that no part is held whole and its size bounds the time.
// Names are given by their namespace, resolved here from the part's own
// declarations: expat's own resolution hashes every attribute, which costs
// more than the rest of the parse.
#pragma once

#include <expat.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/zip_directory.h"

namespace folioset {

class XmlPart {
 public:
  XmlPart();
  virtual ~XmlPart();
  XmlPart(const XmlPart&) = delete;
  XmlPart& operator=(const XmlPart&) = delete;

  // Parses the entry `e` of the zip `bytes`. False, with `why` set (the
  // part's name, the line and what is wrong), for a part that cannot be
  // unpacked, is not well-formed XML, declares a document type (which no
  // workbook part needs and which could make a little XML very large), or
  // nests its elements more than 1000 deep.
  bool Parse(std::string_view bytes, const ZipEntry& e, std::string& why);

 protected:
  // An element's namespace and local name, such as
  // "urn:oasis:names:tc:opendocument:xmlns:table:1.0" and "table-cell".
  virtual void Start(std::string_view ns, std::string_view name, const char** attributes) = 0;
  virtual void End(std::string_view ns, std::string_view name) = 0;
  // Text between tags, in pieces, only while Collect(true).
  virtual void Text(std::string_view) {}

  void Collect(bool on) { collect_ = on; }
  // Ends the parse here; Parse returns true.
  void Stop();
  // A failure of the reader's own; Parse returns false with `why`.
  void Fail(std::string why);

  // The value of the attribute with this local name (and, where `ns` is not
  // empty, this namespace), or null.
  const char* Attribute(const char** attributes, std::string_view ns, std::string_view name) const;

  // The namespace and local name of an element's or attribute's name as
  // written (`prefix:local`); an attribute without a prefix has none.
  void SplitName(const char* name, bool attribute, std::string_view& ns,
                 std::string_view& local) const;

 private:
  static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes);
  static void OnEnd(void* self, const XML_Char* name);
  static void OnText(void* self, const XML_Char* s, int n);
  static void OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int);

  // A namespace's prefix declared at a depth, in the order declared; each
  // prefix's URIs, the innermost last, so that a lookup costs the same
  // however many are declared; and the prefixes last resolved.
  struct Binding {
    std::string prefix;
    int depth;
  };
  void Bind(std::string prefix, std::string uri, int depth);
  std::string_view Uri(std::string_view prefix) const;
  void Declare(const char** attributes);

  XML_Parser parser_;
  bool collect_ = false;
  int depth_ = 0;
  std::vector<Binding> bindings_;
  std::map<std::string, std::vector<std::string>, std::less<>> uris_;
  mutable std::vector<std::pair<std::string, std::string>> recent_;
  bool stopped_ = false;
  std::string failure_;
};

}  // namespace folioset
