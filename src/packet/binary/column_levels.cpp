// Opening nested column levels and preparing the slots of all levels of a packet.
#include "packet/binary/column_levels.hpp"

namespace ostrel {

StatusCode beginNestedLevel(std::vector<ColumnLevel>& levels, std::uint32_t parent,
                            std::uint32_t expected, std::uint32_t* newLevel) {
  // The top level counts toward the limit too: with 63 levels present the call fails before
  // anything has changed.
  if (levels.size() >= kMaxColumnLevels) return status::kNotApplicable;
  const std::uint32_t index = static_cast<std::uint32_t>(levels.size());
  ColumnLevel level;
  level.expectedColumns = expected;
  level.parent = parent;
  // The caller has already counted the nested column in columnsDone, which makes this its 1-based
  // position.
  level.parentColumn = levels[parent].columnsDone;
  level.rowElementName = "ROW";
  if (level.parentColumn > 0 && level.parentColumn <= levels[parent].columns.size())
    level.rowElementName += levels[parent].columns[level.parentColumn - 1].name;
  levels.push_back(std::move(level));
  // push_back can move the vector's storage, so the parent is looked up again by index; a
  // reference taken before it would dangle.
  ColumnLevel& p = levels[parent];
  if (p.nestedLevels.size() < p.columns.size()) p.nestedLevels.resize(p.columns.size(), 0);
  // A nested table in the third column stores its level in nestedLevels[2]. 0 can mean "no nested
  // level" because index 0 is the top level.
  if (levels[index].parentColumn > 0) p.nestedLevels[levels[index].parentColumn - 1] = index;
  if (newLevel) *newLevel = index;
  return status::kOk;
}

StatusCode prepareAllLevelSlots(std::vector<ColumnLevel>& levels, std::size_t maxSlots,
                                SlotCodecFactory factory, void* context) {
  for (ColumnLevel& level : levels) {
    if (level.nestedLevels.size() < level.columns.size())
      level.nestedLevels.resize(level.columns.size(), 0);
    OSTREL_RETURN_IF_ERROR(prepareLevelSlots(level.columns, level.nestedLevels, maxSlots, factory,
                                             context, &level.slots));
  }
  return status::kOk;
}

}  // namespace ostrel
