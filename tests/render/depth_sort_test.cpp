// The 3-D depth sort: buffer limits, dropping, preparation, crossing
// segments, piercing and cyclic triangles, hidden cut edges, the back to
// front invariant on random scenes and bounded time on pathological ones.
#include "render/depth_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/render/depth_order.h"

namespace qel::test {
namespace {

constexpr DepthSortCallbacks kCallbacks = kLogCallbacks;

struct Buffer {
  std::vector<double> memory;
  DepthSortBuffer* b;
  explicit Buffer(int32_t primitives, bool yDown = true)
      : memory((sizeof(DepthSortBuffer) + primitives * kDepthSortBytesPerPrimitive) / 8 + 1) {
    b = InitDepthSortBuffer(memory.data(), memory.size() * 8, yDown);
  }
  Log Draw() {
    Log log;
    SortAndDrawPrimitives(b, kCallbacks, &log);
    return log;
  }
};

int Triangle(DepthSortBuffer* b, int32_t value, std::vector<double> x, std::vector<double> y,
             std::vector<double> d, int32_t edges = 7) {
  return AddDepthSortTriangle(b, x.data(), y.data(), d.data(),
                              {.userValue = value, .edgeBits = edges});
}

TEST(DepthSortTest, BufferLimits) {
  std::vector<double> tiny(2);
  EXPECT_EQ(InitDepthSortBuffer(tiny.data(), 16, true), nullptr);
  EXPECT_EQ(AddDepthSortPoint(nullptr, nullptr, nullptr, 0, 1, 1, 1), 1);
  SortAndDrawPrimitives(nullptr, kCallbacks, nullptr);  // nothing to draw, no crash

  Buffer buffer(3);
  ASSERT_NE(buffer.b, nullptr);
  EXPECT_EQ(buffer.b->capacity, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AddDepthSortPoint(buffer.b, nullptr, nullptr, i, i, i, i), 0);
  EXPECT_EQ(AddDepthSortPoint(buffer.b, nullptr, nullptr, 3, 9, 9, 9), 2);
  // NaN coordinates are dropped silently.
  Buffer other(4);
  EXPECT_EQ(AddDepthSortSegment(other.b, nullptr, nullptr, 0, NAN, 0, 0, 1, 1, 1), 0);
  EXPECT_EQ(other.b->count, 0);
  const Log log = buffer.Draw();
  ASSERT_EQ(log.items.size(), 3u);
  // Points do not conflict: nearest depth last.
  EXPECT_EQ(log.items[0].value, 0);
  EXPECT_EQ(log.items[2].value, 2);
}

// A full buffer refuses the adds beyond it and keeps the number of the
// first; made again from the start, drawing at once from that one on, they
// are drawn in the order added after the sorted ones, prepared as sorted
// ones are (nearest vertex first).
TEST(DepthSortTest, RefusedAddsAreDrawnAtOnceWhenMadeAgain) {
  Buffer buffer(3);
  // Apart on screen, each farther than the one before; the last one's
  // nearest corner comes second.
  auto addAll = [&](std::vector<int>* results) {
    for (int i = 0; i < 5; ++i) {
      const double x = 10.0 * i, d = 4 - i;
      results->push_back(Triangle(buffer.b, i, {x, x + 5, x}, {0, 0, 5}, {d, d + (i == 4), d}));
    }
  };
  std::vector<int> first, again;
  addAll(&first);
  EXPECT_EQ(first, (std::vector<int>{0, 0, 0, 2, 2}));
  EXPECT_EQ(buffer.b->firstRefused, 3);
  Log log = buffer.Draw();
  DrawDepthSortAddsAtOnce(buffer.b, &kCallbacks, &log, 0, buffer.b->firstRefused);
  addAll(&again);
  EXPECT_EQ(again, (std::vector<int>{0, 0, 0, 0, 0}));
  std::vector<int32_t> order;
  for (const Drawn& item : log.items) order.push_back(item.value);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 0, 3, 4}));
  EXPECT_EQ(log.items[4].d[0], 1.0f);
  EXPECT_EQ(buffer.b->count, 3);  // drawn at once, not kept
}

TEST(DepthSortTest, FacingClippingAndQuadDiagonal) {
  Buffer buffer(8);
  // Screen y down: (0,0) (0,10) (10,0) gives w = 100 > 0, a front face.
  const double x[3] = {0, 0, 10}, y[3] = {0, 10, 0}, d[3] = {1, 1, 1};
  EXPECT_EQ(AddDepthSortTriangle(buffer.b, x, y, d, {.drawFront = false, .edgeBits = 7}), 0);
  EXPECT_EQ(buffer.b->count, 0);  // front faces not drawn
  SetDepthSortClip(buffer.b, 20, 30, 0, 100);
  EXPECT_EQ(AddDepthSortTriangle(buffer.b, x, y, d, {.edgeBits = 7}), 0);
  EXPECT_EQ(buffer.b->count, 0);  // wholly left of the box
  const double xs[3] = {0, 0, 25};
  EXPECT_EQ(AddDepthSortTriangle(buffer.b, xs, y, d, {.userValue = 1, .edgeBits = 7}), 0);
  EXPECT_EQ(buffer.b->count, 1);  // partly inside: kept whole
  buffer.b->clipOn = 0;
  const double qx[4] = {100, 110, 110, 100}, qy[4] = {0, 0, 10, 10}, qd[4] = {2, 2, 2, 2};
  EXPECT_EQ(AddDepthSortQuad(buffer.b, qx, qy, qd, {.userValue = 2, .edgeBits = 15}), 0);
  const Log log = buffer.Draw();
  ASSERT_EQ(log.items.size(), 3u);
  for (const Drawn& t : log.items) {
    if (t.value != 2) continue;
    int hidden = 0;
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      const bool diagonal = std::fabs(t.x[k] - t.x[j]) == 10 && std::fabs(t.y[k] - t.y[j]) == 10;
      if (diagonal) {
        EXPECT_EQ(t.flags[k], kEdgeHidden);
      }
      hidden += t.flags[k] == kEdgeHidden;
    }
    EXPECT_EQ(hidden, 1);
  }
}

