/*
 * Checks the emblem drawings by running them against a canvas that only records calls, so no
 * bitmap is needed. A tone turns roles such as primary or soft into paints, the flat drawing
 * helpers turn paints and paths into canvas calls, and the tests read those calls back by name and
 * position. White glass may erase with cutouts, while flat light must paint a colour instead, so
 * many checks run under both tones. The later tests sweep all app identities, first for family and
 * dispatch, then for shared drawing limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ZarnKit/Design/Emblems/ZarnEmblemArtwork.h"
#include "ZarnKit/Design/Emblems/ZarnFlatDraw.h"

namespace zarn {
namespace {

// Records what a drawing asks of its canvas, one line per call.
class RecordingCanvas final : public ZarnEmblemCanvas {
 public:
  // One recorded call. Fields that a call doesn't use keep their defaults: colour calls fill
  // color, setLineWidth fills value, and fills and strokes store the path itself so that its
  // elements can be examined afterwards.
  struct Op {
    std::string name{};
    ZarnColor color{};
    double value = 0;
    ZarnEmblemPath path{};
  };
  std::vector<Op> ops;

  void save() override { ops.push_back({"save"}); }
  void restore() override { ops.push_back({"restore"}); }
  void setDestinationOut() override { ops.push_back({"destinationOut"}); }
  void setFillColor(ZarnColor c) override { ops.push_back({"fillColor", c}); }
  void setStrokeColor(ZarnColor c) override { ops.push_back({"strokeColor", c}); }
  void setLineWidth(double w) override { ops.push_back({"lineWidth", {}, w}); }
  void setRoundCapsAndJoins() override { ops.push_back({"round"}); }
  void fillPath(const ZarnEmblemPath& p) override { ops.push_back({"fill", {}, 0, p}); }
  void strokePath(const ZarnEmblemPath& p) override { ops.push_back({"stroke", {}, 0, p}); }
  // Transforms and clips are logged by name without their arguments, so a test can tell that one
  // happened but not where it moved the drawing.
  void translate(double, double) override { ops.push_back({"translate"}); }
  void rotate(double) override { ops.push_back({"rotate"}); }
  void clipToRect(ZarnEmblemRect) override { ops.push_back({"clip"}); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& op : ops) out.push_back(op.name);
    return out;
  }
};

// Both colours have an alpha below 1, which makes replacing and multiplying distinguishable: mid
// must come out at 0.46, not at 0.9 × 0.46 = 0.414.
const ZarnColor kBlue = ZarnColor::rgb(40, 90, 200, 0.9);
const ZarnColor kOrange = ZarnColor::rgb(250, 140, 30, 0.8);

TEST(ZarnEmblemTone, WhiteGlassPaintsReplaceTheAlpha) {
  const auto& glass = ZarnEmblemTone::whiteGlass();
  // The same object is returned on each call, which lets later tests hold a pointer to it.
  EXPECT_EQ(&glass, &ZarnEmblemTone::whiteGlass());
  EXPECT_TRUE(glass.isWhiteGlass());
  EXPECT_EQ(glass.primaryColor(), ZarnColor::white(0.98));
  EXPECT_EQ(glass.accentColor(), ZarnColor::white(0.72));
  EXPECT_EQ(glass.primary(), ZarnFlatPaint::color(ZarnColor::white(0.98)));
  EXPECT_EQ(glass.accent(), ZarnFlatPaint::color(ZarnColor::white(0.72)));
  EXPECT_EQ(glass.mid(), ZarnFlatPaint::color(ZarnColor::white(0.46)));  // not 0.98 × 0.46
  EXPECT_EQ(glass.soft(), ZarnFlatPaint::color(ZarnColor::white(0.16)));
  EXPECT_EQ(glass.stroke(), ZarnFlatPaint::color(ZarnColor::white(0.42)));
  EXPECT_EQ(glass.onPrimaryAccent(), ZarnFlatPaint::cutout(0.86));
  EXPECT_EQ(glass.primaryAlpha(0.3), ZarnFlatPaint::color(ZarnColor::white(0.3)));
  EXPECT_EQ(glass.accentAlpha(0.95), ZarnFlatPaint::color(ZarnColor::white(0.95)));
}

TEST(ZarnEmblemTone, CutoutStrengthIsClampedInWhiteGlass) {
  const auto& glass = ZarnEmblemTone::whiteGlass();
  // The strengths follow alpha × 1.15 held between 0.55 and 1. So 0.65 gives 0.7475, 0.4 gives
  // 0.46 and is raised to 0.55, and 0.87 gives 1.0005 and is lowered to 1. NaN ends at the lower
  // bound.
  const struct {
    double alpha, strength;
  } cases[] = {{0.4, 0.55}, {0.5, 0.575}, {0.65, 0.7475}, {0.75, 0.8625}, {0.87, 1.0}, {0.95, 1.0}, {3, 1.0},
               {-1, 0.55}, {std::numeric_limits<double>::quiet_NaN(), 0.55}};
  for (const auto& c : cases) {
    const auto paint = glass.cutout(c.alpha);
    // Asserted first, since a strength is only meaningful on a cutout paint.
    ASSERT_TRUE(paint.isCutout()) << c.alpha;
    EXPECT_NEAR(paint.cutoutStrength(), c.strength, 1e-12) << c.alpha;
  }
}

TEST(ZarnEmblemTone, FlatLightPaintsItsColoursAndNeverCutsOut) {
  const auto flat = ZarnEmblemTone::flatLight(kBlue, kOrange);
  EXPECT_FALSE(flat.isWhiteGlass());
  EXPECT_EQ(flat.primaryColor(), kBlue);  // alphas kept
  EXPECT_EQ(flat.accentColor(), kOrange);
  // Keeps the three channels and swaps the alpha, the same replacement that the tone is expected
  // to make.
  const auto withAlpha = [](ZarnColor c, double a) { return ZarnFlatPaint::color({c.red, c.green, c.blue, a}); };
  EXPECT_EQ(flat.mid(), withAlpha(kBlue, 0.46));
  EXPECT_EQ(flat.soft(), withAlpha(kBlue, 0.11));
  EXPECT_EQ(flat.stroke(), withAlpha(kBlue, 0.28));
  // White glass uses a cutout for this role; flat light has to fall back to its accent colour
  // because it may not erase.
  EXPECT_EQ(flat.onPrimaryAccent(), flat.accent());
  // Below the glass floor and not raised.
  EXPECT_EQ(flat.cutout(0.4), ZarnFlatPaint::color(ZarnColor::hex(0xEEF1F7, 0.4)));
  // The channels are those of 0xEEF1F7 over 255; red, for instance, is 238 / 255.
  EXPECT_NEAR(ZarnEmblemTone::detailColor(1).red, 0.9333333333333333, 1e-15);
  EXPECT_NEAR(ZarnEmblemTone::detailColor(1).green, 0.9450980392156862, 1e-15);
  EXPECT_NEAR(ZarnEmblemTone::detailColor(1).blue, 0.9686274509803922, 1e-15);
  // An opacity that cannot be given leaves the colour as it is.
  EXPECT_EQ(flat.primaryAlpha(std::numeric_limits<double>::quiet_NaN()), flat.primary());
}

TEST(ZarnFlatDraw, EachElementIsOneSaveRestoreWithRoundLines) {
  RecordingCanvas canvas;
  ZarnFlatDraw::stroke(canvas, ZarnFlatDraw::circle(50, 50, 10), ZarnFlatPaint::cutout(0.7), 3);
  ZarnFlatDraw::fill(canvas, ZarnFlatDraw::circle(50, 50, 10), ZarnFlatPaint::color(kBlue));
  // The blend mode is set between save and restore, so the erasing stroke can't leak into the fill
  // that follows. The fill needs neither a line width nor round caps.
  EXPECT_EQ(canvas.names(), (std::vector<std::string>{"save", "destinationOut", "strokeColor", "lineWidth", "round",
                                                      "stroke", "restore", "save", "fillColor", "fill", "restore"}));
  // Destination-out removes what lies beneath in proportion to the source alpha, so only the
  // opacity of the black matters: 0.7 leaves 30 percent standing.
  EXPECT_EQ(canvas.ops[2].color, ZarnColor::black(0.7));
  EXPECT_EQ(canvas.ops[3].value, 3);
  EXPECT_EQ(canvas.ops[8].color, kBlue);
}

TEST(ZarnFlatDraw, PrimitivesUseTheirPaints) {
  const auto flat = ZarnEmblemTone::flatLight(kBlue, kOrange);
  {
    RecordingCanvas canvas;
    ZarnFlatDraw::foldedSheet(canvas, ZarnEmblemTone::whiteGlass());
    EXPECT_EQ(canvas.names(), (std::vector<std::string>{"save", "fillColor", "fill", "restore", "save",
                                                        "destinationOut", "fillColor", "fill", "restore"}));
    // A fill is save, colour, fill, restore, and a cutout adds destinationOut after its save. That
    // puts the fold's colour at index 6 here and at index 5 in flat light.
    EXPECT_EQ(canvas.ops[6].color, ZarnColor::black(0.55));
  }
  {
    RecordingCanvas canvas;
    ZarnFlatDraw::foldedSheet(canvas, flat);
    EXPECT_EQ(canvas.ops[5].color, kOrange);
  }
  {
    RecordingCanvas canvas;
    ZarnFlatDraw::displayFrame(canvas, flat);
    // A fill of four calls, a stroke of six and another fill of four. Their colours therefore sit
    // at indexes 1, 5 and 11, and the stroke's width at 6.
    ASSERT_EQ(canvas.ops.size(), 14u);
    EXPECT_EQ(canvas.ops[1].color.opacity, 0.11);
    EXPECT_EQ(canvas.ops[5].color, kBlue);
    EXPECT_EQ(canvas.ops[6].value, 3);
    EXPECT_EQ(canvas.ops[11].color.opacity, 0.82);
  }
  {
    RecordingCanvas canvas;
    ZarnFlatDraw::splitShield(canvas, ZarnEmblemTone::whiteGlass());
    ASSERT_EQ(canvas.ops.size(), 8u);
    EXPECT_EQ(canvas.ops[1].color, ZarnColor::white(0.98));
    EXPECT_EQ(canvas.ops[5].color, ZarnColor::white(0.46));
  }
}

TEST(ZarnEmblemArtwork, CasesAreDeclaredInFamilyOrder) {
  const auto& all = ZarnAppIdentity::allCases();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Depends on the declaration order of the identities: positions 0 to 30 are productivity, 31
    // to 48 media, and the rest systemNet. A new identity has to be inserted within its family's
    // run, and these bounds moved with it.
    const auto expected = i < 31 ? ZarnEmblemFamily::productivity
                          : i < 49 ? ZarnEmblemFamily::media
                                   : ZarnEmblemFamily::systemNet;
    EXPECT_EQ(emblemFamily(all[i]), expected) << all[i].rawValue();
  }
  EXPECT_EQ(emblemFamily(ZarnAppIdentity::zarnTorrent), ZarnEmblemFamily::systemNet);
}

TEST(ZarnEmblemArtwork, EachDispatcherDrawsOnlyItsOwnFamily) {
  for (auto app : ZarnAppIdentity::allCases()) {
    const auto family = emblemFamily(app);
    RecordingCanvas productivity, systemNet;
    // The return value says whether the dispatcher knew the app. On false it must leave the canvas
    // untouched, as a half-drawn emblem would show beneath the right one. Media apps are refused
    // by both dispatchers.
    EXPECT_EQ(ZarnEmblemArtworkProductivity::draw(app, productivity, ZarnEmblemTone::whiteGlass()),
              family == ZarnEmblemFamily::productivity)
        << app.rawValue();
    EXPECT_EQ(ZarnEmblemArtworkSystemNet::draw(app, systemNet, ZarnEmblemTone::whiteGlass()),
              family == ZarnEmblemFamily::systemNet)
        << app.rawValue();
    if (family != ZarnEmblemFamily::productivity) {
      EXPECT_TRUE(productivity.ops.empty()) << app.rawValue();
    }
    if (family != ZarnEmblemFamily::systemNet) {
      EXPECT_TRUE(systemNet.ops.empty()) << app.rawValue();
    }
  }
}

// Every identity has a drawing; each element is balanced, round-lined, inside the part of the
// box a bitmap shows; flat light erases nothing.
TEST(ZarnEmblemArtwork, EveryDrawingKeepsTheVocabulary) {
  const auto flat = ZarnEmblemTone::flatLight(kBlue, kOrange);
  for (auto app : ZarnAppIdentity::allCases()) {
    for (const auto* tone : {&ZarnEmblemTone::whiteGlass(), &flat}) {
      RecordingCanvas canvas;
      ASSERT_TRUE(drawFlatEmblem(app, canvas, *tone)) << app.rawValue();
      int depth = 0, elements = 0;
      bool transformed = false;
      for (const auto& op : canvas.ops) {
        if (op.name == "save") ++depth;
        if (op.name == "restore") --depth;
        // Checked after each call, since a restore ahead of its save could still add up to zero at
        // the end.
        ASSERT_GE(depth, 0) << app.rawValue();
        if (op.name == "translate") transformed = true;
        if (op.name == "destinationOut") {
          EXPECT_TRUE(tone->isWhiteGlass()) << app.rawValue();
        }
        if (op.name == "lineWidth") {
          EXPECT_GE(op.value, 1.6) << app.rawValue();
          EXPECT_LE(op.value, 11) << app.rawValue();
        }
        if (op.name != "fill" && op.name != "stroke") continue;
        ++elements;
        // After a translate the path coordinates are local and can't be compared with the box, so
        // position checks stop for the rest of that drawing. Elements are still counted.
        if (transformed) continue;
        for (const auto& e : op.path.elements()) {
          std::vector<double> coordinates;
          using K = ZarnEmblemPath::Kind;
          switch (e.kind) {
            case K::move: case K::line: coordinates = {e.v[0], e.v[1]}; break;
            // A cubic curve stays within the hull of its end and control points, so bounding those
            // points bounds the curve.
            case K::cubic: coordinates = {e.v.begin(), e.v.end()}; break;
            case K::ellipse: case K::roundedRect:
              // These shapes store origin and size, so the far corner is computed: an ellipse of
              // 24, 24, 52, 52 is checked at 24 and 76.
              coordinates = {e.v[0], e.v[1], e.v[0] + e.v[2], e.v[1] + e.v[3]};
              break;
            case K::arc: coordinates = {e.v[0], e.v[1]}; break;
            case K::close: break;
          }
          for (double v : coordinates) {
            EXPECT_GE(v, 15.9) << app.rawValue();
            EXPECT_LE(v, 84.1) << app.rawValue();
          }
        }
      }
      EXPECT_EQ(depth, 0) << app.rawValue();
      EXPECT_GE(elements, 2) << app.rawValue();
    }
  }
}

TEST(ZarnEmblemArtwork, TorrentEmblemIsARingAroundTwoArrows) {
  const auto flat = ZarnEmblemTone::flatLight(kBlue, kOrange);
  RecordingCanvas canvas;
  ASSERT_TRUE(drawFlatEmblem(ZarnAppIdentity::zarnTorrent, canvas, flat));
  // These point into canvas.ops, which holds only because nothing more is drawn on the canvas
  // afterwards; another call could reallocate the vector.
  std::vector<const RecordingCanvas::Op*> drawn, colours, widths;
  for (const auto& op : canvas.ops) {
    if (op.name == "fill" || op.name == "stroke") drawn.push_back(&op);
    if (op.name == "fillColor" || op.name == "strokeColor") colours.push_back(&op);
    if (op.name == "lineWidth") widths.push_back(&op);
    EXPECT_NE(op.name, "destinationOut");
  }
  ASSERT_EQ(drawn.size(), 6u);
  EXPECT_EQ(drawn[0]->name, "fill");
  const auto& ring = drawn[1]->path.elements();
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].kind, ZarnEmblemPath::Kind::ellipse);
  // Origin 24 and size 52 give a ring centred on 50, 50 with a radius of 26.
  EXPECT_EQ((std::array<double, 4>{ring[0].v[0], ring[0].v[1], ring[0].v[2], ring[0].v[3]}),
            (std::array<double, 4>{24, 24, 52, 52}));
  EXPECT_EQ(colours[0]->color, (ZarnColor{kBlue.red, kBlue.green, kBlue.blue, 0.11}));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(colours[i]->color, kBlue);
  for (int i = 4; i <= 5; ++i) EXPECT_EQ(colours[i]->color, kOrange);
  EXPECT_EQ(widths[0]->value, 4);
  // The opening fill sets no line width, so widths run one behind drawn: widths[1] belongs to
  // drawn[2].
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(widths[i]->value, 4.4);
  // Arrowheads one unit past their shafts.
  EXPECT_EQ(drawn[2]->path.elements()[1].v[1], 61);
  EXPECT_EQ(drawn[3]->path.elements()[1].v[1], 62);
  EXPECT_EQ(drawn[4]->path.elements()[1].v[1], 39);
  EXPECT_EQ(drawn[5]->path.elements()[1].v[1], 38);
}

TEST(ZarnEmblemPath, RoundedRectRadiusIsLimitedToHalfTheShorterSide) {
  ZarnEmblemPath capsule;
  capsule.addRoundedRect({0, 0, 40, 10}, 30);
  // The radius of 30 is cut to min(40, 10) / 2 = 5, which turns the short ends into half circles.
  EXPECT_EQ(capsule.elements()[0].v[4], 5);
  ZarnEmblemPath flat;
  flat.addRoundedRect({0, 0, 40, 0}, 3);
  // With no height there is nothing to round, so the path starts with a plain move instead of a
  // roundedRect element.
  EXPECT_EQ(flat.elements()[0].kind, ZarnEmblemPath::Kind::move);
}

}  // namespace
}  // namespace zarn
