#include "ZarnTorrentCLI/ZarnTorrentCLI.h"

int main(int argc, char** argv) { return zarn::ZarnTorrentCLI::main(argc, argv); }
