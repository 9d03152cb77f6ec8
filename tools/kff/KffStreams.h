// The tool's standard streams as files, and the signals that end it.
#pragma once

#include <string>

namespace kff {

// The name the tool opens for an input argument: "-" is standard input, read
// whole into memory on its first use (no more than the library can address)
// and kept for the run; any other argument is its own name. False with the
// reason when standard input cannot be read.
bool OpenInputName(const std::string& argument, std::string* name, std::string* why);
// The same for an input that was opened once already.
std::string InputName(const std::string& argument);

// A file-size limit becomes a write that fails with the system's reason
// instead of a killed process; a termination, hang-up or interrupt removes
// the named files of the writes in progress before the process ends.
void InstallSignalHandling();

}  // namespace kff
