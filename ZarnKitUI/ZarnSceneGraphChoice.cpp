/*
 * Decides whether Qt Quick draws with its software renderer or is left to Qt's default.
 * applyZarnSceneGraphChoice collects the facts from the environment, the device nodes and an
 * OpenGL probe, and gathers the later ones only while the earlier leave the matter open.
 * chooseZarnSceneGraph turns the facts into a choice without touching the system, and only a
 * Software result is set on QQuickWindow.
 */
#include "ZarnKitUI/ZarnSceneGraphChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cctype>

namespace zarn {

// Finds a known name anywhere in the string and in either case; an empty string matches none, so a
// failed probe does not count as software.
bool isSoftwareGLRenderer(std::string_view renderer) {
  std::string lower(renderer);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Mesa's rasterizers: llvmpipe, softpipe, and the classic "Software Rasterizer".
  for (std::string_view name : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

ZarnSceneGraph chooseZarnSceneGraph(const ZarnSceneGraphFacts& facts) {
  if (facts.chosenByUser) return ZarnSceneGraph::QtDefault;
  if (!facts.gpuDevice) return ZarnSceneGraph::Software;
  // A context that could not be made leaves it to Qt, which has its own fallbacks.
  return isSoftwareGLRenderer(facts.glRenderer) ? ZarnSceneGraph::Software : ZarnSceneGraph::QtDefault;
}

namespace {

bool gpuDevicePresent() {
  // QDir::System is the filter that lists device nodes; an absent directory gives an empty list
  // and falls through to the NVIDIA check.
  if (!QDir(QStringLiteral("/dev/dri")).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty()) return true;
  return QFileInfo::exists(QStringLiteral("/dev/nvidiactl"));
}

}  // namespace

std::string zarnGLRenderer() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  // glGetString can return null, and its text is copied while the context is still current.
  std::string renderer = name ? name : "";
  context.doneCurrent();
  return renderer;
}

ZarnSceneGraph applyZarnSceneGraphChoice() {
  ZarnSceneGraphFacts facts;
  facts.chosenByUser = qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
  if (!facts.chosenByUser) {
    facts.gpuDevice = gpuDevicePresent();
    if (facts.gpuDevice) facts.glRenderer = zarnGLRenderer();
  }
  const auto choice = chooseZarnSceneGraph(facts);
  if (choice == ZarnSceneGraph::Software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return choice;
}

}  // namespace zarn
