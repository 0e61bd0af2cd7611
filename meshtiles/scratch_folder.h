// The folder a run works in: made new beside OUTDIR (".NAME.meshtiles-XXXXXX"
// in OUTDIR's parent, so on the same file system and never in the user's
// current folder), holding everything the programs write, Quorlan's fixed
// mesh.raw included. Only what is made here is ever removed, and the result
// takes OUTDIR's name by a rename that never replaces anything.
#pragma once

#include <string>

class ScratchFolder {
public:
    // Makes the folder beside `outdir`. False, with `why`, when the parent
    // cannot hold it.
    bool Create(const std::string& outdir, std::string& why);

    const std::string& Path() const { return path_; }

    // Renames `inside` (a path in the folder) to `target`; false, with `why`,
    // when `target` exists by then or the rename fails. Nothing is replaced.
    bool MoveOut(const std::string& inside, const std::string& target, std::string& why) const;

    // Removes the folder and all below it (all of it this run's own:
    // symbolic links are removed, never followed). False, with `why`, when
    // something stays.
    bool Remove(std::string& why);

private:
    std::string path_;
};
