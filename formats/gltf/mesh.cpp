#include "formats/gltf/mesh.h"

void TileMesh::Clear()
{
    numbers.clear();
    positions.clear();
    normals.clear();
    colours.clear();
    confidences.clear();
    indices.clear();
}

void TileMesh::Reserve(std::size_t vertices)
{
    numbers.reserve(vertices);
    positions.reserve(vertices);
    normals.reserve(vertices);
    colours.reserve(4 * vertices);
    confidences.reserve(vertices);
}

void TileMesh::CopyVertex(const TileMesh& from, std::size_t v)
{
    numbers.push_back(from.numbers[v]);
    positions.push_back(from.positions[v]);
    normals.push_back(from.normals[v]);
    colours.insert(colours.end(), from.colours.begin() + 4 * v, from.colours.begin() + 4 * v + 4);
    confidences.push_back(from.confidences[v]);
}
