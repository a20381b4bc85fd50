// Subcommands of orvtool; each returns the process exit code.
#pragma once

#include <string>
#include <vector>

int MafcCommand(const std::vector<std::string>& args);
int KpfCommand(const std::vector<std::string>& args);
int KziCommand(const std::vector<std::string>& args);
int ScrambleCommand(const std::vector<std::string>& args);

// Whole-file helpers shared by the subcommands.
bool ReadWholeFile(const std::string& path, std::string& out);
bool WriteWholeFile(const std::string& path, const std::string& data);
