#include "splitter/split_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "formats/output/safe_output.h"
#include "formats/ply/ply_converter.h"
#include "formats/ply/ply_input.h"
#include "splitter/vertex_pages.h"

namespace {

// Triangles (three vertex numbers each) buffered per shard before a write.
constexpr std::size_t ScratchTriangles = 64 * 1024 / 12;
// Output data go to the file in pieces of about this size.
constexpr std::size_t FlushBytes = 1 << 20;
// Why a vertex's position cannot be used: the plan checked every value, so
// the file changed since.
constexpr const char* Unread = "the vertex data cannot be read, or hold a value that is not finite (changed since the plan?)";
// Room for an element count, patched when the shard is complete.
constexpr std::size_t CountWidth = 10;
// The vertex pages of one input at a time.
constexpr std::size_t PageBudget = 64 << 20;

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

// An input opened for reading, with its vertex pages; refused when it is
// no longer the file the plan read.
struct OpenInput {
    int fd = -1;
    VertexPages pages;

    ~OpenInput()
    {
        if (fd >= 0) ::close(fd);
    }
    bool Open(const SplitInput& in, const std::vector<PlyHeaderProperty>& properties, std::string& why)
    {
        // Non-blocking, so that a FIFO put in the input's place returns at
        // once; the type is checked on the open file.
        fd = ::open(in.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) return why = "cannot be opened", false;
        if (!S_ISREG(st.st_mode)) return why = "is not a regular file", false;
        if (st.st_size != in.size) return why = "its size is not the one the split was planned for", false;
        if (!InputMatchesPlan(in, properties, why)) return false;
        pages.Open(fd, in.vertexStart, in.vertexCount, in.record, PageBudget);
        return true;
    }
    // False when the file cannot be read there, or (a file changed since
    // the plan checked every value) a coordinate is not finite.
    bool Position(const SplitInput& in, std::uint32_t v, double p[3])
    {
        const unsigned char* r = pages.Record(v);
        if (!r) return false;
        for (int k = 0; k < 3; ++k) {
            float f;
            std::memcpy(&f, r + in.xyz[k], 4);
            if (!std::isfinite(f)) return false;
            p[k] = f;
        }
        return true;
    }
};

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

// The vertices first .. first + span - 1 of one input that a shard uses: a
// bit each, and a count of the bits before every 512-bit block, so that a
// vertex's number in the shard is the count of marked vertices before it.
struct UsedVertices {
    std::int64_t first = 0;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> before;  //!< marks before each block of 8 words

