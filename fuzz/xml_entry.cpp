// Fuzz entry: XML documents through the SAX parser.
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "markup/xml_sax_parser.h"

namespace qel::fuzz {
namespace {

// The event counts keep the handlers from being folded away; a characters
// handler also reads every unit it is given.
struct XmlEvents {
  int64_t elements = 0;
  int64_t units = 0;
  uint32_t mix = 0;
};

uint8_t OnDocument(void*) { return 1; }
uint8_t OnStart(const uint16_t* name, int32_t nameLength, const uint16_t* attributes, void* user) {
  auto* e = static_cast<XmlEvents*>(user);
  ++e->elements;
  for (int32_t i = 0; i < nameLength; ++i) e->mix = e->mix * 31 + name[i];
  // Name and value strings up to the empty one that ends them.
  for (const uint16_t* p = attributes; *p != 0;) {
    e->mix = e->mix * 31 + *p;
    NextXmlAttributeString(&p);
  }
  return 1;
}
uint8_t OnEnd(const uint16_t* name, int32_t nameLength, void* user) {
  auto* e = static_cast<XmlEvents*>(user);
  for (int32_t i = 0; i < nameLength; ++i) e->mix = e->mix * 31 + name[i];
  return 1;
}
uint8_t OnCharacters(const uint16_t* text, int32_t length, void* user) {
  auto* e = static_cast<XmlEvents*>(user);
  e->units += length;
  for (int32_t i = 0; i < length; ++i) e->mix = e->mix * 31 + text[i];
  return 1;
}

constexpr XmlEntity kEntities[] = {{"&nbsp;", "\xC2\xA0"}, {"&long;", "a longer replacement"},
                                   {nullptr, nullptr}};

}  // namespace

int RunXmlDocument(const uint8_t* data, size_t size) {
  if (size < 1 || size > (size_t{1} << 24)) return 0;
  const uint8_t mode = data[0];
  // Windows from 8 to 4096 units reach both the short-window failures and
  // ordinary documents.
  const int32_t units = 8 << (mode & 7) | 8;
  std::vector<uint16_t> area(static_cast<size_t>(units) * 2);
  std::vector<uint16_t> wide;
  XmlStringSource source{};
  XmlSaxParser parser;
  InitXmlParser(&parser);
  if ((mode & 0x10) != 0) {
    // The bytes as UTF-16 units, an odd last byte dropped.
    wide.resize((size - 1) / 2);
    for (size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    }
    source = {wide.data(), static_cast<int32_t>(wide.size()), 0};
    SetXmlReadCallback(&parser, ReadUtf16ForXml);
  } else {
    source = {data + 1, static_cast<int32_t>(size - 1), 0};
    SetXmlReadCallback(&parser, ReadUtf8ForXml);
  }
  SetXmlReadData(&parser, &source);
  SetXmlWorkBuffer(&parser, area.data(), static_cast<int32_t>(area.size()));
  if ((mode & 0x20) != 0) SetXmlEntityTable(&parser, kEntities);
  XmlEvents events;
  SetXmlStartDocumentHandler(&parser, OnDocument);
  SetXmlEndDocumentHandler(&parser, OnDocument);
  SetXmlStartElementHandler(&parser, OnStart);
  SetXmlEndElementHandler(&parser, OnEnd);
  SetXmlCharactersHandler(&parser, OnCharacters);
  SetXmlUserData(&parser, &events);
  ResetXmlPosition(&parser);
  int rc = 0;
  if ((mode & 0x40) != 0) {
    // Line-oriented reading first, as readers of headers before XML do.
    const uint16_t* line = nullptr;
    int32_t length = 0;
    for (int32_t i = 0; i < 4; ++i) {
      rc = ReadXmlLine(&parser, &line, &length, nullptr);
      if (rc != 0) break;
      for (int32_t k = 0; k < length; ++k) events.mix = events.mix * 31 + line[k];
      DropXmlLine(&parser);
    }
  }
  int32_t budget = (mode & 0x80) != 0 ? static_cast<int32_t>(size) / 2 : INT32_MAX;
  rc = ParseXml(&parser, &budget);
  int32_t line = 0;
  (void)XmlErrorMessage(&parser, rc, &line);
  return rc;
}

}  // namespace qel::fuzz