TEST(DepthSortTest, CrossingSegmentsDrawTheNearerLast) {
  for (const bool firstNearer : {true, false}) {
    Buffer buffer(8);
    // Both span depths 0..10; at the crossing (5, 5) segment A has depth 8
    // or 2 and B has depth 5.
    const double a0 = firstNearer ? 11 : -1, a1 = firstNearer ? 5 : 5;
    (void)AddDepthSortSegment(buffer.b, nullptr, nullptr, 1, 0, 0, a0, 10, 10, a1);
    (void)AddDepthSortSegment(buffer.b, nullptr, nullptr, 2, 0, 10, 0, 10, 0, 10);
    const Log log = buffer.Draw();
    ASSERT_EQ(log.items.size(), 2u);
    EXPECT_EQ(log.items[1].value, firstNearer ? 1 : 2);
  }
}

// A has the nearer end (depth 20) but lies behind B at the crossing (10
// against 12): reordering draws B last.
TEST(DepthSortTest, CrossingSegmentsAreReorderedByTheirDepthAtTheCrossing) {
  Buffer buffer(8);
  (void)AddDepthSortSegment(buffer.b, nullptr, nullptr, 1, 0, 0, 20, 10, 10, 0);
  (void)AddDepthSortSegment(buffer.b, nullptr, nullptr, 2, 0, 10, 12, 10, 0, 12);
  const Log log = buffer.Draw();
  ASSERT_EQ(log.items.size(), 2u);
  EXPECT_EQ(log.items[0].value, 1);
  EXPECT_EQ(log.items[1].value, 2);
}

TEST(DepthSortTest, PiercingTrianglesAreSplitAndOrdered) {
  Buffer buffer(64);
  // A flat triangle at depth 5 and a steep one whose depth runs from 0 to
  // 10 across it: each is in front of the other on one side.
  Triangle(buffer.b, 1, {0, 100, 0}, {0, 0, 100}, {5, 5, 5});
  Triangle(buffer.b, 2, {10, 90, 10}, {10, 10, 90}, {0, 10, 0});
  const Log log = buffer.Draw();
  EXPECT_GT(log.items.size(), 2u);
  EXPECT_EQ(WrongOrderPairs(log, 0.05), 0);
  // Edges made by cutting are never drawn.
  for (const Drawn& t : log.items) {
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      const bool onCut = t.value == 2 && std::fabs(t.d[k] - 5) < 1e-3 && std::fabs(t.d[j] - 5) < 1e-3;
      if (onCut) {
        EXPECT_EQ(t.flags[k], kEdgeHidden);
      }
    }
  }
}

// Layers of a run in the order added, far to near, with a segment, a
// steep triangle and points among them: the run's faces keep their order,
// the segment and the triangle are cut where they pass through the
// layers and each piece and point is drawn between the layers it lies
// between; nothing is dropped. A run shorter than the rest is sorted with
// it (its faces may then be cut too), to the same effect.
TEST(DepthSortTest, OthersAreMergedWithARunBetweenItsFaces) {
  struct Case {
    const char* name;
    bool othersFirst;   // the others are added before the run
    int32_t extraPoints;  // points beside the layers (many: the run is shorter than the rest)
  };
  const Case cases[] = {
      {"run added last", true, 0},
      {"run added first", false, 0},
      {"run shorter than the rest", true, 40},
  };
  const double layerDepth[4] = {1, 2, 3, 4};
  for (const Case& c : cases) {
    Buffer buffer(1024);
    DepthSortBuffer* b = buffer.b;
    auto others = [&] {
      (void)AddDepthSortSegment(b, nullptr, nullptr, 100, 2, 3, 0.5, 9, 8, 4.5);
      Triangle(b, 200, {1, 9, 1}, {6, 6, 9}, {0.5, 0.5, 4.5});
      (void)AddDepthSortPoint(b, nullptr, nullptr, 300, 5, 5, 2.5);
      (void)AddDepthSortPoint(b, nullptr, nullptr, 301, 5, 5, 0.5);
      for (int32_t i = 0; i < c.extraPoints; ++i) {
        (void)AddDepthSortPoint(b, nullptr, nullptr, 400 + i, 20 + i, 20, 1);
      }
    };
    if (c.othersFirst) others();
    BeginDepthSortRun(b);
    for (int32_t layer = 0; layer < 4; ++layer) {
      const double d = layerDepth[layer];
      Triangle(b, 10 * layer, {0, 10, 10}, {0, 0, 10}, {d, d, d});
      Triangle(b, 10 * layer + 1, {0, 10, 0}, {0, 10, 10}, {d, d, d});
    }
    EndDepthSortRun(b);
    if (!c.othersFirst) others();
    const Log log = buffer.Draw();
    std::vector<int32_t> layers;
    double length = 0, area = 0;
    int32_t points = 0;
    for (const Drawn& d : log.items) {
      if (d.kind == DrawnKind::kTriangle && d.value < 100) {
        layers.push_back(d.value);
        area += std::fabs((d.x[1] - d.x[0]) * (d.y[2] - d.y[0]) - (d.x[2] - d.x[0]) * (d.y[1] - d.y[0])) / 2;
      }
      if (d.kind == DrawnKind::kSegment) length += std::hypot(d.x[1] - d.x[0], d.y[1] - d.y[0]);
      points += d.kind == DrawnKind::kPoint ? 1 : 0;
    }
    if (c.extraPoints == 0) {
      EXPECT_EQ(layers, (std::vector<int32_t>{0, 1, 10, 11, 20, 21, 30, 31})) << c.name;
    }
    EXPECT_NEAR(area, 4 * 100, 1e-3) << c.name;
    EXPECT_NEAR(length, std::hypot(7, 5), 1e-4) << c.name;
    EXPECT_EQ(points, 2 + c.extraPoints) << c.name;
    EXPECT_GT(log.items.size(), 12u + c.extraPoints) << c.name;  // the segment and triangle were cut
    EXPECT_EQ(WrongOrderPairs(log, 1e-3), 0) << c.name;
    EXPECT_EQ(WrongSegmentOrder(log, 1e-3), 0) << c.name;
    // The point at depth 2.5 comes after the second layer and before the
    // third; the one at 0.5 before the first.
    auto first = [&](int32_t value) {
      for (size_t i = 0; i < log.items.size(); ++i) {
        const Drawn& d = log.items[i];
        if (d.value == value && d.kind != DrawnKind::kSegment) return static_cast<int32_t>(i);
      }
      return -1;
    };
    auto last = [&](int32_t value) {
      for (size_t i = log.items.size(); i-- > 0;) {
        const Drawn& d = log.items[i];
        if (d.value == value && d.kind != DrawnKind::kSegment) return static_cast<int32_t>(i);
      }
      return -1;
    };
    EXPECT_LT(last(11), first(300)) << c.name;
    EXPECT_LT(first(300), first(20)) << c.name;
    EXPECT_LT(first(301), first(0)) << c.name;
  }
}

