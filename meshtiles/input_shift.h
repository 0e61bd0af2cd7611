// The shift that keeps the inputs' precision: float, which Quorlan and every
// stage after it hold coordinates in, has steps of 0.5 at a northing of
// 5,000,000. Inputs with double coordinates, or whose first vertices lie
// 16384 or more from the origin (where a float's step passes a millimetre),
// are shifted near it before they become float, as plyconvert --shift auto
// does, and the tileset's root puts them back. One shift serves every
// input, so that they stay aligned: then every input goes through
// plyconvert, those Quorlan would read as they are too.
#pragma once

#include <string>
#include <vector>

#include "meshtiles/chain_plan.h"

// From here on a float's step exceeds a millimetre (2^14: steps of 2^-9).
constexpr double FarCoordinate = 16384;

// Decides the shift and writes it into the plan: plan.shifted and
// plan.shift, every input marked for plyconvert, and octtiles' --offset
// made the shift plus the user's own. Returns the lines to print (the
// shift, and any input still far from it); none when nothing is shifted
// and nothing is far. An input whose header or first vertices cannot be
// read counts for nothing here: its stage says what is wrong.
std::vector<std::string> ShiftInputs(ChainPlan& plan);
