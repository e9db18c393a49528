#pragma once

namespace zarn {

// Makes assistive technology read a disabled Qt Quick item as disabled: Qt Quick 6.4
// reports every item enabled over AT-SPI, so a button that cannot be pressed still
// reads as sensitive. Every program with the kit's views has it from its start-up
// (see ZarnKitServices.cpp); later calls do nothing.
void zarnInstallAccessibleStates();

}  // namespace zarn