TEST(DepthSortTest, CyclicOverlapIsForceSplit) {
  Buffer buffer(64);
  // Three long strips, each over the next at one end and under it at the
  // other, without piercing: no order of the three is right.
  Triangle(buffer.b, 1, {0, 100, 0}, {0, 10, 20}, {1, 9, 1});
  Triangle(buffer.b, 2, {60, 20, 80}, {-10, 100, 100}, {1, 9, 1});
  Triangle(buffer.b, 3, {100, 0, 100}, {60, 100, 80}, {9, 1, 9});
  const Log log = buffer.Draw();
  EXPECT_GE(log.items.size(), 3u);
  EXPECT_EQ(WrongOrderPairs(log, 0.05), 0);
}

TEST(DepthSortTest, SplitsStopWhenTheBufferIsFull) {
  // Room for the two triangles only: nothing can be split, both are drawn.
  Buffer buffer(2);
  Triangle(buffer.b, 1, {0, 100, 0}, {0, 0, 100}, {5, 5, 5});
  Triangle(buffer.b, 2, {10, 90, 10}, {10, 10, 90}, {0, 10, 0});
  EXPECT_EQ(buffer.Draw().items.size(), 2u);
}

// A triangle of side about s at a random place and depth, its plane tilted
// at random: the random scenes' shape.
struct TiltedTriangle {
  double x[3], y[3], depth[3];
};
TiltedTriangle RandomTiltedTriangle(std::mt19937& random, std::uniform_real_distribution<double>& pos,
                                    std::uniform_real_distribution<double>& size,
                                    std::uniform_real_distribution<double>& depth,
                                    std::uniform_real_distribution<double>& tilt) {
  const double cx = pos(random), cy = pos(random), s = size(random), d = depth(random);
  const double gx = tilt(random), gy = tilt(random);
  TiltedTriangle t{{cx, cx + s, cx + s * 0.3}, {cy, cy + s * 0.2, cy + s}, {}};
  for (int k = 0; k < 3; ++k) t.depth[k] = d + gx * (t.x[k] - cx) + gy * (t.y[k] - cy);
  return t;
}

// Random scenes of tilted triangles that may pierce and overlap: with room
// to split, nothing significant is drawn in the wrong order. The larger
// scenes, of sizes spread over two orders of magnitude and some far out,
// go through the screen index.
TEST(DepthSortTest, RandomScenesAreDrawnBackToFront) {
  struct Case {
    int scenes, n;
    double extent, smallest, largest;  // scene side, triangle sizes
  };
  const Case cases[] = {{20, 12, 200, 10, 80}, {3, 300, 1500, 10, 120}, {2, 400, 3000, 2, 60}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    std::uniform_real_distribution<double> pos(0, c.extent), size(c.smallest, c.largest),
        depth(0, 100), tilt(-0.3, 0.3);
    for (int scene = 0; scene < c.scenes; ++scene) {
      Buffer buffer(20000);
      const int n = c.n;
      for (int i = 0; i < n; ++i) {
        const TiltedTriangle t = RandomTiltedTriangle(random, pos, size, depth, tilt);
        (void)AddDepthSortTriangle(buffer.b, t.x, t.y, t.depth, {.userValue = i, .edgeBits = 7});
      }
      const Log log = buffer.Draw();
      EXPECT_GE(log.items.size(), static_cast<size_t>(n)) << "scene " << scene;
      EXPECT_EQ(WrongOrderPairs(log, 0.5), 0) << "scene " << scene << " of " << n;
    }
  }
}

