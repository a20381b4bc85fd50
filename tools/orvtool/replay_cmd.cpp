// orvtool replay dump: a replay file as listed by the tools' own reader.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/formats/replay.h"
#include "tools/orvtool/commands.h"

int ReplayCommand(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "dump") {
        std::fputs("usage: orvtool replay dump <file>\n", stderr);
        return 2;
    }
    std::string bytes, error;
    if (!ReadWholeFile(args[1], bytes)) return 1;
    toolfmt::Replay replay;
    if (!toolfmt::ReadReplay(bytes, replay, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", args[1].c_str(), error.c_str());
        return 1;
    }
    const std::string text = toolfmt::DumpReplay(replay);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
