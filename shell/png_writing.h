// PNG files written by the shell's own encoder: the toolkit's image writer
// opens every image-format plugin installed before it falls back on its own
// PNG handler, and its encoder tries five row filters on every row at the
// default compression level. A figure's picture is mostly flat colour, for
// which one filter and zlib's fastest level give a file about 1.4 times as
// large for a quarter of the work. The pixels read back are exactly the
// image's.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace qel {

// The PNG form of `image`: 8-bit RGB when its format has no alpha channel,
// 8-bit RGBA (not premultiplied) when it has one, with the image's
// resolution. An image with text keys or a colour space, or a null image,
// gives an empty array: the caller then uses the toolkit's writer, which
// stores them.
QByteArray PngBytes(const QImage& image);

// Writes `image` to the file `path` as PNG (PngBytes, or the toolkit's
// writer for what PngBytes does not take); false when it could not be
// written.
[[nodiscard]] bool WritePngFile(const QImage& image, const QString& path);

}  // namespace qel
