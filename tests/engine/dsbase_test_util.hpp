// Helpers for the dataset tests: descriptors and a dataset reached through its IDSBase table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/object_model.hpp"
#include "core/records.hpp"
#include "engine/dsbase.hpp"
#include "types/field_types.hpp"

namespace ostrel::testing {

inline DSFLDDesc fieldDesc(const char* name, std::int32_t type, std::int32_t units1 = 0,
                           std::int32_t units2 = 0, std::int32_t len = 0) {
  DSFLDDesc d{};
  std::strncpy(d.szName, name, 31);
  d.iFldType = type;
  d.iUnits1 = units1;
  d.iUnits2 = units2;
  d.iFldLen = len;
  return d;
}

// A new dataset held by one reference, used through its IDSBase table.
struct Dataset {
  RefPtr<DSBASE> impl{new DSBASE()};
  TDSBASE* ds() const { return impl.get(); }
  DSBASE& engine() const { return *impl; }

  StatusCode define(std::initializer_list<DSFLDDesc> fields, const char* name = "T") {
    std::vector<DSFLDDesc> list(fields);
    return ds()->DefineFields(static_cast<std::uint32_t>(list.size()), list.data(), name);
  }
  std::vector<DSFLDDesc> fields() const {
    DatasetProps p{};
    ds()->QueryProps(&p);
    std::vector<DSFLDDesc> out(static_cast<std::size_t>(p.iFields));
    ds()->ListFieldDescs(out.data());
    return out;
  }
  std::uint32_t property(std::uint32_t n) const {
    std::uint32_t v = 0;
    EXPECT_EQ(ds()->ReadProperty(n, &v), status::kOk) << "property " << n;
    return v;
  }
};

}  // namespace ostrel::testing
