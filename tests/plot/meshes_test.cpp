// Polygon meshes and surfaces: the element's fields, kind words, packed
// faces, face-list checks, sizes and the list's capacity.
#include "plot/meshes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/display_list.h"
#include "render/subplot_scale.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

class MeshesTest : public PlotFixture {
 protected:
  // The payload double of the mesh element at a named position.
  double At(int64_t position) { return Decoder().At(Element(1), position); }
  // True when the decoded line of the mesh holds the text (the vertex
  // numbers of the faces print as "faces=f [a b c] ...").
  bool Holds(const std::string& text) { return Line(1).find(text) != std::string::npos; }
  bool EndsWith(const std::string& text) {
    const std::string line = Line(1);
    return line.size() >= text.size() &&
           line.compare(line.size() - text.size(), text.size(), text) == 0;
  }
};

TEST_F(MeshesTest, MeshOverAThreeByFourGrid) {
  ASSERT_EQ(Run("mesh([1 2 3 4; 5 6 7 8; 9 10 11 12])"), 0) << host_.err;
  const ElementHeader e = Element(1);
  EXPECT_EQ(e.code, static_cast<int32_t>(ElementCode::Mesh));
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(e.index, 1);
  EXPECT_EQ(e.n, 63);
  EXPECT_TRUE(Holds(" flags=0x113 k=4 v=12 ")) << Line(1);
  EXPECT_EQ(At(kMeshVerticesAt + 4), 1);       // x of vertex (1, 0)
  EXPECT_EQ(At(kMeshVerticesAt + 12 + 4), 2);  // its y
  EXPECT_EQ(At(kMeshVerticesAt + 24 + 4), 5);  // its z
  EXPECT_TRUE(Holds(" zrange=[1 12] faces=6 [0 1 5 4] [1 2 6 5] ")) << Line(1);
  EXPECT_EQ(rt()->drawing.used, e.next);
  EXPECT_EQ(rt()->drawing.used, 5 + 67);
  EXPECT_TRUE(IsSubplot3D(scale()));
}

// The colours of a surface span its z range: one infinite z made it
// [1 Inf], and every finite face took the colour of the lowest.
TEST_F(MeshesTest, AnInfiniteZMadeEveryFaceTheLowestColour) {
  const struct {
    const char* source;
    const char* range;
  } cases[] = {
      {"surf([1 2 3; 4 Inf 6; 7 8 9])", " zrange=[1 9] "},
      {"mesh([-Inf 2; 3 4])", " zrange=[2 4] "},
      {"surf([NaN 2; -Inf 5])", " zrange=[2 5] "},
  };
  for (const auto& c : cases) {
    rt()->drawing.used = 0;
    ASSERT_EQ(Run(c.source), 0) << host_.err;
    EXPECT_TRUE(Holds(c.range)) << c.source << ": " << Line(1);
  }
}

TEST_F(MeshesTest, SurfaceKindsAndGrids) {
  struct Case {
    const char* source;
    int rc;
    double kind;
  };
  const Case cases[] = {
      {"surf([1 2; 3 4])", 0, 0x413},
      {"surf([1 2; 3 4],[1 2; 3 4])", 0, 0x423},
      {"mesh([1 2; 3 4],'f','r')", 0, 0x211},
      {"mesh([1 2; 3 4],[1 2; 3 4])", 0, 0x123},
      {"mesh([1 2; 3 4],[1 2; 3 4],'b')", 45, 0},
      {"surf(1:3,[5 6],[1 2 3; 4 5 6],7)", 0, 0x4A3},
      {"surf([1 2; 3 4],'x')", 108, 0},
      {"surf([1 2; 3 4],[1 2 3])", 20, 0},
      {"surf(1:3,[5 6 7],[1 2 3; 4 5 6])", 20, 0},
      {"surf([1 2; 3 4],ones(2,2,2))", 21, 0},
      {"surf({1})", 46, 0},
  };
  for (const Case& c : cases) {
    rt()->drawing.used = 0;
    ASSERT_EQ(Run(c.source), c.rc) << c.source << host_.err;
    if (c.rc == 0) {
      EXPECT_EQ(At(kMeshFlagsAt), c.kind) << c.source;
    } else {
      EXPECT_EQ(rt()->drawing.used, 0) << c.source;
    }
  }
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("surf(1:3,[5 6],[1 2 3; 4 5 6])"), 0);
  EXPECT_EQ(At(kMeshVerticesAt + 4), 2);      // x of vertex (1, 1)
  EXPECT_EQ(At(kMeshVerticesAt + 6 + 4), 6);  // y of row 1
}

