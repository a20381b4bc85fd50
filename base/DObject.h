#pragma once

namespace vosk {

// Root of the library's class tree: its one virtual operation is the destructor,
// so an object held through a base-class handle is destroyed as its own type.
class DObject {
public:
    DObject() = default;
    DObject(const DObject&) = default;
    DObject& operator=(const DObject&) = default;
    virtual ~DObject() = default;
};

}  // namespace vosk
