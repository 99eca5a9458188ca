// The shell's PNG encoder (png_writing.h).
#include "shell/png_writing.h"

#include <QColorSpace>
#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qel {
namespace {

// Compression level of the image data: past the fastest level the files of
// figures barely shrink while the work grows several times.
constexpr int kDeflateLevel = 1;
constexpr int kDeflateStrategy = Z_DEFAULT_STRATEGY;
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

// The zlib stream of `data` into `packed`; false when zlib fails or the
// stream would not fit one chunk.
bool Deflate(const QByteArray& data, QByteArray* packed) {
  // One call takes at most 4 GB; the toolkit writes the rare larger image.
  if (data.size() > qsizetype{kLargestChunk}) return false;
  z_stream stream{};
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, 15, 8, kDeflateStrategy) != Z_OK) {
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
  const QImage pixels =
      image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  const int width = pixels.width();
  const int height = pixels.height();
  const qsizetype rowBytes = qsizetype{width} * (alpha ? 4 : 3);
  // The filtered rows, each after its filter's byte.
  QByteArray rows(height * (rowBytes + 1), Qt::Uninitialized);
  auto* to = reinterpret_cast<uint8_t*>(rows.data());
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels.constScanLine(y);
    *to++ = kFilterUp;
    if (y == 0) {
      std::memcpy(to, row, rowBytes);
    } else {
      const uint8_t* above = pixels.constScanLine(y - 1);
      for (qsizetype i = 0; i < rowBytes; ++i) to[i] = static_cast<uint8_t>(row[i] - above[i]);
    }
    to += rowBytes;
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
