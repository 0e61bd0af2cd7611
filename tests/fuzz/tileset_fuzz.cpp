// libFuzzer target for the tileset check: each input is a tileset.json in a
// folder of this process's own that also holds tiles 0.glb ... 8.glb and an
// external tileset sub.json, so that URIs, external tilesets (and cycles
// through tileset.json itself) lead somewhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/gltf/tileset_check.h"
#include "shared/findings.h"

namespace {

class Folder {
public:
    Folder()
        : path_(std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz_tileset_" + std::to_string(getpid()))
    {
        namespace fs = std::filesystem;
        fs::create_directories(path_);
        const fs::path seeds = FUZZ_SEEDS_DIR;
        for (int k = 0; k < 9; ++k)
            fs::copy_file(seeds / "glb" / "plain.glb", path_ + "/" + std::to_string(k) + ".glb", fs::copy_options::overwrite_existing);
        fs::copy_file(seeds / "tileset" / "one-tile.json", path_ + "/sub.json", fs::copy_options::overwrite_existing);
        tileset_ = path_ + "/tileset.json";
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const char* Write(const std::uint8_t* data, std::size_t size) const
    {
        FILE* f = std::fopen(tileset_.c_str(), "wb");
        if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
            std::perror(tileset_.c_str());
            std::abort();
        }
        return tileset_.c_str();
    }

private:
    std::string path_, tileset_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Folder folder;
    Findings findings;
    CheckTileset(folder.Write(data, size), findings);
    return 0;
}
