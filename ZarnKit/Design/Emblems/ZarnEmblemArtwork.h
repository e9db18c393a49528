#pragma once

#include "ZarnKit/Design/Emblems/ZarnEmblemCanvas.h"
#include "ZarnKit/Design/Emblems/ZarnEmblemTone.h"
#include "ZarnKit/Design/ZarnAppIdentity.h"

namespace zarn {

enum class ZarnEmblemFamily { productivity, media, systemNet };

// The family an identity's emblem belongs to, from its place among the cases.
ZarnEmblemFamily emblemFamily(ZarnAppIdentity app);

// Each dispatcher draws the emblem of an app of its own family, in emblem-box units, and
// returns true; for any other app it draws nothing and returns false.
namespace ZarnEmblemArtworkProductivity {
bool draw(ZarnAppIdentity app, ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone);
}
namespace ZarnEmblemArtworkSystemNet {
bool draw(ZarnAppIdentity app, ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone);
}

// The emblem of any app: productivity first, then the media drawings, then system and
// network. Draws with the canvas's current transform and no layer of its own, so on a
// canvas that holds other pixels the cut-outs erase those too.
bool drawFlatEmblem(ZarnAppIdentity app, ZarnEmblemCanvas& ctx, const ZarnEmblemTone& tone);

}  // namespace zarn
