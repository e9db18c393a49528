import ZarnKitUI

// The program's menus, as wide as their widest entry.
ZarnFittedMenu {}
