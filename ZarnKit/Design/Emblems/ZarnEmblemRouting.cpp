/*
 * Assigns an app to an emblem family and draws its emblem. Drawing asks the productivity set
 * first, then the media switch, then the system and network set, and stops at the first that knows
 * the app. The result is false when none does.
 */
#include "ZarnKit/Design/Emblems/ZarnEmblemArtwork.h"
#include "ZarnKit/Design/Emblems/ZarnEmblemArtworkMedia.h"
#include "ZarnKit/Design/Emblems/ZarnFlatDraw.h"

namespace zarn {

// Works by position, not by name: productivity identities must come first in the enumeration,
// followed by the media ones. An index equal to productivityCount is the first media app. Changing
// the order or either count moves apps between families.
ZarnEmblemFamily emblemFamily(ZarnAppIdentity app) {
  const auto index = static_cast<std::size_t>(app.value());
  if (index < ZarnAppIdentity::productivityCount) return ZarnEmblemFamily::productivity;
  if (index < ZarnAppIdentity::productivityCount + ZarnAppIdentity::mediaCount) return ZarnEmblemFamily::media;
  return ZarnEmblemFamily::systemNet;
}

bool drawFlatEmblem(ZarnAppIdentity app, ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone) {
  if (ZarnEmblemArtworkProductivity::draw(app, ctx, tone)) return true;
  using I = ZarnAppIdentity;
  namespace M = ZarnEmblemArtworkMedia;
  void (*media)(ZarnEmblemCanvas&, const ZarnEmblemTone&) = nullptr;
  switch (app.value()) {
    case I::zarnAudio: media = M::drawZarnAudio; break;
    case I::zarnScreenshot: media = M::drawZarnScreenshot; break;
    case I::zarnRecorder: media = M::drawZarnRecorder; break;
    case I::zarnPlayer: media = M::drawZarnPlayer; break;
    case I::zarnPhotos: media = M::drawZarnPhotos; break;
    case I::zarnConverter: media = M::drawZarnConverter; break;
    case I::zarnPodcasts: media = M::drawZarnPodcasts; break;
    case I::zarnRadio: media = M::drawZarnRadio; break;
    case I::zarnColor: media = M::drawZarnColor; break;
    case I::zarnFonts: media = M::drawZarnFonts; break;
    case I::zarnIcons: media = M::drawZarnIcons; break;
    case I::zarnDesign: media = M::drawZarnDesign; break;
    case I::zarnCanvas: media = M::drawZarnCanvas; break;
    case I::zarnWhiteboard: media = M::drawZarnWhiteboard; break;
    case I::zarnOcr: media = M::drawZarnOcr; break;
    case I::zarnScanner: media = M::drawZarnScanner; break;
    case I::halvornStudio: media = M::drawHalvornStudio; break;
    case I::zarnVideo:
      // A screen playing: composed here from the shared frame.
      ZarnFlatDraw::displayFrame(ctx, tone);
      // The triangle's tip is at y 44.5, the vertical centre of the shared screen. It follows
      // displayFrame so that it lies on top of the screen.
      ZarnFlatDraw::fill(ctx, ZarnFlatDraw::polyline({{44, 35}, {44, 54}, {59, 44.5}}, true), tone.primary());
      ZarnFlatDraw::fill(ctx, ZarnFlatDraw::circle(68, 56, 3.2), tone.accent());
      return true;
    default: break;
  }
  // The pointer stays null for identities without a case, which then fall through to the last set.
  if (media) {
    media(ctx, tone);
    return true;
  }
  return ZarnEmblemArtworkSystemNet::draw(app, ctx, tone);
}

}  // namespace zarn
