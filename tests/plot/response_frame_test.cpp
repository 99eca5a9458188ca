// The response frame with a probe callback: system forms, records, ids,
// styles, options, the refused forms and sizes, the empty system, and
// responseset with the option readers.
#include "plot/response_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/text_values.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "render/display_list.h"
#include "runtime/runtime_errors.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

// What the probe saw of each call.
struct ProbeCall {
  ResponseSystemKind kind;
  std::vector<double> num, den;
  int32_t nx, nu, ny;
  double id, index, ts;
  int32_t optionsDepth, vectorCount;
  bool discrete;
  PlotStyle style;
  double delay;
  int32_t usedAtCall;
  bool hasSubplot;
};
std::vector<ProbeCall> probeCalls;

// Records the call, reads Delay through the frame's depth, and with
// outputs pushes the row index.
int Probe(EngineContext* ctx, const ResponseCall& c) {
  ProbeCall p{};
  p.kind = c.system->kind;
  if (p.kind == ResponseSystemKind::kTransferFunction) {
    p.num.assign(c.system->num, c.system->num + c.system->numDegree + 1);
    p.den.assign(c.system->den, c.system->den + c.system->denDegree + 1);
  }
  p.nx = c.system->model.nx;
  p.nu = c.system->model.nu;
  p.ny = c.system->model.ny;
  p.id = c.id;
  p.index = c.index;
  p.ts = c.ts;
  p.optionsDepth = c.optionsDepth;
  p.vectorCount = c.vectorCount;
  p.discrete = c.discrete;
  p.style = c.styles[0];
  p.usedAtCall = *c.used;
  p.hasSubplot = c.subplot != nullptr;
  if (int rc = ReadResponseOptions(ctx, c.optionsDepth, &p.delay, nullptr, nullptr,
                                   nullptr, nullptr);
      rc != 0) {
    return rc;
  }
  probeCalls.push_back(p);
  if (c.nargout > 0) return PushRealScalar(ctx, c.index);
  return 0;
}

class ResponseFrameTest : public PlotFixture {
 protected:
  void SetUp() override {
    PlotFixture::SetUp();
    probeCalls.clear();
  }
  void Matrix(int32_t rows, int32_t cols, std::vector<double> v) {
    double* re = nullptr;
    ASSERT_EQ(PushNewMatrix(ctx(), rows, cols, &re, nullptr), 0);
    for (size_t i = 0; i < v.size(); ++i) re[i] = v[i];
  }
  void Row(std::vector<double> v) { Matrix(1, static_cast<int32_t>(v.size()), v); }
  void Text(const char* s) {
    ASSERT_EQ(PushByteString(ctx(), static_cast<int32_t>(std::strlen(s)), s), 0);
  }
  void NamedId(double v) {
    ASSERT_EQ(PushNamedArgMarker(ctx(), ctx()->keyId), 0);
    ASSERT_EQ(PushRealScalar(ctx(), v), 0);
  }
  // An options structure made by responseset(name, value).
  void Options(const char* name, double value) {
    Text(name);
    ASSERT_EQ(PushRealScalar(ctx(), value), 0);
    ASSERT_EQ(ResponsesetBuiltin(ctx(), 2, 1, 0), 0);
  }
  PlotDrawing Drawing() {
    return PlotDrawing{rt(), instance(), scale(), list(), rt()->drawing.capacity,
                       &rt()->drawing.used, &rt()->defaultStyle};
  }
  int Values() const { return host_.ctx()->descTop / kDescriptorWords; }
  // Runs the frame over the top nargin values with the row's codes and the
  // probe as callback.
  int RunFrame(int32_t row, int32_t nargin, int32_t nargout, bool drawing = true) {
    ResponseCommand command = ResponseCommandOf(row);
    command.callback = &Probe;
    PlotDrawing d = Drawing();
    if (!drawing) d = PlotDrawing{rt(), nullptr, nullptr, nullptr, 0, nullptr, nullptr};
    return RunResponseCommand(ctx(), nargin, nargout, &d, command);
  }
};

