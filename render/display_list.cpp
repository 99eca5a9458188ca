// Display-list element codes, headers, texts and section walking.
#include "render/display_list.h"

#include <cstring>

#include "render/checked_int.h"

namespace qel {

namespace {

// Names element codes, writes element headers and packed texts into a caller's array of doubles,
// and reads them back with bounds checks. The walking functions step through ReadElementHeader,
// which accepts an element only if it ends within the list, so each step moves forward by at least
// the four header doubles and cannot pass the end. The inner count and text length checks take
// their limits from a header filled by such a successful read, so that read must come first.
// Nothing is kept between calls.
struct ElementCodeRow {
  int32_t code;
  const char* name;
};

// Names of the element codes, one row per code in order.
constexpr ElementCodeRow kElementCodeTable[] = {
    {1, "Polyline"},          {2, "ValuedPolyline"},    {3, "Reserved"},
    {4, "Area"},              {5, "StraightLine"},      {6, "Circles"},
    {7, "Ellipses"},          {8, "BarGroup"},          {9, "PolylineRuns"},
    {10, "Image8"},           {11, "Image16"},          {12, "PseudoColor"},
    {13, "ColorMap"},         {14, "ActiveRegion"},     {15, "Polyline3D"},
    {16, "PlaneIntersection"}, {17, "Mesh"},            {18, "Material"},
    {19, "Lights"},           {20, "Sensor3D"},         {21, "SystemRecord"},
    {48, "ErrorLocus"},       {49, "ZGrid"},            {50, "SGrid"},
    {51, "HGrid"},            {52, "NGrid"},            {53, "ZGridFrequency"},
    {54, "ZGridDamping"},     {55, "SGridFrequency"},   {56, "SGridDamping"},
    {57, "PanelLabel"},       {58, "PlainText"},        {59, "MathText"},
    {60, "PlainText3D"},      {61, "MathText3D"},       {62, "Legend"},
    {63, "Ticks"},            {64, "AxisSelect"},       {65, "Slider"},
    {66, "LogSlider"},        {67, "PushButtons"},      {68, "CheckBoxes"},
    {69, "RadioButtons"},     {70, "PopupMenu"},        {71, "TextField"},
    {72, "TabStops"},         {73, "VerticalControls"}, {74, "FontSelect"},
    {75, "FontReset"},        {76, "SubplotHeader"},
};

// Codes must rise strictly and end at kLastElementCode, so a duplicate or misplaced row fails to
// compile. Gaps pass: the table jumps from 21 to 48 because ElementCodeName answers 22 to 47 by
// range.
constexpr bool CodeTableInOrder() {
  for (size_t i = 1; i < std::size(kElementCodeTable); ++i) {
    if (kElementCodeTable[i].code <= kElementCodeTable[i - 1].code) return false;
  }
  return kElementCodeTable[std::size(kElementCodeTable) - 1].code == kLastElementCode;
}
static_assert(CodeTableInOrder());

}  // namespace

const char* ElementCodeName(int32_t code) {
  if (code >= static_cast<int32_t>(ElementCode::FirstSystemRecord) &&
      code <= static_cast<int32_t>(ElementCode::LastSystemRecord)) {
    return "SystemRecord";
  }
  for (const ElementCodeRow& row : kElementCodeTable) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

// Checks no capacity: the caller must have made sure that four doubles fit at `at`.
void WriteElementHeader(double* list, int64_t at, ElementCode code, double id, double index,
                        int64_t n) {
  double* e = list + at;
  e[kElementCodeAt] = static_cast<double>(code);
  e[kElementIdAt] = id;
  e[kElementIndexAt] = index;
  e[kElementCountAt] = static_cast<double>(n);
}

bool AppendSubplotHeader(double* list, int64_t capacity, int64_t* position, int32_t subplot) {
  const int64_t p = *position;
  // With capacity 10 a header fits at position 5 (5 + 5 = 10) but not at 6.
  if (p < 0 || p + kSubplotHeaderDoubles > capacity) return false;
  // The count leaves out the header itself, 5 - 4 = 1, so a reader steps from p to p + 5.
  WriteElementHeader(list, p, ElementCode::SubplotHeader, -1, -1,
                     kSubplotHeaderDoubles - kElementHeaderDoubles);
  list[p + kSubplotNumberAt] = subplot;
  *position = p + kSubplotHeaderDoubles;
  return true;
}

void PackText(double* list, int64_t at, const char* text, int32_t length) {
  if (length <= 0) return;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(list + at);
  std::memcpy(bytes, text, static_cast<size_t>(length));
  // Nine bytes take two doubles, so 16 - 9 = 7 bytes are zeroed. A length that is a multiple of 8
  // gets no zero byte, so readers must go by the stored length and not look for a terminator.
  const int64_t padded = TextDoubles(length) * 8;
  std::memset(bytes + length, 0, static_cast<size_t>(padded - length));
}

bool ReadElementHeader(const double* list, int64_t length, int64_t p, ElementHeader* e) {
  if (p < 0 || p + kElementHeaderDoubles > length) return false;
  const int32_t n = TruncateToInt32(list[p + kElementCountAt]);
  // With length 10 and p = 5 one payload double is left: n = 1 passes and puts next at 10, n = 2
  // fails. On failure *e is left as it was.
  if (n < 0 || n > length - p - kElementHeaderDoubles) return false;
  e->start = p;
  e->next = p + kElementHeaderDoubles + n;
  e->code = TruncateToInt32(list[p + kElementCodeAt]);
  e->id = TruncateToInt32(list[p + kElementIdAt]);
  e->index = TruncateToInt32(list[p + kElementIndexAt]);
  e->n = n;
  return true;
}

bool ReadSectionElement(const double* list, int64_t length, int64_t p, bool first,
                        ElementHeader* e) {
  if (!ReadElementHeader(list, length, p, e)) return false;
  // A later SubplotHeader returns false with *e already filled; a damaged element returns false
  // with *e untouched.
  return first || e->code != static_cast<int32_t>(ElementCode::SubplotHeader);
}

int64_t FindSectionStart(const double* list, int64_t length, int64_t p) {
  ElementHeader e;
  while (ReadElementHeader(list, length, p, &e)) {
    if (e.code == static_cast<int32_t>(ElementCode::SubplotHeader)) return p;
    p = e.next;
  }
  return length;
}

bool OpenSection(const double* list, int64_t length, int64_t header, DisplayListSection* section) {
  ElementHeader first;
  if (list == nullptr || header < 0 || !ReadElementHeader(list, length, header, &first) ||
      first.code != static_cast<int32_t>(ElementCode::SubplotHeader)) {
    return false;
  }
  // Starts past the opening header, whose own code would otherwise end the loop at once.
  int64_t end = first.next;
  ElementHeader e;
  while (end < length) {
    if (!ReadElementHeader(list, length, end, &e)) {
      // The damaged tail is counted in the section; ReadSectionElement fails on the same element,
      // so a walk still stops before it.
      end = length;
      break;
    }
    if (e.code == static_cast<int32_t>(ElementCode::SubplotHeader)) break;
    end = e.next;
  }
  *section = {.header = header, .end = end, .first = first};
  return true;
}

// `at` is a position in the list, so callers add e.start to the payload offsets.
int32_t BoundedCount(const double* list, const ElementHeader& e, int64_t at, int64_t perItem) {
  const int64_t end = e.next;
  if (at < e.start + kElementHeaderDoubles || at >= end) return -1;
  const int32_t count = TruncateToInt32(list[at]);
  if (count < 0) return -1;
  // The 1 is the count's own double. A two-array curve at start 0 with n = 15 ends at 19; its
  // count at 12 leaves 6 doubles, so 3 points pass and 4 fail. A perItem of 0 or less skips this
  // limit.
  if (perItem > 0 && static_cast<int64_t>(count) * perItem > end - at - 1) return -1;
  return count;
}

int32_t BoundedTextLength(const double* list, const ElementHeader& e, int64_t at) {
  if (at < e.start + kElementHeaderDoubles || at >= e.next) return -1;
  const int32_t length = TruncateToInt32(list[at]);
  // Compared in whole doubles: 17 bytes need three after the length.
  if (length < 0 || TextDoubles(length) > e.next - at - 1) return -1;
  return length;
}

}  // namespace qel
