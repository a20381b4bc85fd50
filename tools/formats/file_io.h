// Whole-file reads and writes for the tools, each failure with its reason.
#pragma once

#include <string>

namespace toolfmt {

// Reads a whole file (regular file, pipe or device; a directory is refused).
// False with "cannot open PATH: reason" or "cannot read PATH: reason".
bool ReadFile(const std::string& path, std::string& data, std::string& error);

// Writes `data` to `path`, checking every write and the close. A file this
// call created is removed again when the write fails; a file or device that
// existed before is left in place. False with "cannot create PATH: reason"
// or "cannot write PATH: reason".
bool WriteFile(const std::string& path, const std::string& data, std::string& error);

}  // namespace toolfmt
