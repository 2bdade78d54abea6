#pragma once
// The source positions of the remote procedures, from "sourceCodeTextPoint.json" in the settings folder (made
// outside the framework): keys are a full type name, "." and a method name ("MyGame.Player.Move").

#include <string>
#include <unordered_map>

#include "runtime/storage/sequence_point.h"

namespace Net::Helper {

class ScriptHelper {
public:
    // The table, read once on first use and kept for the process (later changes to the file are not seen); empty
    // when the file is missing. A failed read (bad JSON, a file that cannot be read) throws to the caller and is
    // tried again on the next use. Readers look a key up and use SequencePoint() when it is absent.
    static const std::unordered_map<std::string, SequencePoint>& Cache();
};

}  // namespace Net::Helper
