// The faces the view draws with, resolved through the system's font matcher.
#include "shell/font_faces.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace qel {
namespace {

// The family and foundry of the face the font matcher picks for `font`'s
// family, weight and slant; false when it gives none.
bool MatchedFace(const QFont& font, QString* family, QString* foundry) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  const QByteArray name = font.family().toUtf8();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(font.weight()));
  FcPatternAddInteger(pattern, FC_SLANT, font.italic() ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  FcChar8* matchedFamily = nullptr;
  FcChar8* matchedFoundry = nullptr;
  const bool found = FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
                     FcPatternGetString(match, FC_FOUNDRY, 0, &matchedFoundry) == FcResultMatch;
  if (found) {
    *family = QString::fromUtf8(reinterpret_cast<const char*>(matchedFamily));
    *foundry = QString::fromUtf8(reinterpret_cast<const char*>(matchedFoundry));
  }
  FcPatternDestroy(match);
  return found;
}

// Whether the database's `family` holds a style of `font`'s weight and
// slant itself (one the toolkit need not make up from another).
bool HoldsStyle(const QString& family, const QFont& font) {
  const QStringList styles = QFontDatabase::styles(family);
  for (const QString& style : styles) {
    if (QFontDatabase::italic(family, style) == font.italic() &&
        QFontDatabase::weight(family, style) == font.weight()) {
      return true;
    }
  }
  return false;
}

}  // namespace

QFont FontFaces::DrawingFont(const QFont& font, bool keepName) {
  const QString drawn = DrawnFamily(font);
  if (drawn == font.family()) return font;
  QFont out = font;
  out.setFamilies(keepName ? QStringList{drawn, font.family()} : QStringList{drawn});
  return out;
}

QString FontFaces::DrawnFamily(const QFont& font) {
  const QString family = font.family();
  // A family named with its foundry is drawn from that one.
  if (family.contains(u'[')) return family;
  for (const Face& face : faces_) {
    if (face.family == family && face.weight == font.weight() && face.italic == font.italic()) {
      return face.drawn;
    }
  }
  const QStringList families =
      severalFoundries_ != 0 ? QFontDatabase::families() : QStringList();
  if (severalFoundries_ < 0) {
    severalFoundries_ = 0;
    for (const QString& known : families) {
      if (known.contains(u'[')) severalFoundries_ = 1;
    }
  }
  QString drawn = family;
  QString matched;
  QString foundry;
  // A family the database lists under its own name has one foundry, which
  // the toolkit opens as named; only the others (families of several
  // foundries, names the matcher substitutes) ask the matcher.
  if (severalFoundries_ != 0 && !families.contains(family) &&
      MatchedFace(font, &matched, &foundry)) {
    const QString named = matched + QStringLiteral(" [") + foundry + u']';
    if (families.contains(named) && HoldsStyle(named, font)) drawn = named;
  }
  faces_.push_back(Face{family, font.weight(), font.italic(), drawn});
  return drawn;
}

}  // namespace qel
