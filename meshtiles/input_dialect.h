// What an input PLY file holds, read from its header alone: whether Quorlan
// reads it as it is (for the record variant asked for), and whether it holds
// colours or confidences that plyconvert can bring over. A file Quorlan
// reads as it is goes to Quorlan untouched; any other goes through plyconvert
// first, which also refuses, with its own message, what nothing could read.
#pragma once

#include <string>

#include "meshtiles/chain_variant.h"

struct InputDialect {
    bool quorlanReads = false;  //!< Quorlan's reader accepts it for the variant (its header at least)
    bool colour = false;        //!< has colours plyconvert --colour takes (any of its names and types)
    bool confidence = false;    //!< has a confidence plyconvert --confidence takes
    bool readable = false;      //!< the header is one plyconvert reads
};

// Reads the header of `path` twice: the way Quorlan does (its own reader and
// the properties it asks for) and the way plyconvert does. Never fails: a
// header neither reads leaves every flag false.
InputDialect ExamineInput(const std::string& path, ChainVariant variant);
