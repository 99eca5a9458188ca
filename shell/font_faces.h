// The faces the view draws its text with: a family that the font database
// holds in several foundries is drawn from the face the system's font
// matcher picks for it, not from whichever foundry the database lists
// first.
#pragma once

#include <QFont>
#include <QString>

#include <vector>

namespace qel {

// The toolkit's font database keeps every file of a family, one foundry
// each, and opens the first foundry's face when a text asks for the family
// alone. Where the same family comes as Type 1 files and as OpenType files
// (the URW fonts that stand in for Arial and Helvetica), that is the Type
// 1 face, whose loading (its encrypted outlines read and decrypted) costs
// some 5 million instructions at a figure's first text against 0.7
// million for the OpenType face, which the font matcher itself prefers and
// every other program on the desktop draws with. A family resolves to
// "Family [foundry]" only when the matcher's face for the font's weight
// and slant lies in a foundry that holds that very style; anything else is
// drawn as asked. A family of one foundry, which the database lists by
// its own name, is drawn as asked without asking the matcher.
class FontFaces {
 public:
  // `font` as the view draws it: its family named with the matcher's
  // foundry where that applies (see above), everything else kept. The
  // family a text asks for (its own font option, the figure font setting)
  // stays what is saved and shown; only the painter gets this one. With
  // `keepName` the family asked for follows the drawn one in the font's
  // families (the face is the drawn one's, the last family the name a
  // picture writes; see svg_picture.cpp).
  QFont DrawingFont(const QFont& font, bool keepName = false);

 private:
  struct Face {
    QString family;
    int weight = 0;
    bool italic = false;
    QString drawn;  // the family the painter is given
  };
  QString DrawnFamily(const QFont& font);

  std::vector<Face> faces_;
  // Whether the database holds any family in more than one foundry, found
  // on the first font: without one nothing resolves and the matcher is
  // never asked.
  int severalFoundries_ = -1;
};

}  // namespace qel
