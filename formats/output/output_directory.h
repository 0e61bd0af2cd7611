// Writing a directory all at once: everything goes into a fresh directory
// beside the target, which takes the target's place only when the run ends
// well. A failed run removes it, so no half tileset is ever left and a good
// one is never overwritten by a bad one.
//
// The target is replaced only when what it holds is the program's own: a
// directory holding anything else (a user's files, the program's own input)
// is refused unless the caller forces it, and one holding an input always.
#pragma once

#include <string>
#include <vector>

class OutputDirectory {
public:
    ~OutputDirectory();  // removes the directory unless committed

    // Creates the temporary directory beside `target`, after removing what
    // killed runs for the same target left there. False, with `why`, when
    // the target exists and is not a directory, lies inside or holds one of
    // `inputs`, holds an entry that `own` does not accept (unless `force`),
    // or the directory cannot be made.
    bool Begin(const std::string& target, const std::vector<std::string>& inputs, bool (*own)(const std::string& name),
               bool force, std::string& why);
    const std::string& Path() const { return temp_; }

    // Puts the directory in the target's place (swapping out an existing
    // target, which is then removed). False, with `why`, when it cannot.
    bool Commit(std::string& why);

private:
    std::string target_, temp_;
    bool committed_ = false;
};