// Random scenes of a run of flat layers (each farther one added first)
// with tilted triangles and segments among them: the run's order holds,
// every triangle's area and segment's length is drawn, and no pair that
// covers a pixel is drawn in the wrong order.
// A triangle placed among a run's faces whose boxes meet its own: a face
// in front of it at their overlap comes after it, though a face higher in
// the run lies wholly farther than it (their overlap on screen is nothing),
// or though that face's nearest corner lies farther than its own (it is
// tilted, the face parallel to it just in front). Neither face's plane
// parts the triangle.
TEST(DepthSortTest, APlacedTriangleComesBeforeTheRunsFacesInFrontOfIt) {
  struct Face {
    int32_t value;
    std::vector<double> x, y, d;
  };
  struct Case {
    const char* name;
    std::vector<double> x, y, d;  // the triangle placed (value 100)
    std::vector<Face> run;
    int32_t inFront;  // the face that must come after the triangle
  };
  const Case cases[] = {
      {"a face in front below one wholly farther",
       {0, 20, 0}, {0, 0, 20}, {5, 5, 5},
       {{0, {2, 6, 2}, {2, 2, 6}, {8, 8, 8}}, {1, {15, 19, 15}, {15, 15, 19}, {1, 1, 1}}},
       0},
      {"a face in front whose nearest corner is farther",
       {0, 20, 0}, {0, 0, 20}, {2, 2, 10},
       {{0, {2, 6, 2}, {1, 1, 3}, {3.4, 3.4, 4.2}}},
       0},
      {"a face in front under a farther face",
       {0, 20, 0}, {0, 0, 20}, {2, 2, 10},
       {{0, {2, 6, 2}, {1, 1, 3}, {3.4, 3.4, 4.2}}, {1, {15, 19, 15}, {15, 15, 19}, {0, 0, 0}}},
       0},
  };
  for (const Case& c : cases) {
    Buffer buffer(1024);
    DepthSortBuffer* b = buffer.b;
    Triangle(b, 100, c.x, c.y, c.d);
    BeginDepthSortRun(b);
    for (const Face& f : c.run) Triangle(b, f.value, f.x, f.y, f.d);
    EndDepthSortRun(b);
    const Log log = buffer.Draw();
    std::vector<int32_t> order;
    for (const Drawn& d : log.items) order.push_back(d.value);
    ASSERT_EQ(order.size(), c.run.size() + 1) << c.name;
    const auto placed = std::find(order.begin(), order.end(), 100);
    const auto inFront = std::find(order.begin(), order.end(), c.inFront);
    EXPECT_LT(placed - order.begin(), inFront - order.begin()) << c.name;
    EXPECT_EQ(WrongOrderPairs(log, 0.01, false, 0), 0) << c.name;
  }
}

// The faces near a placed primitive are picked from those gathered four
// at a time: whatever the number of faces and of others, none is missed,
// the farthest face (the last picked) and the nearest included.
TEST(DepthSortTest, EveryGatheredFaceMeetingAPlacedPrimitiveCounts) {
  for (int32_t layers = 1; layers <= 9; ++layers) {
    for (int32_t others = 1; others <= 6; ++others) {
      Buffer buffer(1024);
      DepthSortBuffer* b = buffer.b;
      BeginDepthSortRun(b);
      for (int32_t layer = 0; layer < layers; ++layer) {
        const double d = 1 + layer;
        Triangle(b, layer, {0, 10, 0}, {0, 0, 10}, {d, d, d});
      }
      EndDepthSortRun(b);
      // Half just in front of the farthest face, half in front of all.
      for (int32_t k = 0; k < others; ++k) {
        const double d = k % 2 == 0 ? 1.5 + 0.05 * k : layers + 0.5 + 0.05 * k;
        const double x0 = 1 + 0.5 * k;
        Triangle(b, 100 + k, {x0, x0 + 3, x0}, {1, 1, 4}, {d, d, d});
      }
      const Log log = buffer.Draw();
      const std::string name = std::to_string(layers) + " faces, " + std::to_string(others) + " others";
      std::vector<int32_t> order;
      for (const Drawn& d : log.items) order.push_back(d.value);
      ASSERT_EQ(order.size(), static_cast<size_t>(layers + others)) << name;
      auto at = [&](int32_t value) { return std::find(order.begin(), order.end(), value) - order.begin(); };
      for (int32_t k = 0; k < others; ++k) {
        if (k % 2 == 0) {
          EXPECT_GT(at(100 + k), at(0)) << name << ", other " << k;
          if (layers > 1) {
            EXPECT_LT(at(100 + k), at(1)) << name << ", other " << k;
          }
        } else {
          EXPECT_GT(at(100 + k), at(layers - 1)) << name << ", other " << k;
        }
      }
      EXPECT_EQ(WrongOrderPairs(log, 0.01, false, 0), 0) << name;
    }
  }
}

