// PlyFile: a reader of PLY polygon files (ascii and both binary byte orders).
// Open parses the header; the caller requests the properties it wants and
// where each lands in a record of its own, then reads the instances of each
// element in file order. Nothing here prints: failures are results, the kind
// of fault as a PlyError.
//
// Safe for untrusted input: no input makes it crash, loop without reading,
// write outside the requested fields, or allocate more than the file could
// hold. Reading is done in large blocks with POSIX read().
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ply/ply_input.h"
#include "formats/ply/ply_types.h"

// What Open and RequestProperty found wrong; PlyErrorNone for nothing.
enum PlyError : std::int32_t {
    PlyErrorNone = 0,
    PlyErrorCannotOpen = 1,        //!< the file cannot be opened, or no path was given
    PlyErrorNotPly = 2,            //!< the first line does not begin with "ply"
    PlyErrorHeaderEnds = 3,        //!< the file ends in the header, an empty line, a short format line
    PlyErrorBadFormat = 4,         //!< the second line is not "format", or names no known format
    PlyErrorBadLine = 5,           //!< an unknown keyword, an element/property line missing a token, a count beyond 32 bits
    PlyErrorPropertyFirst = 6,     //!< a property line before any element line
    PlyErrorBadType = 7,           //!< a type name outside the eight
    PlyErrorNoElement = 8,         //!< a request names no declared element
    PlyErrorNoProperty = 9,        //!< a request names no property of the element
    PlyErrorRequestRange = 10,     //!< a request's type outside 1..8, or a negative offset or capacity
    PlyErrorRequestMismatch = 11,  //!< a request's list flag or file types differ from the header
};

// Results of PlyFile::ReadInstance.
enum PlyReadResult : std::int32_t {
    PlyReadOk = 0,
    PlyReadEnd = -1,     //!< ascii: the file ended where a value or list count was due;
                         //!< also: no element selected or no file open
    PlyReadBroken = -2,  //!< truncated or corrupt: binary data ended inside the instance,
                         //!< text that is not a number, or a list longer than the data left
};

struct PlyProperty {
    std::string name;
    PlyType fileType = PlyType::None;       //!< of the value in the file; of the items for a list
    bool isList = false;
    PlyType countFileType = PlyType::None;  //!< of a list's item count in the file; None otherwise

    // The caller's request.
    bool requested = false;
    PlyType memoryType = PlyType::None;       //!< of the value (or each item) in the record
    std::int32_t offset = 0;                  //!< of the value, the first item, or the array's address
    bool allocateItems = false;               //!< list items go to a new array the caller owns
    PlyType countMemoryType = PlyType::None;  //!< of the list count in the record
    std::int32_t countOffset = 0;             //!< of the list count in the record
    std::int32_t capacity = 0;                //!< lists stored in the record: most items kept
};

struct PlyElement {
    std::string name;
    std::int32_t instances = 0;  //!< as the header gives it; a negative count is kept as 0
    std::vector<PlyProperty> properties;

    // The first property of exactly that name, or null.
    PlyProperty* FindProperty(std::string_view propertyName);
    const PlyProperty* FindProperty(std::string_view propertyName) const;
    // Appends a property that is not requested.
    void AddProperty(std::string_view propertyName, PlyType fileType, bool isList, PlyType countFileType);

    // Records where a property is to be stored; PlyErrorNone, or
    // PlyErrorNoProperty, PlyErrorRequestRange (a type outside 1..8, count
    // types too for a list, or a negative offset or capacity),
    // PlyErrorRequestMismatch (the list flag or a file type differs from the
    // header). A refused request leaves the previous one.
    //
    // fileType (and countFileType) must be what the header declares; memory
    // types are free. A list is stored either in the record, its items from
    // `offset` on, at most `capacity` of them (the rest are read and dropped,
    // and the count stored is then `capacity`), or with `allocateItems` in a
    // new zero-filled array made with std::calloc whose address is stored at
    // `offset`; the caller releases it with std::free. A list whose count is
    // below 1, or of a real type (reals never become integers), has no items.
    PlyError RequestProperty(std::string_view propertyName, PlyType fileType, PlyType memoryType, std::int32_t offset,
                             bool isList = false, bool allocateItems = false, PlyType countFileType = PlyType::None,
                             PlyType countMemoryType = PlyType::None, std::int32_t countOffset = 0,
                             std::int32_t capacity = 0);
};

class PlyFile {
public:
    PlyFile() = default;
    PlyFile(const PlyFile&) = delete;
    PlyFile& operator=(const PlyFile&) = delete;
    ~PlyFile() = default;

