/*
 * Feeds a zip entry to expat as it is unpacked and passes elements, with their namespaces
 * resolved, to a subclass's Start and End, and text to its Text while collecting is on. Expat is
 * used without its own namespace handling, so the prefixes in force are tracked here: a stack of
 * URIs per prefix, a list of bindings by depth, and a small cache of lookups that is emptied
 * whenever bindings change. Stop ends the reading early with success, Fail with a reason. The
 * parser is not reset, so an object serves for one Parse.
 */
#include "exchange/xml_part.h"

#include <cstring>

#include "exchange/zip_unpack.h"

namespace folioset {
namespace {

// Deeper than any workbook nests its elements; a part nested deeper is
// made to cost memory, not to hold a sheet.
constexpr int kMaxDepth = 1000;

}  // namespace

XmlPart::XmlPart() : parser_(XML_ParserCreate("UTF-8")) {
  // Bound at depth 0, which OnEnd never removes, so bindings_ is never empty when its back is
  // looked at.
  Bind("xml", "http://www.w3.org/XML/1998/namespace", 0);
}

std::string_view XmlPart::Uri(std::string_view prefix) const {
  for (const auto& [p, uri] : recent_) {
    if (p == prefix) return uri;
  }
  // XML does not allow the character \1, so no declared URI can equal this one.
  std::string_view uri = prefix.empty() ? "" : "\1undeclared";
  const auto b = uris_.find(prefix);
  if (b != uris_.end()) uri = b->second.back();
  if (recent_.size() == 8) recent_.erase(recent_.begin());
  recent_.emplace_back(std::string(prefix), std::string(uri));
  // The view points into recent_ and holds only until that list changes.
  return recent_.back().second;
}

void XmlPart::Bind(std::string prefix, std::string uri, int depth) {
  // The prefix is used as a key before it is moved away below.
  std::vector<std::string>& uris = uris_[prefix];
  uris.push_back(std::move(uri));
  bindings_.push_back({std::move(prefix), depth});
}

// The declarations an element makes (xmlns="..." and xmlns:p="..."), in
// force until it ends.
void XmlPart::Declare(const char** attributes) {
  for (const char** a = attributes; *a != nullptr; a += 2) {
    const std::string_view name = *a;
    if (name.rfind("xmlns", 0) != 0) continue;
    if (name.size() == 5) {
      Bind("", a[1], depth_);
    } else if (name[5] == ':') {
      Bind(std::string(name.substr(6)), a[1], depth_);
    } else {
      continue;
    }
    recent_.clear();
  }
}

void XmlPart::SplitName(const char* name, bool attribute, std::string_view& ns,
                        std::string_view& local) const {
  const char* colon = std::strchr(name, ':');
  if (colon == nullptr) {
    local = name;
    // A default namespace applies to elements but not to attributes.
    ns = attribute ? std::string_view() : Uri("");
  } else {
    local = colon + 1;
    ns = Uri(std::string_view(name, static_cast<std::size_t>(colon - name)));
  }
}

XmlPart::~XmlPart() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

void XmlPart::OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
  auto* part = static_cast<XmlPart*>(self);
  if (++part->depth_ > kMaxDepth) {
    part->Fail("its elements are nested more than " + std::to_string(kMaxDepth) + " deep");
    return;
  }
  // Must come before the name is split, as an element may use a prefix that it declares itself.
  part->Declare(attributes);
  std::string_view ns;
  std::string_view local;
  part->SplitName(name, false, ns, local);
  part->Start(ns, local, attributes);
}

void XmlPart::OnEnd(void* self, const XML_Char* name) {
  auto* part = static_cast<XmlPart*>(self);
  std::string_view ns;
  std::string_view local;
  part->SplitName(name, false, ns, local);
  part->End(ns, local);
  bool undeclared = false;
  // Bindings are added as depth grows, so those of the ending element are at the back. End has run
  // by now and could still resolve them.
  while (part->bindings_.back().depth == part->depth_ && part->depth_ > 0) {
    const auto uris = part->uris_.find(part->bindings_.back().prefix);
    uris->second.pop_back();
    if (uris->second.empty()) part->uris_.erase(uris);
    part->bindings_.pop_back();
    undeclared = true;
  }
  if (undeclared) part->recent_.clear();
  --part->depth_;
}

void XmlPart::OnText(void* self, const XML_Char* s, int n) {
  auto* part = static_cast<XmlPart*>(self);
  // Expat may deliver one text in several pieces, so Text has to append.
  if (part->collect_) part->Text(std::string_view(s, static_cast<std::size_t>(n)));
}

void XmlPart::OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<XmlPart*>(self)->Fail("it declares a document type, which no workbook part has");
}

void XmlPart::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // XML_Parse now returns an error status; Parse tells this from malformed XML by stopped_.
  XML_StopParser(parser_, XML_FALSE);
}

void XmlPart::Fail(std::string why) {
  if (!failure_.empty()) return;
  failure_ = std::move(why);
  Stop();
}

const char* XmlPart::Attribute(const char** attributes, std::string_view ns,
                               std::string_view name) const {
  for (const char** a = attributes; *a != nullptr; a += 2) {
    const char* colon = std::strchr(*a, ':');
    const std::string_view local = colon != nullptr ? colon + 1 : *a;
    if (local != name) continue;
    // An empty namespace here means that any prefix will do, and the first match is taken.
    if (ns.empty()) return a[1];
    std::string_view a_ns;
    std::string_view a_local;
    SplitName(*a, true, a_ns, a_local);
    if (a_ns == ns) return a[1];
  }
  return nullptr;
}

bool XmlPart::Parse(std::string_view bytes, const ZipEntry& e, std::string& why) {
  if (parser_ == nullptr) {
    why = std::string(e.name) + ": no memory to read it";
    return false;
  }
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser_, OnText);
  XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  std::string problem;
  const bool unpacked = StreamEntry(
      bytes, e,
      [&](std::string_view piece) {
        if (XML_Parse(parser_, piece.data(), static_cast<int>(piece.size()), XML_FALSE) ==
            XML_STATUS_ERROR) {
          if (!stopped_) {
            problem = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                      XML_ErrorString(XML_GetErrorCode(parser_));
          }
          return false;
        }
        return !stopped_;
      },
      why);
  if (!unpacked) return false;
  // The last, empty call lets expat report a part that ends too soon, with elements still open.
  // After a stop there is no such end to check.
  if (problem.empty() && !stopped_ && XML_Parse(parser_, "", 0, XML_TRUE) == XML_STATUS_ERROR &&
      !stopped_) {
    problem = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
              XML_ErrorString(XML_GetErrorCode(parser_));
  }
  if (!failure_.empty()) problem = failure_;
  if (!problem.empty()) {
    why = std::string(e.name) + ": " + problem;
    return false;
  }
  return true;
}

}  // namespace folioset
