// The SVG form of a copied figure: a paint device whose engine writes what
// a painter draws on it as an SVG document, clipping as the painter clips.
#pragma once

#include <QByteArray>
#include <QPaintDevice>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;

namespace qel {

// The SVG document of what `paint` draws on a white page of `size` pixels,
// one SVG unit a pixel, with `description` as its description. Every
// rectangle the painter clips to becomes a clip path around what is drawn
// inside it, so that text cut at a frame on the screen is cut there too.
QByteArray DrawSvgPicture(QSize size, const QString& description,
                          const std::function<void(QPainter*)>& paint);

// The metrics of a paint device of our own: `size` pixels at `dpi` dots an
// inch, 32-bit colour, a device pixel ratio of 1.
int PixelDeviceMetric(QPaintDevice::PaintDeviceMetric metric, QSize size, int dpi);

}  // namespace qel
