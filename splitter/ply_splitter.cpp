#include "splitter/ply_splitter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "formats/output/safe_output.h"
#include "formats/ply/ply_converter.h"
#include "formats/ply/ply_header.h"
#include "shared/file_io.h"

namespace {

// Triangles (three vertex numbers each) buffered per shard before a write.
constexpr std::size_t ScratchTriangles = 64 * 1024 / 12;
// Output data go to the file in pieces of about this size.
constexpr std::size_t FlushBytes = 1 << 20;
// Room for an element count, patched when the shard is complete.
constexpr std::size_t CountWidth = 10;
// The most shards a run writes, and so the highest shard number plus one.
constexpr std::int32_t MaxShards = 4096;

// The header of shard s, its counts padded to be written again in place;
// `vertexCountAt` gets the offset of the vertex count.
std::string ShardHeader(std::int32_t s, std::int64_t triangles, const std::vector<PlyHeaderProperty>& vertex,
                        std::size_t& vertexCountAt)
{
    PlyHeader h;
    h.format = PlyFormat::BinaryLittleEndian;
    h.comments.push_back("comment shard " + std::to_string(s));
    h.elements.push_back({"vertex", 0, 0, vertex});
    h.elements.push_back({"face", triangles, 0, {{"vertex_indices", PlyType::Int, true, PlyType::UChar}}});
    std::vector<std::size_t> countAt;
    const std::string text = PlyHeaderText(h, {CountWidth, CountWidth}, &countAt);
    vertexCountAt = countAt[0];
    return text;
}

// The first bytes of shard s, up to its vertex count: what marks a file as
// one that plysplit wrote.
std::string ShardHeaderStart(std::int32_t s)
{
    std::size_t vertexCountAt = 0;
    return ShardHeader(s, 0, {}, vertexCountAt).substr(0, vertexCountAt);
}

bool SameProperties(const std::vector<PlyHeaderProperty>& a, const std::vector<PlyHeaderProperty>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].name != b[k].name || a[k].type != b[k].type) return false;
    return true;
}

// One converted input, mapped: vertex records of a fixed size, faces as
// "list uchar int" records.
struct MappedInput {
    std::string name;                    //!< the input as the user named it
    int fd = -1;
    void* map = nullptr;
    std::size_t size = 0;
    const unsigned char* vertices = nullptr;
    std::int64_t vertexCount = 0;
    std::size_t record = 0;              //!< bytes per vertex
    std::size_t xyz[3] = {0, 0, 0};      //!< offsets of x, y, z in a record
    const unsigned char* faces = nullptr;
    std::int64_t faceCount = 0;
    std::vector<PlyHeaderProperty> vertexProperties;  //!< none of them a list

    ~MappedInput()
    {
        if (map) ::munmap(map, size);
        if (fd >= 0) ::close(fd);
    }
    void Position(std::int64_t v, double p[3]) const
    {
        for (int k = 0; k < 3; ++k) {
            float f;
            std::memcpy(&f, vertices + static_cast<std::size_t>(v) * record + xyz[k], 4);
            p[k] = f;
        }
    }
};

bool Refuse(std::string& why, const std::string& what)
{
    why = what;
    return false;
}

