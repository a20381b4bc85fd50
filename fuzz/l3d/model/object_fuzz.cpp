// The object file reader over arbitrary bytes: a file that loads must also
// compile its parts' runtime records without reading outside its arrays.

#include "base/DExcept.h"
#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "l3d/model/L3DObjectData.h"
#include "tests/support/byte_stream.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    lfmMessageMode = 0;
    lfmLogThreshold = 0;
    vosk::DFile file;
    vosk::rcptr<testsupport::ByteStream> stream;
    stream.New(data, size);
    if (!file.OpenOverride("fuzz.kzo", stream)) return 0;
    try {
        vosk::rcptr<L3DObjectData> object;
        object.New();
        object->Load(file);
        for (const vosk::rcptr<L3DPartData>& part : object->parts)
            if (part->NeedsCompile()) part->CompileRuntime();
    } catch (const LExceptGame&) {}
    return 0;
}