TEST_F(MeshesTest, ZSmallerThanTwoByTwoAppendsNothing) {
  for (const char* source : {"mesh(1:5)", "surf([1;2;3])", "mesh([])"}) {
    ASSERT_EQ(Run(source), 0) << source;
    EXPECT_EQ(rt()->drawing.used, 0) << source;
  }
}

TEST_F(MeshesTest, PlotpolyStripsAndFans) {
  ASSERT_EQ(Run("plotpoly(1:5,1:5,1:5,'fan')"), 0) << host_.err;
  EXPECT_TRUE(Holds(" flags=0x411 k=3 v=5 ")) << Line(1);
  // Three faces after the z range.
  EXPECT_TRUE(EndsWith("] faces=3 [0 1 2] [0 2 3] [0 3 4]")) << Line(1);
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("plotpoly(1:5,1:5,1:5,'strip','*')"), 0) << host_.err;
  EXPECT_EQ(At(kMeshFlagsAt), 0x417);
  EXPECT_TRUE(EndsWith("] faces=3 [0 1 2] [2 1 3] [2 3 4]")) << Line(1);
}

TEST_F(MeshesTest, PlotpolyColoursAndFaceMatrix) {
  // RGB per vertex from a v x 3 matrix goes in as three planes.
  ASSERT_EQ(Run("plotpoly([0 1 1],[0 0 1],[0 0 0],[1 2 3; 4 5 6; 7 8 9],[1 2 3],'f','r',4)"), 0)
      << host_.err;
  EXPECT_EQ(Element(1).id, 4);
  EXPECT_EQ(At(kMeshFlagsAt), 0x641);
  // The planes after the three vertices, then one face.
  EXPECT_TRUE(EndsWith(" z=[0 0 0] rgb=[1 4 7 2 5 8 3 6 9] faces=1 [0 1 2]")) << Line(1);
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("plotpoly([0 1 1],[0 0 1],[0 0 0],0.5,[1 2 3])"), 0) << host_.err;
  EXPECT_EQ(At(kMeshFlagsAt), 0x4A1);
  EXPECT_EQ(At(kMeshVerticesAt + 9), 0.5);
}

TEST_F(MeshesTest, PlotpolyErrors) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      // From the last entry to the first: the last bad entry decides.
      {"plotpoly(1:3,1:3,1:3,[1 1.5 0])", 29},
      {"plotpoly(1:3,1:3,1:3,[1 0 1.5])", 28},
      {"plotpoly(1:3,1:3,1:3,[1 2 4])", 29},
      {"plotpoly(1:3,1:3,1:3,[1 2])", 21},
      {"plotpoly(1:3,1:3,1:2,[1 2 3])", 20},
      {"plotpoly(1:3,1:3,1:3,'ring')", 108},
      {"plotpoly(1:3,1:3,1:3,[1 2 3],'q')", 108},
      {"plotpoly(1:3,1:3,1:3,[1 2],[1 2 3])", 20},
      {"plotpoly({1},1:3,1:3,[1 2 3])", 46},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, 0) << c.source;
  }
}

TEST_F(MeshesTest, ElementLargerThanTheReservationOverflows) {
  // RGB planes are not in the reservation 3v + 17 + 6f.
  OpenList(5 + 3 * 3 + 17 + 6 + 1, 0);
  EXPECT_EQ(Run("plotpoly([0 1 1],[0 0 1],[0 0 0],ones(3,3),[1 2 3])"), 10001);
  EXPECT_LE(rt()->drawing.used, 5);
  OpenList(60, 0);
  EXPECT_EQ(Run("mesh(ones(3,4))"), 10001);
}

}  // namespace
}  // namespace qel::testing