// Maps a converted file and finds its sections. The converter wrote it, so
// only the shapes it can write are accepted; anything else is named.
bool MapInput(const std::string& path, MappedInput& in, std::string& why)
{
    PlyHeader header;
    std::int64_t dataStart = 0;
    {
        PlyInput ply;
        if (!ply.Open(path.c_str())) return why = "the converted copy cannot be read", false;
        if (!ReadDialectHeader(ply, header, why)) return false;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return why = "the converted copy cannot be read", false;
        in.size = static_cast<std::size_t>(st.st_size);
        dataStart = st.st_size - ply.BytesLeft();
    }
    in.fd = ::open(path.c_str(), O_RDONLY);
    if (in.fd < 0) return why = "the converted copy cannot be opened", false;
    if (in.size > 0) {
        in.map = ::mmap(nullptr, in.size, PROT_READ, MAP_PRIVATE, in.fd, 0);
        if (in.map == MAP_FAILED) {
            in.map = nullptr;
            return why = "the converted copy cannot be mapped", false;
        }
    }
    const unsigned char* base = static_cast<const unsigned char*>(in.map);
    std::size_t at = static_cast<std::size_t>(dataStart);
    bool sawVertex = false;
    for (const PlyHeaderElement& e : header.elements) {
        if (e.name == "vertex") {
            sawVertex = true;
            in.vertexCount = e.count;
            int found = 0;
            for (const PlyHeaderProperty& p : e.properties) {
                if (p.isList) return why = "element vertex has a list property " + p.name, false;
                for (int k = 0; k < 3; ++k)
                    if (p.name == std::string(1, static_cast<char>('x' + k))) in.xyz[k] = in.record, ++found;
                in.record += static_cast<std::size_t>(PlyTypeSize(p.type));
                in.vertexProperties.push_back(p);
            }
            if (found != 3) return why = "element vertex lacks x, y or z", false;
            in.vertices = base + at;
            if (in.record * static_cast<std::size_t>(e.count) > in.size - at) return why = "the vertex data are cut short", false;
            at += in.record * static_cast<std::size_t>(e.count);
        } else if (e.name == "face") {
            const bool faceList = e.properties.size() == 1 && e.properties[0].isList &&
                                  e.properties[0].countType == PlyType::UChar && e.properties[0].type == PlyType::Int;
            if (!faceList) return why = "element face is not one list uchar int", false;
            in.faces = base + at;
            in.faceCount = e.count;
            for (std::int64_t f = 0; f < e.count; ++f) {
                if (at >= in.size || in.size - at - 1 < 4u * base[at]) return why = "the face data are cut short", false;
                at += 1 + 4u * base[at];
            }
        } else {
            return why = "element " + e.name + " (line " + std::to_string(e.line) +
                         "): only vertex and face elements can be split (triangle strips are not)",
                   false;
        }
    }
    if (!sawVertex) return why = "no vertex element", false;
    return true;
}

// Triangles of one input bound for each shard, buffered and appended to the
// shard's scratch file.
class ScratchWriter {
public:
    bool Open(const std::vector<std::string>& paths)
    {
        buffers_.assign(paths.size(), {});
        for (const std::string& p : paths) {
            files_.emplace_back(std::fopen(p.c_str(), "wb"), &std::fclose);
            if (!files_.back()) return false;
        }
        return true;
    }
    bool Add(std::int32_t shard, const std::uint32_t t[3])
    {
        std::vector<std::uint32_t>& b = buffers_[static_cast<std::size_t>(shard)];
        b.insert(b.end(), t, t + 3);
        return b.size() < 3 * ScratchTriangles || Flush(shard);
    }
    bool Close()
    {
        bool ok = true;
        for (std::size_t s = 0; s < files_.size(); ++s) ok = Flush(static_cast<std::int32_t>(s)) && ok;
        for (auto& f : files_) ok = std::fclose(f.release()) == 0 && ok;
        files_.clear();
        return ok;
    }

private:
    bool Flush(std::int32_t shard)
    {
        std::vector<std::uint32_t>& b = buffers_[static_cast<std::size_t>(shard)];
        const bool ok = b.empty() || std::fwrite(b.data(), 4, b.size(), files_[static_cast<std::size_t>(shard)].get()) == b.size();
        b.clear();
        return ok;
    }
    std::vector<std::vector<std::uint32_t>> buffers_;
    std::vector<std::unique_ptr<std::FILE, int (*)(std::FILE*)>> files_;
};

// The vertices of one input that a shard uses: a bit each, and a count of
// the bits before every 512-bit block, so that a vertex's number in the shard
// is the count of marked vertices before it.
struct UsedVertices {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> before;  //!< marks before each block of 8 words

    bool Mark(const std::string& scratch, std::int64_t vertexCount)
    {
        bits.assign(static_cast<std::size_t>((vertexCount + 63) / 64), 0);
        std::FILE* f = std::fopen(scratch.c_str(), "rb");
        if (!f) return false;
        std::vector<std::uint32_t> chunk(3 * ScratchTriangles);
        std::size_t n;
        while ((n = std::fread(chunk.data(), 4, chunk.size(), f)) > 0)
            for (std::size_t k = 0; k < n; ++k) bits[chunk[k] >> 6] |= std::uint64_t{1} << (chunk[k] & 63);
        const bool ok = !std::ferror(f);
        std::fclose(f);
        before.assign(bits.size() / 8 + 1, 0);
        std::uint32_t count = 0;
        for (std::size_t w = 0; w < bits.size(); ++w) {
            if (w % 8 == 0) before[w / 8] = count;
            count += static_cast<std::uint32_t>(std::popcount(bits[w]));
        }
        return ok;
    }
    std::uint32_t Rank(std::uint32_t v) const
    {
        const std::size_t w = v >> 6;
        std::uint32_t r = before[w / 8];
        for (std::size_t k = w & ~std::size_t{7}; k < w; ++k) r += static_cast<std::uint32_t>(std::popcount(bits[k]));
        return r + static_cast<std::uint32_t>(std::popcount(bits[w] & ((std::uint64_t{1} << (v & 63)) - 1)));
    }
};

