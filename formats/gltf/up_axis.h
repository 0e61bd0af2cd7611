// Which model axis points up. A tileset's frame has +z up; a model whose
// scanner wrote y or -x up is turned by its root transform, so that every
// client shows it upright without being told.
#pragma once

#include <string>

#include "formats/gltf/tileset_json.h"

enum class UpAxis { X, Y, Z, MinusX, MinusY, MinusZ };

// "x", "y", "z", "-x", "-y" or "-z"; false for anything else.
bool ParseUpAxis(const std::string& word, UpAxis& up);

// The word ParseUpAxis reads back.
const char* UpAxisName(UpAxis up);

// The turn (a rotation, determinant 1) that carries the model's `up` axis
// onto +z: a quarter turn about x for y up, as glTF's y-up is carried into
// 3D Tiles' z-up; about y for x up; a half turn about x for -z up.
TileMatrix UpRotation(UpAxis up);
