#pragma once

// The model moved into the Qt kit; this name stays for the includes that use it.
#include "ZarnKitUI/Models/KeyedListModel.h"
