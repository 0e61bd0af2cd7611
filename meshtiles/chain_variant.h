// The record variant a run builds, and the names that follow from it: the
// builder's and the indexer's program names, Quorlan's switch, the letter in
// front of every file extension and the workflow's name for it.
#pragma once

enum class ChainVariant { Plain, Colour, Confidence };

struct VariantNames {
    const char* suffix;        //!< of Brantle and Morvane: "", "Color", "Conf"
    const char* quorlanFlag;   //!< "", "-c", "-q"
    const char* convertFlag;   //!< plyconvert's: "", "--colour", "--confidence"
    const char* letter;        //!< in front of the extensions: "", "c", "q"
    const char* word;          //!< "plain", "colour", "confidence" (the workflow's variant)
};

inline VariantNames NamesOf(ChainVariant v)
{
    switch (v) {
    case ChainVariant::Colour: return {"Color", "-c", "--colour", "c", "colour"};
    case ChainVariant::Confidence: return {"Conf", "-q", "--confidence", "q", "confidence"};
    default: return {"", "", "", "", "plain"};
    }
}
