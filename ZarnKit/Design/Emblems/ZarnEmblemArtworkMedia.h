#pragma once

#include "ZarnKit/Design/Emblems/ZarnEmblemCanvas.h"
#include "ZarnKit/Design/Emblems/ZarnEmblemTone.h"

namespace zarn {

// The media family's drawings, selected by the routing itself (the family has no
// dispatcher); the video app's emblem is composed there from the display frame.
namespace ZarnEmblemArtworkMedia {
void drawZarnAudio(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnScreenshot(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnRecorder(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnPlayer(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnPhotos(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnConverter(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnPodcasts(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnRadio(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnColor(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnFonts(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnIcons(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnDesign(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnCanvas(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnWhiteboard(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnOcr(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawZarnScanner(ZarnEmblemCanvas&, const ZarnEmblemTone&);
void drawHalvornStudio(ZarnEmblemCanvas&, const ZarnEmblemTone&);
}  // namespace ZarnEmblemArtworkMedia

}  // namespace zarn