TEST(DepthSortTest, RandomScenesWithARunAreDrawnBackToFront) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> pos(0, 300), size(10, 60), depth(0, 100), tilt(-0.4, 0.4);
  for (int scene = 0; scene < 12; ++scene) {
    Buffer buffer(20000);
    DepthSortBuffer* b = buffer.b;
    const int others = 10 + 5 * scene, layers = 40 + 20 * scene;
    double area = 0, length = 0;
    auto twiceArea = [](const double* x, const double* y) {
      return std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]));
    };
    for (int i = 0; i < others; ++i) {
      const TiltedTriangle t = RandomTiltedTriangle(random, pos, size, depth, tilt);
      if (i % 3 == 0) {
        (void)AddDepthSortSegment(b, nullptr, nullptr, 1000 + i, t.x[0], t.y[0], t.depth[0], t.x[2],
                                  t.y[2], t.depth[2]);
        length += std::hypot(t.x[2] - t.x[0], t.y[2] - t.y[0]);
      } else {
        (void)AddDepthSortTriangle(b, t.x, t.y, t.depth, {.userValue = 1000 + i, .edgeBits = 7});
        area += twiceArea(t.x, t.y) / 2;
      }
    }
    std::vector<double> layerDepth;
    for (int i = 0; i < layers; ++i) layerDepth.push_back(depth(random));
    std::sort(layerDepth.begin(), layerDepth.end());
    BeginDepthSortRun(b);
    for (int i = 0; i < layers; ++i) {
      const double cx = pos(random), cy = pos(random), s = size(random), d = layerDepth[i];
      const double x[3] = {cx, cx + s, cx + s * 0.5};
      const double y[3] = {cy, cy + s * 0.1, cy + s * 0.9};
      const double dd[3] = {d, d, d};
      (void)AddDepthSortTriangle(b, x, y, dd, {.userValue = i, .edgeBits = 7});
      area += twiceArea(x, y) / 2;
    }
    EndDepthSortRun(b);
    const Log log = buffer.Draw();
    std::vector<int32_t> run;
    double drawnArea = 0, drawnLength = 0;
    for (const Drawn& d : log.items) {
      if (d.kind == DrawnKind::kTriangle && d.value < 1000) run.push_back(d.value);
      if (d.kind == DrawnKind::kTriangle) drawnArea += TwiceArea(d) / 2;
      if (d.kind == DrawnKind::kSegment) {
        drawnLength += std::hypot(d.x[1] - d.x[0], d.y[1] - d.y[0]);
      }
    }
    ASSERT_EQ(run.size(), static_cast<size_t>(layers)) << "scene " << scene;
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end())) << "scene " << scene;
    EXPECT_NEAR(drawnArea, area, 1e-4 * area) << "scene " << scene;
    EXPECT_NEAR(drawnLength, length, 1e-4 * length) << "scene " << scene;
    EXPECT_EQ(WrongOrderPairs(log, 0.5, false, 0.5), 0) << "scene " << scene;
    EXPECT_EQ(WrongSegmentOrder(log, 0.5), 0) << "scene " << scene;
  }
}

// A run of two layers of thin faces, 1 by 4 pixels (4,096 triangles), with
// a tilted grid of 512 small triangles added in grid order and a large
// tilted triangle that meets every face, both crossing the layers: the
// run's order holds, every area is drawn, and no pair that covers a pixel
// is drawn in the wrong order.
TEST(DepthSortTest, ASmallGridAndALargeTriangleCrossingARunOfThinFaces) {
  for (const bool largeFirst : {true, false}) {
    Buffer buffer(12000);
    DepthSortBuffer* b = buffer.b;
    double area = 0;
    auto twiceArea = [](const double* x, const double* y) {
      return std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]));
    };
    auto large = [&] {
      const double x[3] = {-2, 70, 30}, y[3] = {-2, 10, 70}, d[3] = {4, 36, 20};
      (void)AddDepthSortTriangle(b, x, y, d, {.userValue = 20000, .edgeBits = 7});
      area += twiceArea(x, y) / 2;
    };
    if (largeFirst) large();
    BeginDepthSortRun(b);
    for (const double depth : {10.0, 30.0}) {
      for (int32_t row = 0; row < 16; ++row) {
        for (int32_t column = 0; column < 64; ++column) {
          const double x[4] = {double(column), column + 1.0, column + 1.0, double(column)};
          const double y[4] = {4.0 * row, 4.0 * row, 4.0 * row + 4, 4.0 * row + 4};
          const double d[4] = {depth, depth, depth, depth};
          (void)AddDepthSortQuad(b, x, y, d, {.userValue = b->count, .edgeBits = 15});
          area += 4;
        }
      }
    }
    EndDepthSortRun(b);
    const int32_t faces = b->count - (largeFirst ? 1 : 0);
    ASSERT_EQ(faces, 4096);
    for (int32_t i = 0; i < 16; ++i) {
      for (int32_t j = 0; j < 16; ++j) {
        auto depthAt = [](double u, double v) { return 2.5 * u + 3 * std::sin(v / 5); };
        const double x[4] = {16.0 + 2 * j, 18.0 + 2 * j, 18.0 + 2 * j, 16.0 + 2 * j};
        const double y[4] = {16.0 + 2 * i, 16.0 + 2 * i, 18.0 + 2 * i, 18.0 + 2 * i};
        double d[4];
        for (int k = 0; k < 4; ++k) d[k] = depthAt(x[k] - 16, y[k]);
        (void)AddDepthSortQuad(b, x, y, d, {.userValue = 10000 + 16 * i + j, .edgeBits = 15});
        area += 4;
      }
    }
    if (!largeFirst) large();
    const Log log = buffer.Draw();
    std::vector<int32_t> run;
    double drawnArea = 0;
    for (const Drawn& d : log.items) {
      if (d.kind == DrawnKind::kTriangle && d.value < 10000) run.push_back(d.value);
      if (d.kind == DrawnKind::kTriangle) drawnArea += TwiceArea(d) / 2;
    }
    ASSERT_EQ(run.size(), 4096u) << largeFirst;
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end())) << largeFirst;
    EXPECT_NEAR(drawnArea, area, 1e-4 * area) << largeFirst;
    EXPECT_EQ(WrongOrderPairs(log, 0.05, false, 0.01), 0) << largeFirst;
  }
}