    // Opens the file and parses its header: PlyErrorNone, or one of
    // PlyErrorCannotOpen .. PlyErrorBadType. On success the data begin right
    // after the "end_header" line. On failure the file is closed; what was
    // parsed before stays.
    PlyError Open(const char* path);

    std::int32_t ElementCount() const { return static_cast<std::int32_t>(elements_.size()); }
    // Null when the index is outside 0..ElementCount()-1.
    const char* ElementName(std::int32_t index) const;
    // 0 when the index is outside 0..ElementCount()-1.
    std::int32_t ElementInstances(std::int32_t index) const;
    // The first element of exactly that name, or null.
    PlyElement* FindElement(std::string_view name);
    const PlyElement* FindElement(std::string_view name) const;

    // PlyElement::RequestProperty on the named element; PlyErrorNoElement
    // when it is missing.
    PlyError RequestProperty(std::string_view elementName, std::string_view propertyName, PlyType fileType,
                             PlyType memoryType, std::int32_t offset, bool isList = false, bool allocateItems = false,
                             PlyType countFileType = PlyType::None, PlyType countMemoryType = PlyType::None,
                             std::int32_t countOffset = 0, std::int32_t capacity = 0);

    // Chooses the element whose instances ReadInstance reads; none when the
    // index is out of range. The read position does not move.
    void SelectElement(std::int32_t index);

    // Reads the next instance of the selected element: every property in
    // header order, requested ones converted into `record`, the others read
    // and dropped. Returns a PlyReadResult; on failure the rest of the
    // instance is left unread and the fields not yet stored are unchanged.
    // An item array is stored only once all its items have been read; an
    // array already stored is the caller's even when a later property of
    // the same instance fails.
    std::int32_t ReadInstance(void* record);

    // ReadInstance for the commonest face: when the selected binary element
    // is nothing but a uchar-counted int list stored as is in the record, and
    // the next instance is a whole triangle already in the buffer, stores it
    // exactly as ReadInstance would and returns true. Otherwise reads nothing
    // and returns false (ReadInstance then reads the instance).
    bool ReadTriangle(void* record)
    {
        if (selected_ < 0 || format_ == PlyFormat::Ascii) return false;
        if (!planReady_) BuildBinaryPlan();
        if (!triangleList_ || input_.Available() < 13 || input_.Data()[0] != 3) return false;
        unsigned char* r = static_cast<unsigned char*>(record);
        r[triangleList_->countOffset] = 3;
        std::memcpy(r + triangleList_->offset, input_.Data() + 1, 12);
        input_.Advance(13);
        return true;
    }

    // The most instances of the element that the data left could hold, each
    // at its smallest (binary: every list empty; ascii: one character and a
    // blank per value). INT64_MAX when the file size is unknown or the
    // element has no property.
    std::int64_t MaxInstancesLeft(std::int32_t index) const;

    PlyFormat Format() const { return format_; }
    float Version() const { return version_; }
    // The text of every comment and obj_info line, line end included.
    const std::vector<std::string>& Comments() const { return comments_; }
    const std::vector<PlyElement>& Elements() const { return elements_; }

private:
    // One scalar of a run of fixed-size binary values.
    struct BinaryValue {
        std::uint32_t source;  //!< offset in the run
        std::int32_t target;   //!< offset in the record
        std::int32_t bytes;    //!< for plain copies
        PlyType from, to;      //!< None `to` for a plain copy
    };
    // A run of scalar properties (values [first, last)), or one list.
    struct BinaryStep {
        std::uint32_t bytes = 0;
        std::uint32_t first = 0, last = 0;
        const PlyProperty* list = nullptr;
    };

    PlyError Fail(PlyError error);
    PlyError ParseHeader();
    void BuildBinaryPlan();
    std::int32_t ReadBinaryInstance(unsigned char* record);
    std::int32_t ReadBinaryList(const PlyProperty& p, unsigned char* record);
    std::int32_t ReadAsciiInstance(unsigned char* record);
    std::int32_t ReadAsciiList(const PlyProperty& p, unsigned char* record);
    std::int32_t ScanAsciiValue(PlyType type, unsigned char* value);

    std::vector<PlyElement> elements_;
    std::vector<std::string> comments_;
    PlyInput input_;
    float version_ = 0.0f;
    PlyFormat format_ = PlyFormat::None;
    std::int32_t selected_ = -1;
    bool reverseBytes_ = false;  //!< binary values are in the other byte order

    bool planReady_ = false;  //!< the binary plan matches the selection and the requests
    const PlyProperty* triangleList_ = nullptr;  //!< the only property, when ReadTriangle may read it
    std::vector<BinaryStep> steps_;
    std::vector<BinaryValue> values_;
    std::vector<unsigned char> scratch_;  //!< ascii list items on their way to an array
};
