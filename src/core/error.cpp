/*
 * Builds the fixed text of a CoreError from its kind. Each kind fills its own wording with the
 * `text` literal and the `first` and `second` numbers; the two fixed kinds are a prefix followed
 * by the text.
 */
#include "core/error.hpp"

namespace qv::core {

std::string CoreError::message() const {
    std::string out;
    switch (kind) {
    case ErrorKind::EmptyLadder: out = "ladder must contain at least one tier"; break;
    case ErrorKind::InvalidTier:
        out = "invalid tier at index ";
        out += std::to_string(first);
        out += ": ";
        out += text;
        break;
    case ErrorKind::BufferTooSmall:
        out = "output buffer too small: need ";
        out += std::to_string(first);
        out += ", got ";
        out += std::to_string(second);
        break;
    case ErrorKind::ShapeMismatch:
        out = "shape mismatch for ";
        out += text;
        out += ": expected ";
        out += std::to_string(first);
        out += ", got ";
        out += std::to_string(second);
        break;
    case ErrorKind::InvalidArgument:
        out = "invalid argument: ";
        out += text;
        break;
    case ErrorKind::StandAlone:
    case ErrorKind::SnapshotRefusal:
        // StandAlone's prefix is empty and SnapshotRefusal's is "snapshot: ", so the two share
        // this branch.
        out = prefix();
        out += text;
        break;
    }
    return out;
}

}  // namespace qv::core
