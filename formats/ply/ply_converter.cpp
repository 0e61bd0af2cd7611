/*
 * Rewrites a PLY file following a ConversionPlan. A ValueReader yields each value of each
 * instance; each property's action copies the value, turns it into a float, clamps a colour, drops
 * it, or checks the vertex indices of strips and faces; a ValueWriter gathers the output, which is
 * flushed to an OutputFile in pieces of about 1 MiB. Faces with too many indices are split into
 * fans, so the count of an element that may grow is written into padded room in the header and
 * patched at the end. An automatic shift first reads the file in a separate pass and takes the
 * rounded centre of the box of its first vertices. ConvertPly then calls Shift, Run and Commit in
 * that order.
 */
#include "formats/ply/ply_converter.h"

#include <cfloat>
#include <cmath>

#include "formats/output/safe_output.h"
#include "formats/ply/value_reader.h"
#include "formats/ply/value_writer.h"

namespace {

// Data go to the file in pieces of about this size, between instances.
constexpr std::size_t FlushBytes = 1 << 20;
// The most indices of a face record the merger reads.
constexpr std::int64_t MaxFaceIndices = 255;
// Room for the count of an element that may grow, patched at the end.
constexpr std::size_t CountWidth = 10;

class Converter {
public:
    Converter(PlyInput& in, const PlyHeader& input, const ConversionPlan& plan, ConvertReport& report, std::string& why)
        : reader_(in, input.format), writer_(plan.output.format), input_(input), plan_(plan), report_(report), why_(why)
    {
        // The merger's faces and strips index its first vertex element.
        const std::int32_t vertex = input.FindElement("vertex");
        // Without a vertex element vertexCount_ stays 0, so any face or strip index is then
        // outside the range.
        if (vertex >= 0) vertexCount_ = input.elements[static_cast<std::size_t>(vertex)].count;
    }

    // Reads the elements up to the first `limit` vertices without writing
    // anything, and gives the box of their x, y, z. False on a read failure.
    bool PeekVertices(std::int64_t limit, double lo[3], double hi[3])
    {
        // Instance widens the box only while peekLimit_ is above zero. Shift is never called on
        // this object, so the box holds positions as they are in the file.
        peekLimit_ = limit;
        peekLo_ = lo;
        peekHi_ = hi;
        // Elements that come before the vertices are read through as well, because their data lie
        // ahead of the vertices.
        for (std::size_t i = 0; i < input_.elements.size() && peeked_ < limit; ++i) {
            element_ = &input_.elements[i];
            for (instance_ = 0; instance_ < element_->count && peeked_ < limit; ++instance_) {
                if (!Instance(plan_.elements[i])) return false;
                // The instance's output is dropped from the writer at once.
                writer_.Truncate(0);
            }
        }
        return true;
    }

    void Shift(const double offset[3])
    {
        for (int k = 0; k < 3; ++k) offset_[k] = offset[k];
    }

    bool Run(OutputFile& out)
    {
        out_ = &out;
        WriteHeader();
        for (std::size_t i = 0; i < input_.elements.size(); ++i) {
            const PlyHeaderElement& e = input_.elements[i];
            const ElementPlan& plan = plan_.elements[i];
            element_ = &e;
            // written_ counts records over all elements, so the difference is this element's
            // output count, which split faces can raise above e.count.
            const std::int64_t before = written_;
            for (instance_ = 0; instance_ < e.count; ++instance_) {
                if (!Instance(plan)) return false;
                // The buffer is flushed only between instances, so all fans of a split face go out
                // in the same piece.
                if (writer_.Size() >= FlushBytes && !Flush()) return false;
            }
            const std::int64_t count = plan.keep ? written_ - before : 0;
            report_.elements.push_back({e.name, e.count, count});
            if (plan.mayGrow) {
                // The patched count must fit the header's room of ten characters; 2147483647 has
                // ten digits.
                if (count > INT32_MAX) return Fail("more than 2147483647 faces once large faces are split");
                std::string text = std::to_string(count);
                // Padding with spaces fills exactly the room reserved in the header: 42 becomes
                // the two digits followed by eight spaces.
                text.resize(CountWidth, ' ');
                patches_.push_back({countOffsets_[i], text});
            }
        }
        // Bytes left after the last declared instance are reported, not read.
        report_.dataAfterEnd = reader_.DataLeft();
        if (!Flush()) return false;
        // Patches are written after the last flush, at their offsets into the header already
        // written.
        for (const Patch& p : patches_)
            if (!out.WriteAt(p.offset, p.text.data(), p.text.size())) return WriteFailed();
        return true;
    }

private:
    struct Patch {
        std::int64_t offset;
        std::string text;
    };

