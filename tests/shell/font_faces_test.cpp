// The faces the view draws with: a family resolved to a foundry of its own
// only where the database holds that foundry with the style asked for, and
// the family asked for still what a copied picture names.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QtTest/QTest>

#include <memory>
#include <string>

#include "runtime/zv_loading.h"
#include "shell/figure_view.h"
#include "shell/font_faces.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_document.h"
#include "shell/shell_settings.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

class FontFacesTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
};

// Families users name (the default figure font, the math font, faces of
// one foundry, a family naming its foundry, one no machine has) in each
// style: a font drawn from another family is the same font but for its
// family, which the database knows as "Family [foundry]" with the style
// asked for; with the name kept the asked family follows it; a family that
// names its foundry is drawn as asked; asking again gives the same face.
TEST_F(FontFacesTest, DrawnFamilyIsAFoundryOfTheDatabaseHoldingTheStyle) {
  const char* families[] = {kDefaultFigFontName, "Helvetica", "Times", "Courier",
                            "DejaVu Sans", "DejaVu Sans [PfEd]", "No Such Family 7"};
  const QStringList known = QFontDatabase::families();
  FontFaces faces;
  for (const char* family : families) {
    for (const int style : {0, 1, 2, 3}) {
      QFont font(QString::fromLatin1(family));
      font.setPixelSize(13);
      font.setBold((style & 1) != 0);
      font.setItalic((style & 2) != 0);
      font.setUnderline(true);
      const std::string what = std::string(family) + " style " + std::to_string(style);
      const QFont drawn = faces.DrawingFont(font);
      EXPECT_EQ(faces.DrawingFont(font), drawn) << what;
      QFont same = drawn;
      same.setFamilies(font.families());
      EXPECT_EQ(same, font) << what << ": only the family may change";
      if (drawn.family() == font.family()) {
        EXPECT_EQ(drawn.families(), font.families()) << what;
        continue;
      }
      EXPECT_FALSE(font.family().contains(u'[')) << what << ": a named foundry is kept";
      EXPECT_TRUE(known.contains(drawn.family())) << what << " -> " << drawn.family().toStdString();
      EXPECT_TRUE(drawn.family().endsWith(u']')) << what;
      bool holds = false;
      for (const QString& s : QFontDatabase::styles(drawn.family())) {
        holds = holds || (QFontDatabase::italic(drawn.family(), s) == font.italic() &&
                          QFontDatabase::weight(drawn.family(), s) == font.weight());
      }
      EXPECT_TRUE(holds) << what << " -> " << drawn.family().toStdString();
      const QFont named = faces.DrawingFont(font, true);
      EXPECT_EQ(named.families(), (QStringList{drawn.family(), font.family()})) << what;
    }
  }
}

// A copied figure's SVG names the figure font's family as set, whatever
// face the screen draws it with: the default face resolves to another
// family on machines whose database holds it in several foundries.
TEST_F(FontFacesTest, CopiedSvgNamesTheFamilyTheTextAskedFor) {
  ScriptedDialogs dialogs;
  GuiRuntimeHost host{kDefaultMemMin, kDefaultMemMax, &dialogs};
  ShellDocument document{&host, &dialogs};
  const std::string text =
      "title \"Faces\"\nfunctions {@\nfunction drawIt()\n  plot(1:10, (1:10).^2);\n"
      "  title('Squares');\n  label('n', 'n^2');\n@}\nfigure \"Faces\"\ndraw drawIt()\n";
  int32_t id = -1;
  ASSERT_EQ(LoadApplicationText(&host.runtime, {.name = "faces.zv", .sourceName = "faces.zv",
                                                .text = text.data(),
                                                .length = static_cast<int32_t>(text.size())},
                                &id, nullptr, nullptr),
            0);
  document.AfterLoading();
  auto view = std::make_unique<FigureView>(&host, &document, &dialogs);
  QFont font(QString::fromLatin1(kDefaultFigFontName));
  font.setPixelSize(11);
  view->SetFigureFont(font);
  view->resize(400, 300);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  view->RepaintNow();
  EXPECT_EQ(view->FigureFont(), font);
  QGuiApplication::clipboard()->clear();
  view->Copy();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  const QString svg = QString::fromUtf8(data->data("image/svg+xml"));
  const QRegularExpression family(QStringLiteral("font-family=\"([^\"]*)\""));
  int texts = 0;
  for (auto it = family.globalMatch(svg); it.hasNext(); ++texts) {
    const QString named = it.next().captured(1);
    // The math of 'n^2' is set in the math font; the rest in the figure font.
    EXPECT_TRUE(named == font.family() || named == QStringLiteral("Times")) << named.toStdString();
  }
  EXPECT_GT(texts, 5) << "the ticks, the title and the labels";
}

}  // namespace
}  // namespace qel::testing
