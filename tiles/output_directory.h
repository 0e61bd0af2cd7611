// Writing a directory all at once: everything goes into a fresh directory
// beside the target, which takes the target's place only when the run ends
// well. A failed run removes it, so no half tileset is ever left and a good
// one is never overwritten by a bad one.
#pragma once

#include <string>

class OutputDirectory {
public:
    ~OutputDirectory();  // removes the directory unless committed

    // Creates the temporary directory beside `target`. False, with `why`, when
    // the target exists and is not a directory or the directory cannot be made.
    bool Begin(const std::string& target, std::string& why);
    const std::string& Path() const { return temp_; }

    // Puts the directory in the target's place (swapping out an existing
    // target, which is then removed). False, with `why`, when it cannot.
    bool Commit(std::string& why);

private:
    std::string target_, temp_;
    bool committed_ = false;
};
