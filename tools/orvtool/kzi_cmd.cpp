#include <cstdio>

#include "tools/formats/qvi.h"
#include "tools/orvtool/commands.h"

int KziCommand(const std::vector<std::string>& args) {
    const bool wrap = args.size() == 3 && (args[0] == "stored" || args[0] == "scrambled");
    const bool unwrap = args.size() == 3 && args[0] == "unwrap";
    if (!wrap && !unwrap) {
        std::fputs(
            "usage: orvtool kzi stored|scrambled <in.png> <out.kzi> | unwrap <in.kzi> <out.png>\n",
            stderr);
        return 2;
    }
    std::string in, out, error;
    if (!ReadWholeFile(args[1], in)) return 1;
    const bool ok = wrap ? toolfmt::QviWrap(in,
                                            args[0] == "stored" ? toolfmt::QviForm::kStored
                                                                : toolfmt::QviForm::kScrambled,
                                            out, error)
                         : toolfmt::QviUnwrap(in, out, error);
    if (!ok) {
        std::fprintf(stderr, "orvtool: %s: %s\n", args[1].c_str(), error.c_str());
        return 1;
    }
    return WriteWholeFile(args[2], out) ? 0 : 1;
}