// The data of one shard file, gathered in memory and written in pieces.
class ShardWriter {
public:
    explicit ShardWriter(OutputFile& out) : out_(out) {}
    void Put(const void* data, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(data);
        buffer_.insert(buffer_.end(), b, b + n);
    }
    bool Flush(bool always = false)
    {
        if (buffer_.empty() || (!always && buffer_.size() < FlushBytes)) return true;
        const bool ok = out_.Write(buffer_.data(), buffer_.size());
        position_ += static_cast<std::int64_t>(buffer_.size());
        buffer_.clear();
        return ok;
    }
    std::int64_t Position() const { return position_ + static_cast<std::int64_t>(buffer_.size()); }

private:
    OutputFile& out_;
    std::vector<unsigned char> buffer_;
    std::int64_t position_ = 0;
};

std::string Count(std::int64_t n)
{
    std::string text = std::to_string(n);
    text.resize(CountWidth, ' ');
    return text;
}

class Splitter {
public:
    Splitter(const SplitOptions& options, SplitReport& report, std::string& why, std::string work)
        : options_(options), report_(report), why_(why), work_(std::move(work))
    {
    }

    bool Run(const std::vector<std::string>& inputs, const std::string& dir)
    {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (!Convert(inputs[i], i)) return false;
        ChooseBox();
        const std::int32_t shards = options_.shards;
        report_.triangles.assign(static_cast<std::size_t>(shards), 0);
        report_.vertices.assign(static_cast<std::size_t>(shards), 0);
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            if (!Distribute(i)) return false;
        OutputFileSet outputs;
        for (std::int32_t s = 0; s < shards; ++s) {
            OutputFile* out = outputs.Add(ShardFileName(dir, s));
            if (!out) return Refuse(why_, ShardFileName(dir, s) + ": cannot be created");
            std::string why = "cannot be written (disk full?)";
            if (!WriteShard(s, *out, why)) return Refuse(why_, ShardFileName(dir, s) + ": " + why);
        }
        // All or nothing: renamed only when every shard is complete.
        if (!outputs.Commit(why_)) return false;
        return RemoveStaleShards(dir);
    }

private:
    // After a rerun with fewer shards, the shards of an earlier run beyond
    // this run's count would pass as part of it. Only files that plysplit
    // wrote go: a regular file named as it names shard n (n at or above this
    // run's count) whose first bytes are the header it writes for shard n.
    bool RemoveStaleShards(const std::string& dir)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::vector<std::int32_t> stale;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() < 13 || name.compare(0, 6, "shard_") != 0) continue;
            std::int32_t n = 0;
            std::size_t k = 6;
            for (; k < name.size() && k < 10 && name[k] >= '0' && name[k] <= '9'; ++k) n = 10 * n + (name[k] - '0');
            if (n < options_.shards || n >= MaxShards || name != fs::path(ShardFileName(dir, n)).filename().string()) continue;
            std::error_code typeError;
            if (!fs::is_regular_file(it->symlink_status(typeError)) || !StartsWith(it->path().string(), ShardHeaderStart(n)))
                continue;
            stale.push_back(n);
        }
        if (ec) return Refuse(why_, dir + ": cannot be listed to remove the shards of an earlier run (" + ec.message() + ")");
        for (const std::int32_t n : stale) {
            const bool removed = fs::remove(ShardFileName(dir, n), ec);
            if (ec)
                return Refuse(why_, ShardFileName(dir, n) + ": a shard of an earlier run cannot be removed (" + ec.message() +
                                           "); this run's shards are in place");
            if (removed) ++report_.staleRemoved;
        }
        return true;
    }

    static bool StartsWith(const std::string& path, const std::string& prefix)
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        std::string head(prefix.size(), '\0');
        const bool same = std::fread(head.data(), 1, head.size(), f) == head.size() && head == prefix;
        std::fclose(f);
        return same;
    }

    std::string Scratch(std::size_t input, std::int32_t shard) const
    {
        return work_ + "/in" + std::to_string(input) + "_s" + std::to_string(shard) + ".tri";
    }

    bool Convert(const std::string& input, std::size_t index)
    {
        ConvertOptions convert;
        convert.strip = true;
        convert.colour = options_.colour;
        convert.confidence = options_.confidence;
        ConvertReport converted;
        const std::string copy = work_ + "/in" + std::to_string(index) + ".ply";
        std::string why;
        if (!ConvertPly(input, copy, convert, converted, why)) return Refuse(why_, input + ": " + why);
        auto mapped = std::make_unique<MappedInput>();
        mapped->name = input;
        if (!MapInput(copy, *mapped, why)) return Refuse(why_, input + ": " + why);
        if (!inputs_.empty() && !SameProperties(mapped->vertexProperties, inputs_.front()->vertexProperties))
            return Refuse(why_, input + ": its vertices carry other properties than those of " + inputs_.front()->name);
        inputs_.push_back(std::move(mapped));
        return true;
    }

    void ChooseBox()
    {
        double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        if (options_.hasBox) {
            for (int k = 0; k < 3; ++k) lo[k] = options_.min[k], hi[k] = options_.max[k];
        } else {
            for (const auto& in : inputs_)
                for (std::int64_t v = 0; v < in->vertexCount; ++v) {
                    double p[3];
                    in->Position(v, p);
                    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
                }
            if (lo[0] > hi[0])
                for (int k = 0; k < 3; ++k) lo[k] = hi[k] = 0;
        }
        report_.grid = ChooseGrid(lo, hi, options_.shards);
    }

    // Sends every triangle of input i to its shard's scratch file.
    bool Distribute(std::size_t i)
    {
        const MappedInput& in = *inputs_[i];
        std::vector<std::string> paths;
        for (std::int32_t s = 0; s < options_.shards; ++s) paths.push_back(Scratch(i, s));
        ScratchWriter scratch;
        if (!scratch.Open(paths)) return Refuse(why_, work_ + ": scratch files cannot be created");
        const unsigned char* at = in.faces;
        for (std::int64_t f = 0; f < in.faceCount; ++f) {
            const std::uint32_t n = *at++;
            std::int32_t index[255];
            std::memcpy(index, at, 4 * n);
            at += 4 * n;
            // The converter refuses such an index first, naming the input's
            // face; this guards the marks below against a copy changed since.
            for (std::uint32_t k = 0; k < n; ++k)
                if (index[k] < 0 || index[k] >= in.vertexCount)
                    return Refuse(why_, in.name + ": " + IndexOutsideMessage("face", f, index[k], in.vertexCount));
            if (n < 3) {
                ++report_.shortFaces;
                continue;
            }
            for (std::uint32_t k = 1; k + 1 < n; ++k) {
                const std::uint32_t t[3] = {static_cast<std::uint32_t>(index[0]), static_cast<std::uint32_t>(index[k]),
                                            static_cast<std::uint32_t>(index[k + 1])};
                double centroid[3] = {0, 0, 0};
                for (const std::uint32_t v : t) {
                    double p[3];
                    in.Position(v, p);
                    for (int c = 0; c < 3; ++c) centroid[c] += p[c] / 3;
                }
                const std::int32_t shard = report_.grid.ShardOf(centroid);
                ++report_.inputTriangles;
                ++report_.triangles[static_cast<std::size_t>(shard)];
                if (!scratch.Add(shard, t)) return Refuse(why_, work_ + ": scratch files cannot be written (disk full?)");
            }
        }
        if (!scratch.Close()) return Refuse(why_, work_ + ": scratch files cannot be written (disk full?)");
        return true;
    }

    // False on a failed write, or with `why` set when the shard is too large
    // for one octree.
    bool WriteShard(std::int32_t s, OutputFile& out, std::string& why)
    {
        const std::size_t shard = static_cast<std::size_t>(s);
        const std::string tooLarge = "more than 2147483647 triangles or vertices for one octree; use more shards";
        if (report_.triangles[shard] > INT32_MAX) return why = tooLarge, false;
        ShardWriter w(out);
        std::size_t countAt = 0;
        const std::string head = ShardHeader(s, report_.triangles[shard], inputs_.front()->vertexProperties, countAt);
        const std::int64_t vertexCountAt = w.Position() + static_cast<std::int64_t>(countAt);
        w.Put(head.data(), head.size());

        // Vertices of every input, in ascending number; then the faces,
        // renumbered. An input's marks are made again for its faces, so
        // only one input's bits are held at a time.
        std::vector<std::int64_t> base;
        std::int64_t vertices = 0;
        UsedVertices used;
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            const MappedInput& in = *inputs_[i];
            base.push_back(vertices);
            if (!used.Mark(Scratch(i, s), in.vertexCount)) return false;
            for (std::size_t word = 0; word < used.bits.size(); ++word)
                for (std::uint64_t b = used.bits[word]; b; b &= b - 1) {
                    const std::size_t v = 64 * word + static_cast<std::size_t>(std::countr_zero(b));
                    w.Put(in.vertices + v * in.record, in.record);
                    ++vertices;
                    if (!w.Flush()) return false;
                }
        }
        if (vertices > INT32_MAX) return why = tooLarge, false;
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            if (!used.Mark(Scratch(i, s), inputs_[i]->vertexCount)) return false;
            std::FILE* f = std::fopen(Scratch(i, s).c_str(), "rb");
            if (!f) return false;
            std::vector<std::uint32_t> chunk(3 * ScratchTriangles);
            std::size_t n;
            while ((n = std::fread(chunk.data(), 4, chunk.size(), f)) > 0) {
                for (std::size_t k = 0; k + 2 < n; k += 3) {
                    unsigned char record[13] = {3};
                    for (int c = 0; c < 3; ++c) {
                        const std::int32_t local = static_cast<std::int32_t>(base[i] + used.Rank(chunk[k + c]));
                        std::memcpy(record + 1 + 4 * c, &local, 4);
                    }
                    w.Put(record, sizeof record);
                }
                if (!w.Flush()) {
                    std::fclose(f);
                    return false;
                }
            }
            std::fclose(f);
            std::filesystem::remove(Scratch(i, s));
        }
        report_.vertices[shard] = vertices;
        const std::string count = Count(vertices);
        return w.Flush(true) && out.WriteAt(vertexCountAt, count.data(), count.size());
    }

    const SplitOptions& options_;
    SplitReport& report_;
    std::string& why_;  //!< why the split was refused
    std::string work_;
    std::vector<std::unique_ptr<MappedInput>> inputs_;
};

}  // namespace

