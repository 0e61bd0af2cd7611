// Output that is never seen half written: a file or a directory is written
// under a temporary name beside its target and renamed into place only when
// complete, a set of files is renamed only when every one of them is, and
// the temporaries of killed runs are cleaned by the next run on the same
// output. Temporary names carry the process id, so two runs at once never
// share one. POSIX calls; every write is checked; nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Removes the files and directories in the folder `parent` (empty or ending
// in '/') named `prefix`PID or `prefix`PID-N whose process no longer runs.
// Those of running processes (a run on the same output right now) stay.
void RemoveLeftovers(const std::string& parent, const std::string& prefix);

// Creates a new directory named `prefix`PID-N that no other run uses: made
// here, never taken over. False, with `why` ("PATH: cannot be made (...)"),
// when it cannot be made; `path` then holds the last name tried.
bool MakeUniqueDirectory(const std::string& prefix, std::string& path, std::string& why);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Discard(); }

    // Creates the temporary file for `path` (`path`.partial-PID-N); false
    // when it cannot be created.
    bool Create(const std::string& path);
    // Appends n bytes; false when the write fails (disk full ...).
    bool Write(const void* data, std::size_t n);
    // Overwrites n bytes already written at `offset`.
    bool WriteAt(std::int64_t offset, const void* data, std::size_t n);
    // Closes the file and gives it its final name; false on failure, in
    // which case the temporary is removed.
    bool Commit();
    // Closes and removes the temporary, if any.
    void Discard();

    const std::string& TemporaryName() const { return temporary_; }
    const std::string& FinalName() const { return final_; }

private:
    int fd_ = -1;
    std::string final_, temporary_;
};

// Files that take their final names together: none is renamed before every
// one is complete. Those not committed are removed with the set.
class OutputFileSet {
public:
    // Creates the temporary of one more file; null when it cannot be created.
    OutputFile* Add(const std::string& path);
    // Renames every file into place, in the order added. False, with `why`
    // ("PATH: cannot be renamed into place"), at the first that cannot be.
    bool Commit(std::string& why);

private:
    std::vector<std::unique_ptr<OutputFile>> files_;
};

// Writes `n` bytes to `path` through a temporary; the messages say which
// step failed: "cannot be written" or "cannot be renamed into place".
bool WriteFileWhole(const std::string& path, const void* data, std::size_t n, std::string& why);

// Writing a directory all at once: everything goes into a fresh directory
// beside the target, which takes the target's place only when the run ends
// well. A failed run removes it, so no half tileset is ever left and a good
// one is never overwritten by a bad one.
//
// The target is replaced only when what it holds is the program's own: a
// directory holding anything else (a user's files, the program's own input)
// is refused unless the caller forces it, and one holding an input always.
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
