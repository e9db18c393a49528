#pragma once

#include <cstddef>
#include <string>

namespace zarn {

// Ends every process of this user whose environment holds `marker` ("NAME=value").
// A run gives its child a marker no other run has; whatever the child starts
// inherits it, so descendants that left the process group (setsid, a double fork)
// are found as well. Repeats until none is left (a process forking while it is
// swept is caught by the next pass). Returns how many were killed.
std::size_t killProcessesMarkedBy(const std::string& marker);

// A fresh marker under `name`: "name=<random hex>".
std::string makeProcessMarker(const std::string& name);

}  // namespace zarn
