// Subcommands of orvtool; each returns the process exit code.
#pragma once

#include <string>
#include <vector>

int MafcCommand(const std::vector<std::string>& args);
int KpfCommand(const std::vector<std::string>& args);
int CsaCommand(const std::vector<std::string>& args);
int KziCommand(const std::vector<std::string>& args);
int KztCommand(const std::vector<std::string>& args);
int KzoCommand(const std::vector<std::string>& args);
int ScrambleCommand(const std::vector<std::string>& args);
int SoundCommand(const std::vector<std::string>& args);
int PrpCommand(const std::vector<std::string>& args);
int WaveCommand(const std::vector<std::string>& args);
int OggCommand(const std::vector<std::string>& args);
int ReplayCommand(const std::vector<std::string>& args);
int EfsdCommand(const std::vector<std::string>& args);
int EfdtCommand(const std::vector<std::string>& args);

// Whole-file helpers shared by the subcommands; a failure is reported on
// standard error ("orvtool: cannot read PATH: reason").
bool ReadWholeFile(const std::string& path, std::string& out);
bool WriteWholeFile(const std::string& path, const std::string& data);

// A file of a folder being packed: its '/'-separated path inside the folder.
struct FolderFile {
    std::string name;
    std::string data;
};

// Every regular file under `folder`, sorted by name. A symbolic link is
// stored under its own name with its target's bytes, and refused when the
// target lies outside the folder; the file `output` (the archive being
// written) is skipped. False after a message on standard error.
bool CollectFolder(const std::string& folder, const std::string& output,
                   std::vector<FolderFile>& files);
