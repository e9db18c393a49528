/*
 * Checks how chooseZarnSceneGraph turns facts about the machine into a choice between the software
 * scene graph and Qt's default. A single table feeds plain values to the function, so no GPU or
 * display is needed.
 */
#include <gtest/gtest.h>

#include "ZarnKitUI/ZarnSceneGraphChoice.h"

namespace zarn {
namespace {

struct ChoiceCase {
  const char* what;
  // In the table's order: whether the user already chose through Qt's variables, whether a GPU
  // device exists, and the OpenGL renderer's name, empty when unknown.
  ZarnSceneGraphFacts facts;
  ZarnSceneGraph expected;
};

TEST(ZarnSceneGraphChoice, SoftwareOnlyWhereOpenGLIsSoftware) {
  // The AMD name contains "LLVM" just as the llvmpipe one does, yet expects the default, so that
  // word alone must not select software.
  const ChoiceCase cases[] = {
      {"no GPU device", {false, false, ""}, ZarnSceneGraph::Software},
      {"llvmpipe", {false, true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, ZarnSceneGraph::Software},
      {"softpipe", {false, true, "softpipe"}, ZarnSceneGraph::Software},
      {"classic rasterizer", {false, true, "Mesa DRI Software Rasterizer"}, ZarnSceneGraph::Software},
      {"Intel", {false, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}, ZarnSceneGraph::QtDefault},
      {"AMD",
       {false, true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)"},
       ZarnSceneGraph::QtDefault},
      {"NVIDIA", {false, true, "NVIDIA GeForce RTX 3060/PCIe/SSE2"}, ZarnSceneGraph::QtDefault},
      {"virtual GPU", {false, true, "virgl (Intel(R) UHD Graphics 620)"}, ZarnSceneGraph::QtDefault},
      // A GPU whose context could not be made: Qt's own fallbacks decide.
      {"probe failed", {false, true, ""}, ZarnSceneGraph::QtDefault},
      // The user's choice through Qt's variables holds, whatever the renderer.
      {"chosen, llvmpipe", {true, true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, ZarnSceneGraph::QtDefault},
      {"chosen, no GPU", {true, false, ""}, ZarnSceneGraph::QtDefault},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseZarnSceneGraph(c.facts), c.expected) << c.what;
}

}  // namespace
}  // namespace zarn
