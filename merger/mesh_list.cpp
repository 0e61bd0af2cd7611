/*
 * Drives list mode over one shared MergeRun. The output is created first, and each named mesh is
 * appended through the loaders. The run's state is checked after every mesh. The header is written
 * last, with the running box, clipped to the -x box when clipping is on.
 */
#include "merger/mesh_list.h"

#include <cstdio>

#include "merger/mesh_loader.h"

Box3 IntersectWithClip(const Box3& running, const Box3& clip)
{
    Box3 b = running;
    if (b.min.x < clip.min.x) b.min.x = clip.min.x;
    if (b.min.y < clip.min.y) b.min.y = clip.min.y;
    if (b.min.z < clip.min.z) b.min.z = clip.min.z;
    if (b.max.x > clip.max.x) b.max.x = clip.max.x;
    if (b.max.y > clip.max.y) b.max.y = clip.max.y;
    if (b.max.z > clip.max.z) b.max.z = clip.max.z;
    // Worked: a running x range of 0..5 and a clip x range of 6..9 give min 6 above max 5; such a
    // box is reset through MakeEmpty.
    if (b.IsEmpty()) b.MakeEmpty();
    return b;
}

bool CreateOutput(MergeRun& run)
{
    if (run.output.Create(run.outputName.c_str())) return true;
    std::printf("Error: cannot create %s\n", run.outputName.c_str());
    return false;
}

bool RunStillSound(MergeRun& run)
{
    if (run.output.Failed()) {
        std::printf("Error: cannot write %s\n", run.outputName.c_str());
        return false;
    }
    if (run.overflow) {
        std::printf("Error: more than 2147483647 triangles or vertices; %s cannot hold them\n", run.outputName.c_str());
        return false;
    }
    return true;
}

bool FinishOutput(MergeRun& run, const Box3& headerBox)
{
    if (!RunStillSound(run)) return false;
    if (!run.output.Finish(static_cast<std::int32_t>(run.triangleCounter), headerBox)) {
        std::printf("Error: cannot write %s\n", run.outputName.c_str());
        return false;
    }
    return true;
}

bool MergeMeshList(const std::vector<std::string>& names, MergeRun& run)
{
    if (!CreateOutput(run)) return false;
    for (const std::string& name : names) {
        std::printf("Reading Mesh %s\n", name.c_str());
        if (!ReadFaceMesh(name.c_str(), run, run.clipBox) && !ReadStripMesh(name.c_str(), run, run.clipBox))
            ++run.meshesLost;
        // Checked after every mesh, so a failed write or an overflowed counter stops the run
        // before more meshes are read.
        if (!RunStillSound(run)) return false;
        PrintBox("(%3.2f %3.2f %3.2f)-(%3.2f %3.2f %3.2f)\n", run.runningBox);
    }
    const Box3 header = run.switches.clipToBox ? IntersectWithClip(run.runningBox, run.clipBox) : run.runningBox;
    return FinishOutput(run, header);
}
