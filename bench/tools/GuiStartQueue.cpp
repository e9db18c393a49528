// Writes a queue of generated seeding torrents into a state folder, for bench/gui-start:
//
//   gui-start-queue STATE_DIR DATA_ROOT COUNT
//
// The torrents' data goes to DATA_ROOT/data, so they restore as complete.

#include <cstdlib>
#include <iostream>

#include "bench/tools/GeneratedQueue.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gui-start-queue STATE_DIR DATA_ROOT COUNT\n";
    return 2;
  }
  const int count = std::atoi(argv[3]);
  if (count < 0) return 2;
  zarn::writeQueue(argv[2], count, true, argv[1]);
  return 0;
}