// Faces near one another on screen whose numbers lie far apart in the
// run: a large face behind everything first, a strip of thin faces along
// a row (numbers rising with x), thousands of faces elsewhere on screen,
// and a face in front of the strip last; triangles cross the strip's plane
// over many of its faces (those near them bunched among the run's numbers,
// the farther ones in falling or rising order). The run's order holds,
// every area is drawn, and no pair near the strip is drawn in the wrong
// order.
TEST(DepthSortTest, OthersNearFacesWhoseNumbersLieFarApartInTheRun) {
  constexpr int32_t kStrip = 200, kElsewhere = 20000, kOther = 1000000;
  struct Case {
    const char* name;
    double d0, d1;  // the crossing triangles' depths at their left and right ends
  };
  const Case cases[] = {{"rising to the right", 5, 15}, {"falling to the right", 15, 5}};
  for (const Case& c : cases) {
    Buffer buffer(2 * (kStrip + kElsewhere) + 1000);
    DepthSortBuffer* b = buffer.b;
    double area = 0;
    auto quad = [&](double x0, double y0, double w, double h, double depth) {
      const double x[4] = {x0, x0 + w, x0 + w, x0}, y[4] = {y0, y0, y0 + h, y0 + h};
      const double d[4] = {depth, depth, depth, depth};
      (void)AddDepthSortQuad(b, x, y, d, {.userValue = b->count, .edgeBits = 15});
      area += w * h;
    };
    BeginDepthSortRun(b);
    Triangle(b, b->count, {-10, 600, -10}, {-10, -10, 600}, {0, 0, 0});
    area += 610.0 * 610 / 2;
    for (int32_t i = 0; i < kStrip; ++i) quad(i, 100, 1, 8, 10);
    for (int32_t i = 0; i < kElsewhere; ++i) quad(i % 200, 400 + 8 * (i / 200), 1, 8, 10);
    quad(50, 99, 2, 10, 50);
    EndDepthSortRun(b);
    const int32_t runCount = b->count;
    for (int32_t k = 0; k < 4; ++k) {
      const double x0 = 20 + 40 * k;
      const double x[3] = {x0, x0 + 36, x0 + 18}, y[3] = {96, 98, 112};
      const double t0 = (x0 - 20) / 160, t1 = (x0 + 16) / 160, t2 = (x0 - 2) / 160;
      const double d[3] = {c.d0 + t0 * (c.d1 - c.d0), c.d0 + t1 * (c.d1 - c.d0),
                           c.d0 + t2 * (c.d1 - c.d0) + 1};
      (void)AddDepthSortTriangle(b, x, y, d, {.userValue = kOther + k, .edgeBits = 7});
      area += std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])) / 2;
    }
    const Log log = buffer.Draw();
    std::vector<int32_t> run;
    double drawnArea = 0;
    Log nearStrip;
    for (const Drawn& d : log.items) {
      if (d.kind != DrawnKind::kTriangle) continue;
      if (d.value < kOther) run.push_back(d.value);
      drawnArea += TwiceArea(d) / 2;
      if (d.y[0] < 150 && d.y[1] < 150 && d.y[2] < 150) nearStrip.items.push_back(d);
    }
    ASSERT_EQ(run.size(), static_cast<size_t>(runCount)) << c.name;
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end())) << c.name;
    EXPECT_NEAR(drawnArea, area, 1e-4 * area) << c.name;
    EXPECT_EQ(WrongOrderPairs(nearStrip, 0.05, false, 0.01), 0) << c.name;
  }
}

// Quads of a grid over a height field, turned by `azimuth` about the
// vertical and tilted by `elevation` (radians) toward the viewer, 30
// pixels a unit, into the buffer; each quad's number is its value.
void AddSurface(DepthSortBuffer* b, int32_t cells, double azimuth, double elevation,
                double (*height)(double, double), int32_t firstValue) {
  auto project = [&](double u, double v, double* x, double* y, double* d) {
    const double h = height(u, v);
    const double a = u * std::cos(azimuth) - v * std::sin(azimuth);
    const double c = u * std::sin(azimuth) + v * std::cos(azimuth);
    *x = 300 + 30 * a;
    *y = 300 - 30 * (h * std::cos(elevation) + c * std::sin(elevation));
    *d = -c * std::cos(elevation) + h * std::sin(elevation);
  };
  for (int32_t i = 0; i < cells; ++i) {
    for (int32_t j = 0; j < cells; ++j) {
      double x[4], y[4], d[4];
      const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int k = 0; k < 4; ++k) {
        project(i + corners[k][0] - cells / 2.0, j + corners[k][1] - cells / 2.0, &x[k], &y[k],
                &d[k]);
      }
      (void)AddDepthSortQuad(b, x, y, d, {.userValue = firstValue + i * cells + j, .edgeBits = 15});
    }
  }
}

double Hills(double u, double v) { return 3 * std::sin(1.3 * u) * std::cos(0.9 * v); }
double Slope(double u, double v) { return 0.3 * u - 0.2 * v; }

