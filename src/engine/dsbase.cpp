// DSBASE construction, destruction and the IDSBase slots not yet implemented.
#include "engine/dsbase.hpp"

namespace ostrel {

DSBASE::DSBASE() = default;
DSBASE::~DSBASE() = default;

StatusCode DSBASE::DefineFields(std::uint32_t, const DSFLDDesc*, const char*) {
  return status::kNotApplicable;
}
StatusCode DSBASE::AddCalcField(const DSFLDDesc*) { return status::kNotApplicable; }
StatusCode DSBASE::FindAttribute(std::uint32_t, std::uint32_t, const char**, std::uint32_t*,
                                 std::uint32_t*, const void**) {
  return status::kNotApplicable;
}
StatusCode DSBASE::StoreAttribute(std::uint32_t, const char*, std::uint32_t, std::uint32_t,
                                  const void*) {
  return status::kNotApplicable;
}
StatusCode DSBASE::QueryProps(DatasetProps*) { return status::kNotApplicable; }
StatusCode DSBASE::ListFieldDescs(DSFLDDesc*) { return status::kNotApplicable; }
StatusCode DSBASE::ListIndexDescs(DSIDXDesc*) { return status::kNotApplicable; }
StatusCode DSBASE::ExtractChanges(TDSBASE**) { return status::kNotApplicable; }
StatusCode DSBASE::CommitChanges() { return status::kNotApplicable; }
StatusCode DSBASE::SetFieldNull(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t) {
  return status::kNotApplicable;
}
StatusCode DSBASE::DefineIndex(const DSIDXDesc*) { return status::kNotApplicable; }
StatusCode DSBASE::DiscardIndex(const char*) { return status::kNotApplicable; }
StatusCode DSBASE::StatusText(StatusCode, char*) { return status::kNotApplicable; }
std::int32_t DSBASE::CompareFieldValues(std::int32_t, const void*, const void*, std::int32_t,
                                        std::int32_t) {
  return 0;
}
StatusCode DSBASE::ReadProperty(std::uint32_t, void*) { return status::kNotApplicable; }
StatusCode DSBASE::WriteProperty(std::uint32_t, std::uint32_t) { return status::kNotApplicable; }
StatusCode DSBASE::SetCalcCallback(void*, CalcCallback) { return status::kNotApplicable; }
StatusCode DSBASE::ReconcileChanges(const PacketBytes&, void*, ReconcileCallback) {
  return status::kNotApplicable;
}
StatusCode DSBASE::Reserved23() { return status::kNotApplicable; }
StatusCode DSBASE::Reserved24() { return status::kNotApplicable; }
StatusCode DSBASE::Reserved25() { return status::kNotApplicable; }
StatusCode DSBASE::Reserved26() { return status::kOk; }
StatusCode DSBASE::ClearRecords() { return status::kNotApplicable; }
StatusCode DSBASE::UndoToSavepoint(std::uint32_t) { return status::kNotApplicable; }
StatusCode DSBASE::NestedDataset(std::uint32_t, TDSBASE**) { return status::kNotApplicable; }
StatusCode DSBASE::LinkNested(TDSBASE*, std::uint32_t, const std::uint32_t*, const std::uint32_t*,
                              const char*, const char*) {
  return status::kNotApplicable;
}
StatusCode DSBASE::MergeRefreshPacket(const PacketBytes&, std::uint32_t, std::uint32_t,
                                      std::uint32_t) {
  return status::kNotApplicable;
}
StatusCode DSBASE::FreeBlob(std::uint32_t) { return status::kNotApplicable; }
StatusCode DSBASE::CloneStructure(std::uint32_t, bool, bool, TDSBASE**) {
  return status::kNotApplicable;
}
StatusCode DSBASE::ReconcileNested(TDSBASE*, const PacketBytes*, const PacketBytes*, void*,
                                   ReconcileCallback) {
  return status::kNotApplicable;
}
StatusCode DSBASE::RemoveAttribute(std::uint32_t, const char*) { return status::kNotApplicable; }

}  // namespace ostrel
