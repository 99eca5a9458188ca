// Lights, materials, sensors and the camera commands of the subplot being
// drawn.
#include "plot/lighting_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/camera.h"
#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using LightingCameraTest = PlotFixture;

// An element takes four doubles of its own header plus its n payload doubles, and the subplot
// header fills the first 5. So the light with n=6 occupies 5 to 15, the material with n=5 ends at
// 24, and the later starts 36 and 57 follow the same way. A layout change moves every start after
// it.
TEST_F(LightingCameraTest, LightsMaterialAndSensors) {
  ASSERT_EQ(Run("lightangle(0,0)"), 0) << host_.err;
  EXPECT_EQ(Line(1), "19 Lights id=-1 idx=-1 n=6: light [1 0 0] [1 1 1]");
  ASSERT_EQ(Run("material(0.5)"), 0) << host_.err;
  EXPECT_EQ(Element(2).start, 15);
  EXPECT_EQ(Line(2), "18 Material id=-1 idx=-1 n=5: material [0.5 0.8 1 3 1]");
  EXPECT_EQ(rt()->drawing.used, 24);
  // Cleared here so that the check after sensor3 shows whether that call itself asks for a
  // repaint.
  instance()->flagWord = 0;
  ASSERT_EQ(Run("sensor3('plane',[1 0 0 0 1 0],7)"), 0) << host_.err;
  EXPECT_EQ(Element(3).start, 24);
  // A single shape carries roles=3. When two shapes are given, as in the next call, the first gets
  // 1 and the second 2.
  EXPECT_EQ(Line(3), "20 Sensor3D id=7 idx=0 n=8: kind=p roles=3 [1 0 0 0 1 0]");
  EXPECT_EQ(instance()->flagWord & kInstanceRepaint, 0u);
  ASSERT_EQ(Run("sensor3('s',[1 2 3],'plane',[1 0 0 0 1 0],2)"), 0) << host_.err;
  EXPECT_EQ(Element(4).start, 36);
  EXPECT_EQ(Line(4), "20 Sensor3D id=2 idx=0 n=5: kind=s roles=1 [1 2 3]");
  // Finding the text at position 0 compares only the start of the line, so the plane's numbers are
  // left out.
  EXPECT_EQ(Line(5).rfind("20 Sensor3D id=2 idx=0 n=8: kind=p roles=2 ", 0), 0u) << Line(5);
  ASSERT_EQ(Run("lightangle([0 pi/2],[0 0],[1 0 0])"), 0) << host_.err;
  // Two lights of six doubles each (direction, colour); the second lies
  // along (cos(pi/2), 1, 0), whose first part is not 0 to the last bit.
  const ElementHeader lights = Element(6);
  EXPECT_EQ(lights.start, 57);
  EXPECT_EQ(lights.code, static_cast<int32_t>(ElementCode::Lights));
  EXPECT_EQ(lights.n, 2 * kLightDoubles);
  const double expected[] = {1, 0, 0, 1, 0, 0, std::cos(M_PI / 2), 1, 0, 1, 0, 0};
  for (int i = 0; i < 12; ++i) {
    EXPECT_NEAR(Decoder().At(lights, kLightsAt + i), expected[i], 1e-12) << "position " << i;
  }
}

TEST_F(LightingCameraTest, Errors) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"lightangle([0 1],0)", 20},
      {"lightangle(0,0,[1 0])", 21},
      {"lightangle(0,0,[1 0 2])", 103},
      {"lightangle(0,0,[1 0 NaN])", 103},
      {"lightangle([0 1],[0 1],[1 0 0; 0 1 0; 0 0 1])", 20},
      {"material(1:6)", 21},
      {"sensor3('x',[0 0 0],7)", 108},
      {"sensor3('',[0 0 0],7)", 108},
      {"sensor3('s',[0 0],7)", 21},
      {"campos([1 2])", 21},
      {"campos('front')", 108},
      {"camproj('x')", 108},
  };
  // The list is not reopened between cases, which works because a refused call must leave it
  // empty, without even the subplot header.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, 0) << c.source;
  }
  // A second pair that fails keeps the first element.
  EXPECT_EQ(Run("sensor3('s',[0 0 0],'q',[0 0 0],1)"), 108);
  // The header's 5 doubles plus 9 for the point sensor: 4 of element header and 5 of payload.
  EXPECT_EQ(rt()->drawing.used, 5 + 9);
  // Header and material together fill only 14 of these 20 doubles, yet the call is refused, so it
  // asks for more room than it finally writes.
  OpenList(5 + 15, 0);
  EXPECT_EQ(Run("material(1)"), 10001);
}

TEST_F(LightingCameraTest, CameraCommands) {
  SetSubplot3D(scale(), true);
  ASSERT_EQ(Run("camproj('o')"), 0);
  // The one-letter form sets the same state as the full word, and the query answers with the full
  // word.
  EXPECT_EQ(Output("disp(camproj())"), "orthographic\n");
  EXPECT_FALSE(IsSubplotPerspective(scale()));
  ASSERT_EQ(Run("camproj('perspective')"), 0);
  EXPECT_TRUE(IsSubplotPerspective(scale()));
  EXPECT_EQ(Output("k = camproj; disp(k)"), "perspective\n");
  ASSERT_EQ(Run("campos([10 20 30])"), 0) << host_.err;
  EXPECT_EQ(scale()->viewPoint[1], 20);
  // The query gives a column even though the position was set from a row.
  EXPECT_EQ(Output("if isequal(campos(), [10; 20; 30]), disp('same'), end"), "same\n");
  ASSERT_EQ(Run("camtarget([1 1 1]); camdolly([1 0 0])"), 0) << host_.err;
  EXPECT_EQ(scale()->target[0], 2);
  // 'manual' keeps the value the automatic rule gives at that moment.
  ASSERT_EQ(Run("camup('auto')"), 0);
  // The automatic up vector is brought up to date before it is copied, so the copy is the value
  // 'manual' has to freeze.
  UpdateSubplotProjection(scale());
  const double up[3] = {scale()->upVector[0], scale()->upVector[1], scale()->upVector[2]};
  ASSERT_EQ(Run("camup('manual')"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scale()->upVector[i], up[i]);
  // Zoom is relative, so the expected value is built from the current one.
  const double zoom = scale()->zoom;
  ASSERT_EQ(Run("camzoom(2)"), 0);
  EXPECT_DOUBLE_EQ(scale()->zoom, 2 * zoom);
  ASSERT_EQ(Run("camorbit(0.1); campan(0.1,0.2); camroll(0.3)"), 0) << host_.err;
  ASSERT_EQ(Run("camva(30)"), 0);
  EXPECT_NEAR(GetViewAngle(scale()), 30, 1e-9);
  instance()->flagWord = 0;
  EXPECT_EQ(Output("if abs(camva() - 30) < 1e-9, disp('same'), end"), "same\n");
  EXPECT_EQ(instance()->flagWord & kInstanceRepaint, 0u);
  // With no subplot being drawn, a camera command fails with the same code as a plot.
  rt()->drawing.subplot = -1;
  EXPECT_EQ(Run("camzoom(2)"), 400);
}

}  // namespace
}  // namespace qel::testing
