#pragma once

// Moved to the kit, shared with its views.
#include "ZarnKitUI/Bridge/KeyedListDiff.h"
