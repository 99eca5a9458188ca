// The shell's PNG encoder (png_writing.h).
#include "shell/png_writing.h"

#include <QColorSpace>
#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qel {
namespace {

// zlib's fastest level: its default level makes a figure's file about a
// third smaller for more than twice the work.
constexpr int kDeflateLevel = 1;
// zlib's hash table has 2^(this + 7) entries and is walked again at every
// 32 kB of input: at 4 instead of the default 8 the figures' files are the
// same size to within 1%, and a 400 x 300 picture takes 2 M instructions
// fewer.
constexpr int kDeflateMemLevel = 4;
// PNG's row filter "Up" (each byte less the byte above it): rows repeated
// down a flat background become zeros, and lines and text cost no more
// than unfiltered.
constexpr uint8_t kFilterUp = 2;
// A chunk's length is 31 bits; the image data goes in one chunk.
constexpr uLong kLargestChunk = 0x7fffffff;

void AppendBigEndian(QByteArray* out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out->append(bytes, 4);
}

// A chunk: its length, type, data and the CRC of type and data.
void AppendChunk(QByteArray* out, const char* type, const char* data, uint32_t length) {
  AppendBigEndian(out, length);
  const qsizetype start = out->size();
  out->append(type, 4);
  if (length > 0) out->append(data, length);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out->constData() + start), length + 4);
  AppendBigEndian(out, static_cast<uint32_t>(crc));
}

// `row` less `above`, byte by byte modulo 256, into `to`: eight bytes a
// step in one word, kept from borrowing across bytes by their top bits
// (the byte loop is not vectorised at the project's optimisation level).
void SubtractRow(const uint8_t* row, const uint8_t* above, uint8_t* to, qsizetype length) {
  constexpr uint64_t kHigh = 0x8080808080808080;
  qsizetype i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, row + i, 8);
    std::memcpy(&b, above + i, 8);
    const uint64_t difference = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
    std::memcpy(to + i, &difference, 8);
  }
  for (; i < length; ++i) to[i] = static_cast<uint8_t>(row[i] - above[i]);
}

// The zlib stream of `data` into `packed`; false when zlib fails or the
// stream would not fit one chunk.
bool Deflate(const QByteArray& data, QByteArray* packed) {
  // One call takes at most 4 GB; the toolkit writes the rare larger image.
  if (data.size() > qsizetype{kLargestChunk}) return false;
  z_stream stream{};
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, 15, kDeflateMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  packed->resize(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed->data());
  stream.avail_out = static_cast<uInt>(packed->size());
  const int rc = deflate(&stream, Z_FINISH);
  const uLong length = stream.total_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END || length > kLargestChunk) return false;
  packed->resize(static_cast<qsizetype>(length));
  return true;
}

}  // namespace

QByteArray PngBytes(const QImage& image) {
  if (image.isNull() || !image.textKeys().isEmpty() || image.colorSpace().isValid()) {
    return QByteArray();
  }
  const bool alpha = image.hasAlphaChannel();
  // The pixels as words 0xAARRGGBB, not premultiplied: a figure's back
  // buffer is in this form already and is not copied.
  const QImage pixels = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const int width = pixels.width();
  const int height = pixels.height();
  const int channels = alpha ? 4 : 3;
  const qsizetype rowBytes = qsizetype{width} * channels;
  // The filtered rows, each after its filter's byte; the row above starts
  // as zeros, so that the first row is stored as it is.
  QByteArray rows(height * (rowBytes + 1), Qt::Uninitialized);
  QByteArray bytes(2 * rowBytes, '\0');
  uint8_t* current = reinterpret_cast<uint8_t*>(bytes.data());
  uint8_t* above = current + rowBytes;
  auto* to = reinterpret_cast<uint8_t*>(rows.data());
  for (int y = 0; y < height; ++y) {
    const auto* word = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    uint8_t* byte = current;
    for (int x = 0; x < width; ++x, byte += channels) {
      byte[0] = static_cast<uint8_t>(qRed(word[x]));
      byte[1] = static_cast<uint8_t>(qGreen(word[x]));
      byte[2] = static_cast<uint8_t>(qBlue(word[x]));
      if (alpha) byte[3] = static_cast<uint8_t>(qAlpha(word[x]));
    }
    *to++ = kFilterUp;
    SubtractRow(current, above, to, rowBytes);
    to += rowBytes;
    std::swap(current, above);
  }
  QByteArray packed;
  if (!Deflate(rows, &packed)) return QByteArray();

  QByteArray out("\x89PNG\r\n\x1a\n", 8);
  QByteArray header;
  AppendBigEndian(&header, static_cast<uint32_t>(width));
  AppendBigEndian(&header, static_cast<uint32_t>(height));
  // Bit depth 8; colour type 2 (RGB) or 6 (RGBA); deflate; adaptive
  // filtering; not interlaced.
  const char rest[5] = {8, static_cast<char>(alpha ? 6 : 2), 0, 0, 0};
  header.append(rest, 5);
  AppendChunk(&out, "IHDR", header.constData(), static_cast<uint32_t>(header.size()));
  if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
    QByteArray resolution;
    AppendBigEndian(&resolution, static_cast<uint32_t>(std::max(image.dotsPerMeterX(), 0)));
    AppendBigEndian(&resolution, static_cast<uint32_t>(std::max(image.dotsPerMeterY(), 0)));
    resolution.append('\1');  // the unit is the metre
    AppendChunk(&out, "pHYs", resolution.constData(), static_cast<uint32_t>(resolution.size()));
  }
  AppendChunk(&out, "IDAT", packed.constData(), static_cast<uint32_t>(packed.size()));
  AppendChunk(&out, "IEND", nullptr, 0);
  return out;
}

bool WritePngFile(const QImage& image, const QString& path) {
  const QByteArray bytes = PngBytes(image);
  if (bytes.isEmpty()) return image.save(path, "PNG");
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace qel