TEST_F(ResponseFrameTest, TwoTransferFunctionRowsWithNamedId) {
  const int base = Values();
  Matrix(2, 2, {0, 1, 1, 2});   // 1 and s + 2
  Matrix(2, 3, {1, 1, 0, 0, 1, 3});  // s^2 + s and s + 3 (a leading zero)
  Row({0.1, 1, 10});
  NamedId(7);
  ASSERT_EQ(RunFrame(kResponseBodemag, 5, 0), 0) << host_.err;
  EXPECT_EQ(Values(), base);
  ASSERT_EQ(probeCalls.size(), 2u);
  EXPECT_EQ(probeCalls[0].num, (std::vector<double>{1}));
  EXPECT_EQ(probeCalls[0].den, (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(probeCalls[1].num, (std::vector<double>{1, 2}));
  EXPECT_EQ(probeCalls[1].den, (std::vector<double>{1, 3}));
  EXPECT_EQ(probeCalls[0].vectorCount, 3);
  EXPECT_EQ(probeCalls[0].optionsDepth, -1);
  // Subplot header, then each record followed by what its callback drew.
  ASSERT_EQ(rt()->drawing.used, 25);
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "21 SystemRecord id=7 idx=1 n=6: record [0 2 1 1 1 0]\n"
                       "21 SystemRecord id=7 idx=2 n=6: record [1 1 1 2 1 3]\n");
  EXPECT_EQ(probeCalls[0].usedAtCall, 15);
  EXPECT_EQ(probeCalls[1].usedAtCall, 25);
  EXPECT_EQ(probeCalls[1].id, 7);
  EXPECT_EQ(probeCalls[1].index, 2);
}

TEST_F(ResponseFrameTest, PositionalIdIsTheLastPlainDoubleAfterTheStyle) {
  Row({1});
  Row({1, 1});
  Text("r");
  ASSERT_EQ(PushRealScalar(ctx(), 3), 0);
  ASSERT_EQ(RunFrame(kResponseBodemag, 4, 0), 0) << host_.err;
  ASSERT_EQ(probeCalls.size(), 1u);
  EXPECT_EQ(probeCalls[0].id, 3);
  EXPECT_EQ(probeCalls[0].style.color, RgbaColor(255, 0, 0));
  EXPECT_EQ(probeCalls[0].optionsDepth, 0);
}

TEST_F(ResponseFrameTest, OptionsBelowATrailingStyleAndSampleTime) {
  Row({1});
  Row({1, -0.5});
  ASSERT_EQ(PushRealScalar(ctx(), 0.1), 0);
  Options("Delay", 0.25);
  Text("r");
  host_.err.clear();
  ASSERT_EQ(RunFrame(kResponseDstep, 5, 0), 0) << host_.err;
  ASSERT_EQ(probeCalls.size(), 1u);
  // The options structure was moved above the style.
  EXPECT_EQ(probeCalls[0].optionsDepth, 0);
  EXPECT_EQ(probeCalls[0].delay, 0.25);
  EXPECT_EQ(probeCalls[0].style.color, RgbaColor(255, 0, 0));
  EXPECT_EQ(probeCalls[0].ts, 0.1);
  EXPECT_TRUE(probeCalls[0].discrete);
  EXPECT_EQ(host_.err, "Delay option is ignored for discrete-time responses.\n");
  // The record carries the sample time before the degrees.
  EXPECT_EQ(Line(1), "38 SystemRecord id=-1 idx=1 n=6: record [0.1 0 1 1 1 -0.5]");
  EXPECT_EQ(Decoder().At(Element(1), kSystemRecordAt), 0.1);
}

TEST_F(ResponseFrameTest, StateSpaceRecordAndStyles) {
  // Two states, two outputs, one input.
  Matrix(2, 2, {0, 1, -2, -3});
  Matrix(2, 1, {0, 1});
  Matrix(2, 2, {1, 0, 0, 1});
  Matrix(2, 1, {0, 0});
  Text("r,b");
  ASSERT_EQ(RunFrame(kResponseStep, 5, 0), 0) << host_.err;
  ASSERT_EQ(probeCalls.size(), 1u);
  EXPECT_EQ(probeCalls[0].kind, ResponseSystemKind::kStateSpace);
  EXPECT_EQ(probeCalls[0].nx, 2);
  EXPECT_EQ(probeCalls[0].ny, 2);
  EXPECT_EQ(probeCalls[0].nu, 1);
  // nx, ny, A, B, C, D.
  EXPECT_EQ(Line(1), "40 SystemRecord id=-1 idx=1 n=14: record [2 2 0 1 -2 -3 0 1 1 0 0 1 0 0]");
  // sigma writes nu after ny.
  OpenList(1000, 0);
  probeCalls.clear();
  Matrix(1, 1, {-1});
  Matrix(1, 2, {1, 1});
  Matrix(1, 1, {1});
  Matrix(1, 2, {0, 0});
  ASSERT_EQ(RunFrame(kResponseSigma, 4, 0), 0) << host_.err;
  EXPECT_EQ(Line(1), "33 SystemRecord id=-1 idx=1 n=9: record [1 1 2 -1 1 1 1 0 0]");
}

TEST_F(ResponseFrameTest, OutputsWithoutASubplotUseTheScratchList) {
  const int base = Values();
  Row({1});
  Row({1, 1});
  ASSERT_EQ(RunFrame(kResponseStep, 2, 2, false), 0);
  ASSERT_EQ(Values(), base + 1);
  ASSERT_EQ(probeCalls.size(), 1u);
  EXPECT_FALSE(probeCalls[0].hasSubplot);
  EXPECT_EQ(probeCalls[0].usedAtCall, 0);
  DropValues(ctx(), 0, 1);
  // A negative output count leaves one undefined value.
  Row({1});
  Row({1, 1});
  ASSERT_EQ(RunFrame(kResponseStep, 2, -1), 0);
  ASSERT_EQ(Values(), base + 1);
  EXPECT_TRUE(IsUndefined(DescriptorAt(ctx(), 0)->flags));
  DropValues(ctx(), 0, 1);
}

TEST_F(ResponseFrameTest, RefusedFormsAndSizes) {
  struct Case {
    int32_t row;
    std::vector<std::vector<double>> args;  // rows of one-row matrices
    int32_t nargout;
    int rc;
  };
  const Case cases[] = {
      // num, den, w, 3: arguments 3 and 4 make a model, whose sizes fail.
      {kResponseBodemag, {{1}, {1, 1}, {1, 2}, {3}}, 0, kIncompSize},
      // Degrees count leading zeros.
      {kResponseStep, {{1, 0, 0}, {1, 1}}, 0, kIncompSize},
      {kResponseImpulse, {{1, 1}, {1, 1}}, 0, kIncompSize},
      // Impulse of a model with D not 0.
      {kResponseImpulse, {{-1}, {1}, {1}, {0.5}}, 0, kBadArg},
      // Model refused, transfer function refused.
      {kResponseNyquist, {{-1}, {1}, {1}, {0}}, 0, kBadArg},
      {kResponseSigma, {{1}, {1, 1}}, 0, kBadArg},
      // A surplus argument is read as the id.
      {kResponseStep, {{1}, {1, 1}, {1, 2}}, 0, kNonScalarArg},
      // Sample times that are not positive and finite.
      {kResponseDstep, {{1}, {1, -0.5}, {0}}, 0, kBadArg},
      {kResponseDstep, {{1}, {1, -0.5}, {-1}}, 0, kBadArg},
      // A single-input built-in with two inputs.
      {kResponseStep, {{-1}, {1, 1}, {1}, {0, 0}}, 0, kIncompSize},
      // Leading denominator zeros leave the row improper.
      {kResponseStep, {{1, 1}, {0, 1}}, 0, kIncompSize},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    for (const auto& a : c.args) Row(a);
    const int32_t n = static_cast<int32_t>(c.args.size());
    const int before = Values();
    EXPECT_EQ(RunFrame(c.row, n, c.nargout), c.rc) << c.row << " " << n;
    if (Values() > before - n) DropValues(ctx(), 0, Values() - (before - n));
  }
  // Several rows with outputs.
  Matrix(2, 1, {1, 1});
  Matrix(2, 2, {1, 1, 1, 2});
  EXPECT_EQ(RunFrame(kResponseStep, 2, 1), kBadSize);
  DropValues(ctx(), 0, 2);
  // A sample time of infinity.
  Row({1});
  Row({1, -0.5});
  ASSERT_EQ(PushInfinity(ctx()), 0);
  EXPECT_EQ(RunFrame(kResponseDbodemag, 3, 0), kBadArg);
  DropValues(ctx(), 0, 3);
  EXPECT_TRUE(probeCalls.empty());
}

TEST_F(ResponseFrameTest, EmptySystemConsumesItsArguments) {
  const int base = Values();
  // [] has no rows: with outputs that is not the one row they need.
  Matrix(0, 0, {});
  Matrix(0, 0, {});
  EXPECT_EQ(RunFrame(kResponseStep, 2, 2, false), kBadSize);
  DropValues(ctx(), 0, 2);
  Matrix(0, 0, {});
  Matrix(0, 0, {});
  NamedId(4);
  ASSERT_EQ(RunFrame(kResponseBodemag, 4, 0), 0);
  EXPECT_EQ(Values(), base);
  Matrix(0, 0, {});
  Matrix(0, 0, {});
  ASSERT_EQ(RunFrame(kResponseBodemag, 2, -1), 0);
  ASSERT_EQ(Values(), base + 1);
  EXPECT_TRUE(IsUndefined(DescriptorAt(ctx(), 0)->flags));
  DropValues(ctx(), 0, 1);
  EXPECT_TRUE(probeCalls.empty());
}

TEST_F(ResponseFrameTest, PlotOverflowWritesNoPartialRecord) {
  OpenList(12, 0);
  Row({1, 2, 3, 4});
  Row({1, 2, 3, 4, 5});
  EXPECT_EQ(RunFrame(kResponseBodemag, 2, 0), kErrPlotOverflow);
  EXPECT_EQ(rt()->drawing.used, 5);
  DropValues(ctx(), 0, 2);
}

// responseset: the visible options, a named option, an unknown one.
TEST_F(ResponseFrameTest, ResponsesetStructures) {
  EXPECT_EQ(Output("f = fieldnames(responseset()); disp([f{:}])"), "DelayNegFreqOffset\n");
  EXPECT_EQ(Output("s = responseset(Range=[1 100]); disp(s.Range)"),
            Output("disp([1 100])"));
  EXPECT_EQ(Run("s = responseset('Foo', 1)"), kUnknownOpt);
}

TEST_F(ResponseFrameTest, ReadResponseOptionsDefaultsAndRangeSize) {
  double delay = 9, offset = 9, range[2] = {9, 9};
  bool neg = true, tOnly = true;
  ASSERT_EQ(ReadResponseOptions(ctx(), -1, &delay, &offset, &neg, &tOnly, range), 0);
  EXPECT_EQ(delay, 0);
  EXPECT_EQ(offset, 0);
  EXPECT_FALSE(neg);
  EXPECT_FALSE(tOnly);
  EXPECT_EQ(range[1], 0);
  const int base = Values();
  Text("Range");
  Row({1, 2, 3});
  ASSERT_EQ(ResponsesetBuiltin(ctx(), 2, 1, 0), 0);
  EXPECT_EQ(ReadResponseOptions(ctx(), 0, &delay, &offset, &neg, &tOnly, range),
            kBadSize);
  EXPECT_EQ(Values(), base + 1);
  DropValues(ctx(), 0, 1);
  Text("Range");
  Row({2, 5});
  ASSERT_EQ(ResponsesetBuiltin(ctx(), 2, 1, 0), 0);
  Text("Offset");
  ASSERT_EQ(PushRealScalar(ctx(), 1.5), 0);
  ASSERT_EQ(ResponsesetBuiltin(ctx(), 3, 1, 0), 0);
  ASSERT_EQ(ReadResponseOptions(ctx(), 0, &delay, &offset, &neg, &tOnly, range), 0);
  EXPECT_EQ(range[0], 2);
  EXPECT_EQ(range[1], 5);
  EXPECT_EQ(offset, 1.5);
  EXPECT_EQ(Values(), base + 1);
  DropValues(ctx(), 0, 1);
}

}  // namespace
}  // namespace qel::testing