    bool Mark(const std::string& scratch, std::int64_t from, std::int64_t span)
    {
        first = from;
        bits.assign(static_cast<std::size_t>((span + 63) / 64), 0);
        std::FILE* f = std::fopen(scratch.c_str(), "rb");
        if (!f) return false;
        std::vector<std::uint32_t> chunk(3 * ScratchTriangles);
        std::size_t n;
        while ((n = std::fread(chunk.data(), 4, chunk.size(), f)) > 0)
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint64_t v = chunk[k] - static_cast<std::uint64_t>(first);
                bits[v >> 6] |= std::uint64_t{1} << (v & 63);
            }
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
    std::uint32_t Rank(std::uint32_t vertex) const
    {
        const std::uint64_t v = vertex - static_cast<std::uint64_t>(first);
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

class PartWriter {
public:
    PartWriter(const SplitPlan& plan, const std::string& work, PartFigures& figures)
        : plan_(plan), work_(work), figures_(figures), span_(plan.inputs.size())
    {
        for (std::size_t k = 0; k < plan.vertexProperties.size(); ++k)
            if (plan.vertexProperties[k].type == PlyType::Float) floats_.push_back(k);
    }

    bool Run(const std::vector<SplitSegment>& segments, const std::string& dir, std::string& why)
    {
        const std::int32_t shards = plan_.grid.Shards();
        figures_.triangles.assign(static_cast<std::size_t>(shards), 0);
        figures_.vertices.assign(static_cast<std::size_t>(shards), 0);
        for (const SplitSegment& segment : segments) {
            const SplitInput& in = plan_.inputs[static_cast<std::size_t>(segment.input)];
            if (!Distribute(segment, why)) return why = in.name + ": " + why, false;
            inputs_.push_back(segment.input);
        }
        OutputFileSet outputs;
        for (std::int32_t s = 0; s < shards; ++s) {
            OutputFile* out = outputs.Add(ShardFileName(dir, s));
            if (!out) return why = ShardFileName(dir, s) + ": cannot be created", false;
            why = "cannot be written (disk full?)";
            if (!WriteShard(s, *out, why)) return why = ShardFileName(dir, s) + ": " + why, false;
        }
        // All or nothing: renamed only when every shard is complete.
        return outputs.Commit(why);
    }

private:
    // Input i opened, with its vertex pages. One input is kept open at a
    // time, so that a part of one large input reuses its pages from shard to
    // shard, and one of many inputs holds one input's pages; null, with
    // `why`, when it cannot be opened.
    OpenInput* Input(std::int32_t i, std::string& why)
    {
        if (!open_ || openIndex_ != i) {
            open_.reset();
            auto opened = std::make_unique<OpenInput>();
            if (!opened->Open(plan_.inputs[static_cast<std::size_t>(i)], plan_.vertexProperties, why)) return nullptr;
            open_ = std::move(opened);
            openIndex_ = i;
        }
        return open_.get();
    }

    std::string Scratch(std::int32_t input, std::int32_t shard) const
    {
        return work_ + "/in" + std::to_string(input) + "_s" + std::to_string(shard) + ".tri";
    }

    // Sends every triangle of the segment's faces to its shard's scratch
    // file, and notes the span of vertices they name.
    bool Distribute(const SplitSegment& segment, std::string& why)
    {
        const SplitInput& in = plan_.inputs[static_cast<std::size_t>(segment.input)];
        OpenInput* opened = Input(segment.input, why);
        if (!opened) return false;
        OpenInput& file = *opened;
        PlyInput faces;
        if (!faces.Open(in.path.c_str()) || !faces.Seek(segment.start)) return why = "cannot be read", false;
        std::vector<std::string> paths;
        for (std::int32_t s = 0; s < plan_.grid.Shards(); ++s) paths.push_back(Scratch(segment.input, s));
        ScratchWriter scratch;
        if (!scratch.Open(paths)) return why = work_ + ": scratch files cannot be created", false;
        std::int64_t lo = in.vertexCount, hi = -1;
        for (std::int64_t f = segment.firstFace; f < segment.firstFace + segment.faces; ++f) {
            if (!faces.Fill(1) || !faces.Fill(1 + 4u * faces.Data()[0])) return why = "the face data end early", false;
            const std::uint32_t n = faces.Data()[0];
            std::uint32_t index[255];
            std::memcpy(index, faces.Data() + 1, 4 * n);
            faces.Advance(1 + 4 * n);
            // The plan refused such an index, naming the face; this guards
            // the marks below against a file changed since.
            for (std::uint32_t k = 0; k < n; ++k) {
                if (index[k] >= static_cast<std::uint64_t>(in.vertexCount))
                    return why = IndexOutsideMessage("face", f, static_cast<std::int32_t>(index[k]), in.vertexCount), false;
                lo = std::min<std::int64_t>(lo, index[k]);
                hi = std::max<std::int64_t>(hi, index[k]);
            }
            if (n < 3) {
                ++figures_.shortFaces;
                continue;
            }
            double p0[3], p1[3], p2[3];
            if (!file.Position(in, index[0], p0)) return why = Unread, false;
            for (std::uint32_t k = 1; k + 1 < n; ++k) {
                if (!file.Position(in, index[k], p1) || !file.Position(in, index[k + 1], p2)) return why = Unread, false;
                const std::uint32_t t[3] = {index[0], index[k], index[k + 1]};
                double centroid[3];
                for (int c = 0; c < 3; ++c) centroid[c] = p0[c] / 3 + p1[c] / 3 + p2[c] / 3;
                const std::int32_t shard = plan_.grid.ShardOf(centroid);
                ++figures_.inputTriangles;
                ++figures_.triangles[static_cast<std::size_t>(shard)];
                if (!scratch.Add(shard, t)) return why = work_ + ": scratch files cannot be written (disk full?)", false;
            }
        }
        if (!scratch.Close()) return why = work_ + ": scratch files cannot be written (disk full?)", false;
        span_[static_cast<std::size_t>(segment.input)] = {lo, hi};
        return true;
    }

    // False on a failed write, or with `why` set when the shard is too large
    // for one octree.
    bool WriteShard(std::int32_t s, OutputFile& out, std::string& why)
    {
        const std::size_t shard = static_cast<std::size_t>(s);
        const std::string tooLarge = "more than 2147483647 triangles or vertices for one octree; use more shards";
        if (figures_.triangles[shard] > INT32_MAX) return why = tooLarge, false;
        ShardWriter w(out);
        std::size_t countAt = 0;
        const std::string head = ShardHeader(s, figures_.triangles[shard], plan_.vertexProperties, countAt);
        const std::int64_t vertexCountAt = w.Position() + static_cast<std::int64_t>(countAt);
        w.Put(head.data(), head.size());

        // Vertices of every input, in ascending number; then the faces,
        // renumbered. An input's marks are made again for its faces, so
        // only one input's bits are held at a time.
        std::vector<std::int64_t> base;
        std::int64_t vertices = 0;
        UsedVertices used;
        std::vector<unsigned char> record;
        for (const std::int32_t i : inputs_) {
            const SplitInput& in = plan_.inputs[static_cast<std::size_t>(i)];
            const auto [lo, hi] = span_[static_cast<std::size_t>(i)];
            base.push_back(vertices);
            if (hi < lo) continue;
            OpenInput* file = Input(i, why);
            if (!file) return why = in.name + ": " + why, false;
            if (!used.Mark(Scratch(i, s), lo, hi - lo + 1)) return false;
            for (std::size_t word = 0; word < used.bits.size(); ++word)
                for (std::uint64_t b = used.bits[word]; b; b &= b - 1) {
                    const std::int64_t v = lo + static_cast<std::int64_t>(64 * word) + std::countr_zero(b);
                    const unsigned char* r = file->pages.Record(v);
                    if (!r) return why = in.name + ": the vertex data cannot be read", false;
                    // The plan found every float finite; a file changed since
                    // may not hold them so.
                    for (const std::size_t k : floats_) {
                        float f;
                        std::memcpy(&f, r + in.fields[k].offset, 4);
                        if (!std::isfinite(f))
                            return why = in.name + ": element vertex, instance " + std::to_string(v) + ", property " +
                                         plan_.vertexProperties[k].name + ": a value that is not finite (changed since the plan?)",
                                   false;
                    }
                    for (const SplitField& f : in.fields) w.Put(r + f.offset, f.size);
                    ++vertices;
                    if (!w.Flush()) return false;
                }
        }
        if (vertices > INT32_MAX) return why = tooLarge, false;
        for (std::size_t k = 0; k < inputs_.size(); ++k) {
            const std::int32_t i = inputs_[k];
            const auto [lo, hi] = span_[static_cast<std::size_t>(i)];
            if (hi < lo) continue;
            if (!used.Mark(Scratch(i, s), lo, hi - lo + 1)) return false;
            std::FILE* f = std::fopen(Scratch(i, s).c_str(), "rb");
            if (!f) return false;
            std::vector<std::uint32_t> chunk(3 * ScratchTriangles);
            std::size_t n;
            while ((n = std::fread(chunk.data(), 4, chunk.size(), f)) > 0) {
                for (std::size_t t = 0; t + 2 < n; t += 3) {
                    unsigned char face[13] = {3};
                    for (int c = 0; c < 3; ++c) {
                        const std::int32_t local = static_cast<std::int32_t>(base[k] + used.Rank(chunk[t + c]));
                        std::memcpy(face + 1 + 4 * c, &local, 4);
                    }
                    w.Put(face, sizeof face);
                }
                if (!w.Flush()) {
                    std::fclose(f);
                    return false;
                }
            }
            std::fclose(f);
            std::filesystem::remove(Scratch(i, s));
        }
        figures_.vertices[shard] = vertices;
        const std::string count = Count(vertices);
        return w.Flush(true) && out.WriteAt(vertexCountAt, count.data(), count.size());
    }

    const SplitPlan& plan_;
    const std::string& work_;
    PartFigures& figures_;
    std::vector<std::pair<std::int64_t, std::int64_t>> span_;  //!< per input: the vertices the part names
    std::vector<std::int32_t> inputs_;                          //!< the inputs the part reads, in order
    std::vector<std::size_t> floats_;                           //!< the vertex properties that are floats
    std::unique_ptr<OpenInput> open_;                           //!< the input read last
    std::int32_t openIndex_ = -1;
};

}  // namespace

std::string ShardFileName(const std::string& dir, std::int32_t shard)
{
    char name[32];
    std::snprintf(name, sizeof name, "/shard_%03d.ply", static_cast<int>(shard));
    return dir + name;
}

std::string ShardHeaderStart(std::int32_t s)
{
    std::size_t vertexCountAt = 0;
    return ShardHeader(s, 0, {}, vertexCountAt).substr(0, vertexCountAt);
}

bool WritePart(const SplitPlan& plan, std::int32_t part, const std::string& dir, const std::string& work,
               PartFigures& figures, std::string& why)
{
    figures = PartFigures{};
    if (part < 0 || static_cast<std::size_t>(part) >= plan.parts.size())
        return why = "part " + std::to_string(part) + " is not one of the plan's " + std::to_string(plan.parts.size()),
               false;
    PartWriter writer(plan, work, figures);
    return writer.Run(plan.parts[static_cast<std::size_t>(part)], dir, why);
}
