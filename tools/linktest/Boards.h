#pragma once
// From the boards named on the command line to the devices to open.

#include "tools/linktest/Result.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace linktest {

// A name with a '/' is a device path (made absolute); any other is a port
// name looked up in `ports` ([Ports] of the profile), COMn without an entry
// meaning /dev/ttyS(n-1). Two names for one device are refused. Table names
// are the names as given, paths shortened to their last part where that
// stays unique. Returns the boards or a one-line error.
std::variant<std::vector<BoardInfo>, std::string>
ResolveBoards(const std::vector<std::string>& names,
              const std::map<std::string, std::string>& ports, const std::string& profileName);

} // namespace linktest