std::string ShardFileName(const std::string& dir, std::int32_t shard)
{
    char name[32];
    std::snprintf(name, sizeof name, "/shard_%03d.ply", static_cast<int>(shard));
    return dir + name;
}

namespace {

// Makes `dir` and its missing parents. `made` gets the folders this call
// created, outermost first, so that a refused run can take them away again.
bool MakeFolders(const std::string& dir, std::vector<std::filesystem::path>& made, std::error_code& ec)
{
    std::filesystem::path at;
    for (const std::filesystem::path& part : std::filesystem::path(dir)) {
        at /= part;
        if (std::filesystem::create_directory(at, ec)) made.push_back(at);
        if (ec) return false;
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

// Removes the folders a refused run made, innermost first; one that holds
// anything (a file some other program put there) stays.
void RemoveFolders(const std::vector<std::filesystem::path>& made)
{
    std::error_code ec;
    for (auto it = made.rbegin(); it != made.rend(); ++it) std::filesystem::remove(*it, ec);
}

}  // namespace

bool SplitPly(const std::vector<std::string>& inputs, const std::string& dir, const SplitOptions& options,
              SplitReport& report, std::string& why)
{
    report = SplitReport{};
    why.clear();
    if (inputs.empty()) return Refuse(why, "no input");
    if (options.shards < 1 || options.shards > MaxShards) return Refuse(why, "the shard count must be 1..4096");
    std::error_code ec;
    std::vector<std::filesystem::path> made;
    if (!MakeFolders(dir, made, ec)) {
        RemoveFolders(made);
        return Refuse(why, dir + ": cannot be made (" + ec.message() + ")");
    }
    RemoveLeftovers(dir + "/", ".plysplit-");  // the scratch folders of killed runs
    std::string work;
    if (!MakeUniqueDirectory(dir + "/.plysplit-", work, why)) {  // created here, never taken over
        RemoveFolders(made);
        return false;
    }
    bool ok;
    {
        Splitter splitter(options, report, why, work);
        ok = splitter.Run(inputs, dir);
    }  // unmapped before the scratch goes
    std::filesystem::remove_all(work, ec);
    if (!ok) RemoveFolders(made);
    return ok;
}
