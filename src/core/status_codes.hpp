// Engine status codes: the 16-bit result of every engine operation (0 is success).
// Texts live in platform/status_texts.
#pragma once

#include <cstdint>

namespace ostrel {

using StatusCode = std::uint32_t;  // only the low 16 bits are meaningful

inline constexpr bool isSuccess(StatusCode s) { return (s & 0xFFFFu) == 0; }
inline constexpr bool isFailure(StatusCode s) { return (s & 0xFFFFu) != 0; }

namespace status {
inline constexpr StatusCode kOk = 0x0000;
inline constexpr StatusCode kRowsNotReady = 0x2103;      // (no text) a level's codecs failed,
                                                         // or a first row begun nested
inline constexpr StatusCode kBof = 0x2201;               // At beginning of table.
inline constexpr StatusCode kEof = 0x2202;               // At end of table.
inline constexpr StatusCode kKeyDeleted = 0x2204;        // Record/Key deleted.
inline constexpr StatusCode kNoCurrentRecord = 0x2205;   // No current record.
inline constexpr StatusCode kRecordNotFound = 0x2206;    // Could not find record.
inline constexpr StatusCode kNotFound = 0x2208;          // Could not find object.
inline constexpr StatusCode kNoMemory = 0x2501;          // Insufficient memory for this operation.
inline constexpr StatusCode kKeyViolation = 0x2601;      // Key violation.
inline constexpr StatusCode kRequiredField = 0x2604;     // Field value required.
inline constexpr StatusCode kMasterHasDetails = 0x2606;  // Cannot delete master record with details.
inline constexpr StatusCode kFieldBlank = 0x260C;        // Field is blank.
inline constexpr StatusCode kOutOfRange = 0x2701;        // Number is out of range.
inline constexpr StatusCode kInvalidParameter = 0x2702;  // Invalid parameter.
inline constexpr StatusCode kNoSuchIndex = 0x270D;       // Index does not exist.
inline constexpr StatusCode kInvalidFieldType = 0x2710;  // Invalid field type.
inline constexpr StatusCode kNameNotUnique = 0x2719;     // Name not unique in this context.
inline constexpr StatusCode kIndexNameRequired = 0x271A; // Index name required.
inline constexpr StatusCode kInvalidIndexName = 0x2726;  // Invalid index/tag name.
inline constexpr StatusCode kInvalidBlobHandle = 0x272E; // Invalid BLOB handle in record buffer.
inline constexpr StatusCode kIndexInUse = 0x2733;        // Index is being used to order table.
inline constexpr StatusCode kFieldNameNull = 0x2736;     // Field name can't be null, ...
inline constexpr StatusCode kReadOnlyField = 0x2906;     // Trying to modify read-only field.
inline constexpr StatusCode kNotApplicable = 0x2A04;     // Operation not applicable.
inline constexpr StatusCode kNotIndexed = 0x2A05;        // Data is not indexed.
inline constexpr StatusCode kReadOnlyData = 0x2A0B;      // Data is read only.
inline constexpr StatusCode kReadOnlyIndex = 0x2A0F;     // Index is read only.
inline constexpr StatusCode kTypeMismatch = 0x2E5F;      // Type mismatch in expression.
inline constexpr StatusCode kConstraintFailed = 0x2EAE;  // Record or field constraint failed.
inline constexpr StatusCode kNotSupported = 0x3001;      // Capability not supported.
inline constexpr StatusCode kDeltaEmpty = 0x4001;        // Delta is empty.
inline constexpr StatusCode kNothingToUndo = 0x4002;     // Nothing to undo.
inline constexpr StatusCode kNoMetaData = 0x4003;        // Datapacket contains no meta data.
inline constexpr StatusCode kNotPartial = 0x4004;        // Trying to append data to a non-partial dataset.
inline constexpr StatusCode kMismatch = 0x4005;          // Mismatch in datapacket.
inline constexpr StatusCode kNewerVersion = 0x4008;      // Newer version required.
inline constexpr StatusCode kBlobNotFetched = 0x4009;    // Blob has not been fetched.
inline constexpr StatusCode kDetailsNotFetched = 0x400A; // Details has not been fetched.
inline constexpr StatusCode kNoMaster = 0x400B;          // No corresponding master record found.
inline constexpr StatusCode kLinkNotUnique = 0x400C;     // Linkfields to detail must be unique.
inline constexpr StatusCode kWrongUpdateOrder = 0x400D;  // Special case: wrong order of updates...
inline constexpr StatusCode kCascadeDisabled = 0x400E;   // Cascaded updates not enabled.
inline constexpr StatusCode kAggregateNotFound = 0x400F; // Aggregate was not found.
inline constexpr StatusCode kXmlFieldType = 0x4010;      // Fieldtype not supported for XML.
inline constexpr StatusCode kXmlDelayedFetch = 0x4011;   // Delayed fetching not supported for XML.
}  // namespace status

// Result codes of object creation (32-bit, standard values).
namespace hresult {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kInvalidArg = 0x80070057u;
inline constexpr std::uint32_t kClassNotAvailable = 0x80040111u;
inline constexpr std::uint32_t kNoAggregation = 0x80040110u;
inline constexpr std::uint32_t kOutOfMemory = 0x8007000Eu;
inline constexpr std::uint32_t kNoInterface = 0x80004002u;
}  // namespace hresult

}  // namespace ostrel

// Returns the status from the enclosing function when it is not success.
#define OSTREL_RETURN_IF_ERROR(expr)                              \
  do {                                                            \
    const ::ostrel::StatusCode ostrel_status_ = (expr);           \
    if (::ostrel::isFailure(ostrel_status_)) return ostrel_status_; \
  } while (0)