    void WriteHeader()
    {
        PlyHeader header;
        header.format = plan_.output.format;
        header.comments = plan_.output.comments;
        // Faces may be split; the count is written again at the end, in the
        // same room.
        std::vector<std::size_t> widths, kept, countAt;
        for (std::size_t i = 0; i < plan_.elements.size(); ++i) {
            const ElementPlan& plan = plan_.elements[i];
            if (!plan.keep) continue;
            header.elements.push_back(plan.output);
            // Only elements that may grow ask for room of CountWidth characters.
            widths.push_back(plan.mayGrow ? CountWidth : 0);
            kept.push_back(i);
        }
        const std::string text = PlyHeaderText(header, widths, &countAt);
        // countAt holds offsets for kept elements only; they are mapped back to input element
        // indices, the way Run looks them up.
        countOffsets_.assign(input_.elements.size(), 0);
        for (std::size_t k = 0; k < kept.size(); ++k) countOffsets_[kept[k]] = static_cast<std::int64_t>(countAt[k]);
        writer_.Append(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }

    bool Flush()
    {
        if (!out_->Write(writer_.Data(), writer_.Size())) return WriteFailed();
        writer_.Truncate(0);
        return true;
    }

    bool WriteFailed()
    {
        // The message names the temporary file that out writes into.
        why_ = "cannot write " + out_->TemporaryName();
        return false;
    }

    bool Fail(const std::string& what)
    {
        why_ = "element " + element_->name + " (header line " + std::to_string(element_->line) +
                         "): " + what;
        return false;
    }

    bool Fail(const PlyHeaderProperty& p, const std::string& what)
    {
        why_ = "element " + element_->name + ", instance " + std::to_string(instance_) +
                         ", property " + p.name + ": " + what;
        return false;
    }

    bool Check(ValueRead r, const PlyHeaderProperty& p, PlyType type)
    {
        // Ok returns at once. Refuse is kept out of line, so its message building stays off the
        // common path.
        return r == ValueRead::Ok || Refuse(r, p, type);
    }

    [[gnu::noinline]] bool Refuse(ValueRead r, const PlyHeaderProperty& p, PlyType type)
    {
        switch (r) {
        case ValueRead::Ok:
        case ValueRead::TooLarge: break;
        case ValueRead::End:
            return Fail(p, "the data end early (the header declares " + std::to_string(element_->count) +
                               " instances)");
        case ValueRead::NotNumber: return Fail(p, std::string("text that is not a number of type ") + ClassicTypeName(type));
        case ValueRead::OutOfRange: return Fail(p, std::string("a value outside the range of ") + ClassicTypeName(type));
        }
        return false;
    }

    bool ReadValue(const PlyHeaderProperty& p, PlyType type, PlyValue* v)
    {
        return Check(reader_.Read(type, v), p, type);
    }

    static double AsReal(PlyType type, const PlyValue& v)
    {
        return IsPlyRealType(type) ? v.real : static_cast<double>(v.integer);
    }

    // A list's count, checked against what the data left could hold.
    bool ReadCount(const PlyHeaderProperty& p, const PropertyPlan& plan, std::int64_t* n)
    {
        PlyValue v;
        if (!ReadValue(p, plan.countType, &v)) return false;
        // The count is read in its declared type. A negative count, possible with signed count
        // types, is refused before CouldHold would see it as a huge unsigned number; a count the
        // data left cannot back is refused before any item is read.
        if (v.integer < 0) return Fail(p, "a list of " + std::to_string(v.integer) + " items");
        if (!reader_.CouldHold(plan.type, static_cast<std::uint64_t>(v.integer)))
            return Fail(p, "a list of " + std::to_string(v.integer) + " items, more than the data left hold");
        *n = v.integer;
        return true;
    }

    // Vertex indices as the merger reads them: 32-bit ints.
    bool ReadIndices(const PlyHeaderProperty& p, const PropertyPlan& plan, std::int64_t n)
    {
        std::int64_t bad = 0;
        // bad receives the offending index when the reader returns TooLarge.
        const ValueRead r = reader_.ReadIndices(plan.type, static_cast<std::size_t>(n), &indices_, &bad);
        if (r == ValueRead::TooLarge) return Fail(p, "index " + std::to_string(bad) + " is above 2147483647");
        return Check(r, p, plan.type);
    }

    // Every index of a face names a vertex; the merger would abandon the
    // whole file at the first that does not.
    bool FaceIndicesInRange()
    {
        // With 4 vertices, index 4 or -1 fails, and the message names the range 0..3.
        for (const std::int32_t v : indices_)
            if (v < 0 || v >= vertexCount_) return FailIndex(IndexOutsideMessage(element_->name, instance_, v, vertexCount_));
        return true;
    }

    // A strip as the merger walks it: from the third place of a strip, and
    // the third after each restart, a -1 restarts it; every other place is a
    // vertex, and so must name one.
    bool StripIndicesInRange()
    {
        std::size_t sinceStart = 0;
        for (std::size_t k = 0; k < indices_.size(); ++k) {
            const std::int32_t v = indices_[k];
            // In 0 1 -1 2 3, the -1 at place 2 follows two vertices and restarts the strip. A -1
            // at place 0 or 1, or at either of the two places after a restart, is refused.
            if (v == -1 && sinceStart >= 2) {
                sinceStart = 0;
                continue;
            }
            if (v == -1)
                return FailIndex("element " + element_->name + ", instance " + std::to_string(instance_) + ": index -1 at place " +
                                 std::to_string(k) + " restarts a strip before its first triangle");
            if (v < 0 || v >= vertexCount_) return FailIndex(IndexOutsideMessage(element_->name, instance_, v, vertexCount_));
            ++sinceStart;
        }
        return true;
    }

    [[gnu::noinline]] bool FailIndex(const std::string& what)
    {
        why_ = what;
        return false;
    }

    void WriteFace(const std::int32_t* first, const std::int32_t* rest, std::size_t n)
    {
        // The count includes the first index, which is written apart so that every fan starts at
        // the face's first vertex.
        writer_.Integer(PlyType::UChar, static_cast<std::int64_t>(n + 1));
        writer_.Integer(PlyType::Int, *first);
        writer_.Ints(rest, n);
    }

    bool Instance(const ElementPlan& plan)
    {
        // start marks where this instance's output begins, so a dropped or split instance can be
        // cut back to it.
        const std::size_t start = writer_.Size();
        // SIZE_MAX means no face of this instance is split; otherwise it marks where the face's
        // list would have gone.
        std::size_t splitAt = SIZE_MAX;
        for (std::size_t j = 0; j < plan.properties.size(); ++j) {
            const PropertyPlan& pp = plan.properties[j];
            const PlyHeaderProperty& p = element_->properties[j];
            PlyValue v;
            std::int64_t n = 0;
            switch (pp.action) {
            case ValueAction::Copy:
                if (!ReadValue(p, pp.type, &v)) return false;
                if (IsPlyRealType(pp.type))
                    writer_.Real(pp.type, v.real);
                else
                    writer_.Integer(pp.type, v.integer);
                break;
            case ValueAction::ToFloat: {
                if (!ReadValue(p, pp.type, &v)) return false;
                double d = AsReal(pp.type, v);
                if (!std::isfinite(d)) return Fail(p, "a value that is not finite");
                if (pp.axis >= 0) {
                    // Only x, y and z (axis 0..2) are shifted, and the shifted value is what
                    // PeekVertices' box collects.
                    d -= offset_[pp.axis];
                    position_[pp.axis] = d;
                    hasPosition_ = true;
                }
                float f = static_cast<float>(d);
                // A finite double beyond the float range becomes infinite; it is kept as the
                // largest float of its sign and counted. An inexact value such as 0.1 is counted
                // as lost precision instead.
                if (std::isinf(f)) {
                    ++report_.overflowed;
                    f = std::copysign(FLT_MAX, f);
                } else if (static_cast<double>(f) != d) {
                    ++report_.lostPrecision;
                }
                writer_.Real(PlyType::Float, f);
                break;
            }
            case ValueAction::RealColour: {
                if (!ReadValue(p, pp.type, &v)) return false;
                // fmax(NaN, 0.0) gives 0.0, so without this check a NaN colour would pass the
                // clamp as 0.
                if (std::isnan(v.real)) return Fail(p, "a colour that is not a number");
                if (v.real < 0.0 || v.real > 1.0) ++report_.colourClamped;
                const double c = std::fmin(std::fmax(v.real, 0.0), 1.0);
                // For example, 0.5 gives 127.5, which lround rounds away from zero to 128.
                writer_.Integer(PlyType::UChar, static_cast<std::int64_t>(std::lround(c * 255.0)));
                break;
            }
            case ValueAction::IntColour:
                if (!ReadValue(p, pp.type, &v)) return false;
                if (v.integer < 0 || v.integer > 255) ++report_.colourClamped;
                // For example, 300 is written as 255 and -4 as 0, and both are counted.
                writer_.Integer(PlyType::UChar, v.integer < 0 ? 0 : v.integer > 255 ? 255 : v.integer);
                break;
            case ValueAction::Drop:
                // A dropped scalar is still read, so its text or bytes are checked and consumed.
                if (!p.isList) {
                    if (!ReadValue(p, pp.type, &v)) return false;
                    break;
                }
                if (!ReadCount(p, pp, &n) || !Check(reader_.Skip(pp.type, static_cast<std::uint64_t>(n)), p, pp.type))
                    return false;
                break;
            case ValueAction::CopyList:
                if (!ReadCount(p, pp, &n)) return false;
                // The count is written in the count's own type, then each item is read and written
                // in turn.
                writer_.Integer(pp.countType, n);
                for (std::int64_t k = 0; k < n; ++k) {
                    if (!ReadValue(p, pp.type, &v)) return false;
                    if (IsPlyRealType(pp.type))
                        writer_.Real(pp.type, v.real);
                    else
                        writer_.Integer(pp.type, v.integer);
                }
                break;
            case ValueAction::StripList:
                if (!ReadCount(p, pp, &n)) return false;
                // Strips take an Int count in the output, hence this bound.
                if (n > INT32_MAX) return Fail(p, "a strip of more than 2147483647 indices");
                if (!ReadIndices(p, pp, n) || !StripIndicesInRange()) return false;
                writer_.Integer(PlyType::Int, n);
                writer_.Ints(indices_.data(), indices_.size());
                break;
            case ValueAction::FaceList:
                if (!ReadCount(p, pp, &n) || !ReadIndices(p, pp, n) || !FaceIndicesInRange()) return false;
                // Up to 255 indices fit a uchar count directly. A larger face writes nothing here
                // and is split after all of its properties are read.
                if (n <= MaxFaceIndices) {
                    writer_.Integer(PlyType::UChar, n);
                    writer_.Ints(indices_.data(), indices_.size());
                } else {
                    splitAt = writer_.Size();
                }
                break;
            }
        }
        // Every instance that produced a position counts toward the peek limit, whatever element
        // it belongs to.
        if (hasPosition_ && peekLimit_ > 0) {
            for (int k = 0; k < 3; ++k) {
                // The first peeked instance sets the box, and later ones widen it.
                if (peeked_ == 0 || position_[k] < peekLo_[k]) peekLo_[k] = position_[k];
                if (peeked_ == 0 || position_[k] > peekHi_[k]) peekHi_[k] = position_[k];
            }
            ++peeked_;
        }
        hasPosition_ = false;
        // A dropped element is still read through, and its output is cut away.
        if (!plan.keep) {
            writer_.Truncate(start);
            return true;
        }
        if (splitAt == SIZE_MAX) {
            writer_.EndRecord();
            ++written_;
            return true;
        }
        // A face too large for a uchar count becomes fans around its first
        // index: each goes on from the last index of the one before, so they
        // make exactly the triangles (v0, v[l+1], v[l+2]) of the whole face.
        // The face's other properties are repeated in every fan.
        before_.assign(writer_.Data() + start, writer_.Data() + splitAt);
        after_.assign(writer_.Data() + splitAt, writer_.Data() + writer_.Size());
        writer_.Truncate(start);
        const std::size_t last = indices_.size() - 1;
        // With 300 indices, last is 299: the fans cover places 1..254 and 254..299, so their
        // records hold 255 and 47 indices and make 253 and 45 triangles, the 298 of the face.
        for (std::size_t s = 1; s < last;) {
            const std::size_t e = std::min<std::size_t>(s + MaxFaceIndices - 2, last);
            writer_.Append(before_.data(), before_.size());
            WriteFace(&indices_[0], &indices_[s], e - s + 1);
            writer_.Append(after_.data(), after_.size());
            writer_.EndRecord();
            ++written_;
            s = e;
        }
        // facesSplit counts faces; written_ already counted each fan.
        ++report_.facesSplit;
        return true;
    }

    ValueReader reader_;
    ValueWriter writer_;
    const PlyHeader& input_;
    const ConversionPlan& plan_;
    ConvertReport& report_;
    std::string& why_;  //!< why the conversion was refused
    OutputFile* out_ = nullptr;

    const PlyHeaderElement* element_ = nullptr;
    // Index of the instance being read, used in messages.
    std::int64_t instance_ = 0;
    std::int64_t vertexCount_ = 0;  //!< of the first vertex element, from the header
    std::int64_t written_ = 0;  //!< instances written so far, all elements
    // Header offset of each input element's count; 0 for elements not kept.
    std::vector<std::int64_t> countOffsets_;
    std::vector<Patch> patches_;
    // Indices of the current strip or face, refilled by each ReadIndices.
    std::vector<std::int32_t> indices_;
    std::vector<unsigned char> before_, after_;
    double offset_[3] = {0, 0, 0};    //!< subtracted from x, y, z
    double position_[3] = {0, 0, 0};  //!< the instance's x, y, z after the shift
    bool hasPosition_ = false;
    // peekLimit_ stays 0 during Run, so no box is gathered there.
    std::int64_t peekLimit_ = 0, peeked_ = 0;
    double* peekLo_ = nullptr;
    double* peekHi_ = nullptr;
};

}  // namespace

bool FirstVerticesBox(const std::string& input, const ConvertOptions& options, double lo[3], double hi[3], std::string& why)
{
    PlyInput in;
    if (!in.Open(input.c_str())) {
        why = "cannot open " + input;
        return false;
    }
    PlyHeader header;
    ConversionPlan plan;
    if (!ReadDialectHeader(in, header, why) || !PlanConversion(header, options, plan, why)) return false;
    ConvertReport scratch;
    Converter peek(in, header, plan, scratch, why);
    // The box starts at 0 and stays so when no vertex is read.
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = 0;
    return peek.PeekVertices(ShiftSampleVertices, lo, hi);
}

void AutoShift(const double lo[3], const double hi[3], double offset[3])
{
    // Each offset is the box's centre rounded to a whole number: a box from 1000.2 to 1003.0 gives
    // 1002.
    for (int k = 0; k < 3; ++k) offset[k] = std::round((lo[k] + hi[k]) / 2);
}

namespace {

// The automatic shift of a file.
bool AutoOffset(const std::string& input, const ConvertOptions& options, double offset[3], std::string& why)
{
    double lo[3], hi[3];
    if (!FirstVerticesBox(input, options, lo, hi, why)) return false;
    AutoShift(lo, hi, offset);
    return true;
}

}  // namespace

std::string IndexOutsideMessage(const std::string& element, std::int64_t instance, std::int64_t index,
                                std::int64_t vertexCount)
{
    const std::string where = "element " + element + ", instance " + std::to_string(instance) + ": vertex index " +
                              std::to_string(index);
    // With no vertex there is no range to name.
    if (vertexCount <= 0) return where + ", but the mesh has no vertex";
    return where + " outside 0.." + std::to_string(vertexCount - 1);
}

bool ConvertPly(const std::string& input, const std::string& output, const ConvertOptions& options, ConvertReport& report,
                std::string& why)
{
    report = ConvertReport{};
    why.clear();
    // A given offset is used as is; an automatic one replaces it with the result of a first pass
    // over the file.
    if (options.shift) {
        for (int k = 0; k < 3; ++k) report.offset[k] = options.offset[k];
        if (options.shiftAuto && !AutoOffset(input, options, report.offset, why)) return false;
    }
    PlyInput in;
    if (!in.Open(input.c_str())) {
        why = "cannot open " + input;
        return false;
    }
    PlyHeader header;
    ConversionPlan plan;
    if (!ReadDialectHeader(in, header, why)) return false;
    report.inputFormat = header.format;
    if (!PlanConversion(header, options, plan, why)) return false;
    report.outputFormat = plan.output.format;
    report.changes = plan.changes;

    // The output is created only once the header and the plan are accepted, so a refused input
    // creates nothing.
    OutputFile out;
    if (!out.Create(output)) {
        why = "cannot create " + output;
        return false;
    }
    Converter converter(in, header, plan, report, why);
    // The shift must be set before Run, which subtracts it from each position it writes.
    converter.Shift(report.offset);
    if (!converter.Run(out)) return false;  // the temporary goes with `out`
    if (!out.Commit()) {
        why = "cannot write " + output;
        return false;
    }
    return true;
}
