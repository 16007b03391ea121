// The status texts, sorted by code for a binary search.
#include "platform/status_texts.hpp"

#include <algorithm>
#include <iterator>

namespace ostrel::platform {
namespace {

struct Entry {
  std::uint16_t code;
  std::string_view text;
};

constexpr Entry kTexts[] = {
    {0x0000, "Successful completion."},
    {0x2201, "At beginning of table."},
    {0x2202, "At end of table."},
    {0x2204, "Record/Key deleted."},
    {0x2205, "No current record."},
    {0x2206, "Could not find record."},
    {0x2208, "Could not find object."},
    {0x2501, "Insufficient memory for this operation."},
    {0x2601, "Key violation."},
    {0x2604, "Field value required."},
    {0x2606, "Cannot delete master record with details."},
    {0x260C, "Field is blank."},
    {0x2701, "Number is out of range."},
    {0x2702, "Invalid parameter."},
    {0x270D, "Index does not exist."},
    {0x2710, "Invalid field type."},
    {0x2719, "Name not unique in this context."},
    {0x271A, "Index name required."},
    {0x2726, "Invalid index/tag name."},
    {0x272E, "Invalid BLOB handle in record buffer."},
    {0x2733, "Index is being used to order table."},
    {0x2736, "Field name can't be null, datapacket may be corrupted"},
    {0x2906, "Trying to modify read-only field."},
    {0x2A04, "Operation not applicable."},
    {0x2A05, "Data is not indexed."},
    {0x2A0B, "Data is read only."},
    {0x2A0F, "Index is read only."},
    {0x2E5F, "Type mismatch in expression."},
    {0x2EAE, "Record or field constraint failed."},
    {0x3001, "Capability not supported."},
    {0x4001, "Delta is empty."},
    {0x4002, "Nothing to undo."},
    {0x4003, "Datapacket contains no meta data."},
    {0x4004, "Trying to append data to a non-partial dataset."},
    {0x4005, "Mismatch in datapacket."},
    {0x4008, "Newer version required."},
    {0x4009, "Blob has not been fetched."},
    {0x400A, "Details has not been fetched."},
    {0x400B, "No corresponding master record found."},
    {0x400C, "Linkfields to detail must be unique."},
    {0x400D, "Special case: wrong order of updates for fly-away!"},
    {0x400E, "Cascaded updates not enabled."},
    {0x400F, "Aggregate was not found."},
    {0x4010, "Fieldtype not supported for XML."},
    {0x4011, "Delayed fetching not supported for XML."},
};

}  // namespace

std::string_view statusText(std::uint32_t status) {
  const auto code = static_cast<std::uint16_t>(status & 0xFFFFu);
  const auto* it = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                                    [](const Entry& e, std::uint16_t c) { return e.code < c; });
  if (it == std::end(kTexts) || it->code != code) return {};
  return it->text;
}

}  // namespace ostrel::platform