// Surfaces of hundreds of faces, seen from low down (hills hide what lies
// behind them, so faces are reordered) and from above, and a plane
// crossing the hills (faces are split): every face is drawn, whole or in
// as many pieces as the splits make, the pieces cover the faces' area, and
// no overlapping pair is drawn in the wrong order.
TEST(DepthSortTest, SurfacesAreDrawnWholeAndBackToFront) {
  struct Case {
    double azimuth, elevation;
    bool crossingPlane;
    size_t drawn;  // triangles and pieces of triangles
  };
  const Case cases[] = {{0.5, 0.1, false, 512}, {-0.8, 1.0, false, 512}, {0.3, 0.4, true, 684}};
  for (const Case& c : cases) {
    auto addScene = [&](DepthSortBuffer* b) {
      AddSurface(b, 16, c.azimuth, c.elevation, &Hills, 0);
      if (c.crossingPlane) AddSurface(b, 6, c.azimuth, c.elevation, &Slope, 1000);
    };
    Buffer added(0);
    Log addedLog;
    DrawDepthSortAddsAtOnce(added.b, &kCallbacks, &addedLog, 0, 0);
    addScene(added.b);
    Buffer buffer(20000);
    addScene(buffer.b);
    const Log log = buffer.Draw();
    auto measure = [](const Log& drawn, std::set<int32_t>* values) {
      double area = 0;
      for (const Drawn& d : drawn.items) {
        area += TwiceArea(d) / 2;
        values->insert(d.value);
      }
      return area;
    };
    std::set<int32_t> addedValues, drawnValues;
    const double area = measure(addedLog, &addedValues);
    EXPECT_EQ(log.items.size(), c.drawn) << c.azimuth << " " << c.elevation;
    EXPECT_NEAR(measure(log, &drawnValues), area, 1e-4 * area) << c.azimuth << " " << c.elevation;
    EXPECT_EQ(drawnValues, addedValues) << c.azimuth << " " << c.elevation;
    EXPECT_EQ(WrongOrderPairs(log, 0.05), 0) << c.azimuth << " " << c.elevation;
  }
}

TEST(DepthSortTest, PathologicalSceneEndsInBoundedTime) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> u(0, 1);
  Buffer buffer(3000);
  // Hundreds of large triangles through one region at random tilts: they
  // all pierce each other.
  for (int i = 0; i < 400; ++i) {
    const double x[3] = {u(random) * 50, 200 + u(random) * 50, u(random) * 250};
    const double y[3] = {u(random) * 50, u(random) * 50, 200 + u(random) * 50};
    const double d[3] = {u(random) * 100, u(random) * 100, u(random) * 100};
    (void)AddDepthSortTriangle(buffer.b, x, y, d, {.userValue = i, .edgeBits = 7});
  }
  const auto start = std::chrono::steady_clock::now();
  const Log log = buffer.Draw();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(log.items.size(), 400u);
  EXPECT_LT(seconds, 30.0);
}

// Two surfaces of random heights over the same cells, seen obliquely
// (rows farther up the screen lie farther back), through each other
// everywhere: the first added in grid order, far rows first, as a run;
// the second after it. Their faces' values are 0 on and 100000 on.
double AddRandomSurfaces(DepthSortBuffer* b, int32_t cells, std::mt19937* random) {
  std::uniform_real_distribution<double> height(0, 20);
  double area = 0;
  for (int surface = 0; surface < 2; ++surface) {
    std::vector<double> h((cells + 1) * (cells + 1));
    for (double& v : h) v = height(*random) + 8 * surface;
    if (surface == 0) BeginDepthSortRun(b);
    for (int32_t row = 0; row < cells; ++row) {
      for (int32_t column = 0; column < cells; ++column) {
        double x[4], y[4], d[4];
        const int32_t corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
          const int32_t i = column + corners[k][0], j = row + corners[k][1];
          const double z = h[j * (cells + 1) + i];
          x[k] = 10.0 * i;
          y[k] = 10.0 * (cells - j) - 0.5 * z;
          d[k] = j + z;
        }
        const int32_t value = 100000 * surface + 2 * (row * cells + column);
        (void)AddDepthSortQuad(b, x, y, d, {.userValue = value, .edgeBits = 15});
        area += (std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])) +
                 std::fabs((x[2] - x[0]) * (y[3] - y[0]) - (x[3] - x[0]) * (y[2] - y[0]))) / 2;
      }
    }
    if (surface == 0) EndDepthSortRun(b);
  }
  return area;
}

// Hundreds of large triangles at random tilts through one region: they
// all pierce each other.
double AddPiercingTriangles(DepthSortBuffer* b, std::mt19937* random) {
  std::uniform_real_distribution<double> u(0, 1);
  double area = 0;
  for (int i = 0; i < 400; ++i) {
    const double x[3] = {u(*random) * 50, 200 + u(*random) * 50, u(*random) * 250};
    const double y[3] = {u(*random) * 50, u(*random) * 50, 200 + u(*random) * 50};
    const double d[3] = {u(*random) * 100, u(*random) * 100, u(*random) * 100};
    (void)AddDepthSortTriangle(b, x, y, d, {.userValue = 100000 + i, .edgeBits = 7});
    area += std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])) / 2;
  }
  return area;
}

