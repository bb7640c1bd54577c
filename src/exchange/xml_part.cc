#include "exchange/xml_part.h"

#include <cstring>

#include "exchange/zip_unpack.h"

namespace folioset {
namespace {

constexpr char kSeparator = '\1';
// Deeper than any workbook nests its elements; a part nested deeper is
// made to cost memory, not to hold a sheet.
constexpr int kMaxDepth = 1000;

}  // namespace

void SplitName(const char* name, std::string_view& ns, std::string_view& local) {
  const char* sep = std::strchr(name, kSeparator);
  if (sep == nullptr) {
    ns = {};
    local = name;
  } else {
    ns = std::string_view(name, static_cast<std::size_t>(sep - name));
    local = sep + 1;
  }
}

XmlPart::XmlPart() : parser_(XML_ParserCreateNS("UTF-8", kSeparator)) {}

XmlPart::~XmlPart() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

void XmlPart::OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
  auto* part = static_cast<XmlPart*>(self);
  if (++part->depth_ > kMaxDepth) {
    part->Fail("its elements are nested more than " + std::to_string(kMaxDepth) + " deep");
    return;
  }
  std::string_view ns;
  std::string_view local;
  SplitName(name, ns, local);
  part->Start(ns, local, attributes);
}

void XmlPart::OnEnd(void* self, const XML_Char* name) {
  auto* part = static_cast<XmlPart*>(self);
  --part->depth_;
  std::string_view ns;
  std::string_view local;
  SplitName(name, ns, local);
  part->End(ns, local);
}

void XmlPart::OnText(void* self, const XML_Char* s, int n) {
  auto* part = static_cast<XmlPart*>(self);
  if (part->collect_) part->Text(std::string_view(s, static_cast<std::size_t>(n)));
}

void XmlPart::OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<XmlPart*>(self)->Fail("it declares a document type, which no workbook part has");
}

void XmlPart::Stop() {
  if (stopped_) return;
  stopped_ = true;
  XML_StopParser(parser_, XML_FALSE);
}

void XmlPart::Fail(std::string why) {
  if (!failure_.empty()) return;
  failure_ = std::move(why);
  Stop();
}

const char* XmlPart::Attribute(const char** attributes, std::string_view ns,
                               std::string_view name) {
  for (const char** a = attributes; *a != nullptr; a += 2) {
    std::string_view a_ns;
    std::string_view a_local;
    SplitName(*a, a_ns, a_local);
    if (a_local == name && (ns.empty() || a_ns == ns)) return a[1];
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
