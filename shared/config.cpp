#include "shared/config.h"

#include <cstdio>

void PrintConfigInfo()
{
    std::printf("Config Info:\n\t%8i Disk block size \n\t%8i Raw triangles per block\n\t%8i Max Number of triangles per Octree cell\n",
                CFG::DiskBlockSize, CFG::RawTrianglesPerBlock, CFG::MaxTrianglesPerCell);
}