// A sort whose pair tests or looks run out, or whose stop poll answers,
// still draws every face whole; what it had not placed or ordered by then
// goes back to front by the depths of the faces' centres, and a run keeps
// its order.
TEST(DepthSortTest, ASortOutOfBudgetDrawsWhatIsLeftByCentres) {
  struct Case {
    const char* name;
    bool surfaces;          // the random surfaces, else the piercing triangles
    int64_t budget;         // pair tests (-1: the buffer's own)
    int stopAt;             // the stop poll answers at this ask (0: never)
    bool cutShort;
    bool othersByCentres;   // every other face drawn by centres
  };
  const Case cases[] = {
      {"surfaces, no pair test", true, 0, 0, true, true},
      {"surfaces, a few pair tests", true, 3000, 0, true, false},
      {"surfaces, stopped", true, -1, 1, true, false},
      {"surfaces, their own budget", true, -1, 0, false, false},
      {"triangles, no pair test", false, 0, 0, true, true},
      {"triangles, a few pair tests", false, 200, 0, true, false},
  };
  for (const Case& c : cases) {
    std::mt19937 random(7);
    Buffer buffer(60000);
    DepthSortBuffer* b = buffer.b;
    b->pairTestBudget = c.budget;
    struct Poll {
      int asked = 0, stopAt = 0;
    } poll{0, c.stopAt};
    b->stopData = &poll;
    b->stopPoll = [](void* data) {
      auto* p = static_cast<Poll*>(data);
      return ++p->asked == p->stopAt ? 1 : 0;
    };
    const double area = c.surfaces ? AddRandomSurfaces(b, 40, &random) : AddPiercingTriangles(b, &random);
    const int32_t added = b->count;
    const Log log = buffer.Draw();
    EXPECT_EQ(b->cutShort != 0, c.cutShort) << c.name;
    if (c.stopAt > 0) {
      EXPECT_EQ(poll.asked, c.stopAt) << c.name;
    }
    double drawnArea = 0;
    std::vector<int32_t> run;
    std::vector<float> centres;
    for (const Drawn& d : log.items) {
      drawnArea += TwiceArea(d) / 2;
      if (d.value < 100000) run.push_back(d.value);
      if (d.value >= 100000) centres.push_back((d.d[0] + d.d[1] + d.d[2]) / 3);
    }
    EXPECT_NEAR(drawnArea, area, 1e-4 * area) << c.name;
    EXPECT_GE(static_cast<int32_t>(log.items.size()), added) << c.name;
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end())) << c.name;
    if (c.othersByCentres) {
      EXPECT_EQ(static_cast<int32_t>(log.items.size()), added) << c.name;
      EXPECT_TRUE(std::is_sorted(centres.begin(), centres.end())) << c.name;
    }
  }
}

// The faces of a run handed out together (the run callback) are drawn
// exactly as face by face, in the same order among the others, whether
// the others are placed, drawn by centres once the budget runs out, or
// sorted with the run where they outnumber it.
int32_t runFacesHanded = 0;
void OnRun(void* data, const DepthSortPrimitive* first, int32_t count) {
  runFacesHanded += count;
  for (int32_t i = 0; i < count; ++i) {
    const DepthSortPrimitive& p = first[i];
    if (p.kind == kDepthSegment) {
      OnSegment(data, p.element, p.userPointer, p.userValue, p.x, p.y, p.depth, p.flags);
    } else if (p.kind == kDepthPoint) {
      OnPoint(data, p.element, p.userPointer, p.userValue, p.x[0], p.y[0], p.depth[0]);
    } else {
      OnTriangle(data, p.element, p.userPointer, p.userValue, p.x, p.y, p.depth, p.flags,
                 p.kind == kDepthFrontTriangle);
    }
  }
}

TEST(DepthSortTest, ARunHandedOutTogetherIsDrawnAsFaceByFace) {
  struct Case {
    const char* name;
    int32_t cells;       // of each random surface, the first the run
    bool second;         // the second surface is added (else a segment)
    int64_t budget;      // pair tests (-1: the buffer's own)
    int32_t extraPoints; // points beside them (many: the run is shorter than the rest)
    bool handed;         // the run callback is used
  };
  const Case cases[] = {
      {"two surfaces", 12, true, -1, 0, true},
      {"two surfaces out of budget", 12, true, 2000, 0, true},
      {"a surface and a segment", 12, false, -1, 0, true},
      {"a surface alone", 12, false, -1, -1, true},
      {"others outnumbering the run", 4, false, -1, 200, false},
  };
  constexpr DepthSortCallbacks kRunCallbacks{OnPoint, OnSegment, OnTriangle, OnRun};
  for (const Case& c : cases) {
    Log logs[2];
    int32_t handed = 0;
    for (int k = 0; k < 2; ++k) {
      std::mt19937 random(5);
      Buffer buffer(20000);
      DepthSortBuffer* b = buffer.b;
      b->pairTestBudget = c.budget;
      if (c.second) {
        (void)AddRandomSurfaces(b, c.cells, &random);
      } else {
        BeginDepthSortRun(b);
        for (int32_t i = 0; i < c.cells * c.cells; ++i) {
          const double x0 = 10.0 * (i % c.cells), y0 = 10.0 * (i / c.cells), d = 0.01 * i;
          Triangle(b, i, {x0, x0 + 10, x0}, {y0, y0, y0 + 10}, {d, d, d});
        }
        EndDepthSortRun(b);
        if (c.extraPoints >= 0) {
          (void)AddDepthSortSegment(b, nullptr, nullptr, 100000, 3, 5, -1, 100, 90, 5);
        }
        for (int32_t i = 0; i < c.extraPoints; ++i) {
          (void)AddDepthSortPoint(b, nullptr, nullptr, 200000 + i, i % 40, i / 40, 0.5);
        }
      }
      runFacesHanded = 0;
      (void)SortAndDrawPrimitives(b, k == 0 ? kLogCallbacks : kRunCallbacks, &logs[k]);
      handed = runFacesHanded;
    }
    EXPECT_EQ(handed > 0, c.handed) << c.name;
    ASSERT_EQ(logs[0].items.size(), logs[1].items.size()) << c.name;
    for (size_t i = 0; i < logs[0].items.size(); ++i) {
      const Drawn& p = logs[0].items[i];
      const Drawn& q = logs[1].items[i];
      const bool same = p.kind == q.kind && p.value == q.value && p.front == q.front &&
                        std::equal(p.x, p.x + 3, q.x) && std::equal(p.y, p.y + 3, q.y) &&
                        std::equal(p.d, p.d + 3, q.d) && std::equal(p.flags, p.flags + 3, q.flags);
      ASSERT_TRUE(same) << c.name << ", item " << i;
    }
  }
}

}  // namespace
}  // namespace qel::test
