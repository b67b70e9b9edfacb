// The attribute rows of the C interface against the member rows, through a
// session of the real driver in simulation: every typed export reaches the
// attribute of its own ID (a value set through one export reads back
// through that ID and no other), read-only and write-only rows refuse the
// other direction, and every row's property exists with a fitting form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/model_table.h"
#include "core/member_table.h"
#include "frame/frame_test_support.h"
#include "ivic/attribute_table.h"
#include "ivic/export_shapes.h"
#include "members/golden.h"
#include "mezt48.h"

namespace mezt48 {
namespace {

// A typed export with its value as text.
using ExportGet = ViStatus (*)(ViSession vi, ViConstString selector, std::string* value);
using ExportSet = ViStatus (*)(ViSession vi, ViConstString selector, const std::string& value);

template <class T>
std::string TextOf(T value) {
  if constexpr (std::is_same_v<T, ViReal64>) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
  } else {
    return std::to_string(value);
  }
}
template <class T>
T ValueOf(const std::string& text) {
  if constexpr (std::is_same_v<T, ViReal64>) return std::strtod(text.c_str(), nullptr);
  else return static_cast<T>(std::strtol(text.c_str(), nullptr, 10));
}

template <class T, auto Get>
ViStatus Read(ViSession vi, ViConstString selector, std::string* value) {
  ViStatus st;
  if constexpr (std::is_same_v<T, ViString>) {
    char text[1024] = "";
    if constexpr (requires { Get(vi, selector, 0, text); }) st = Get(vi, selector, sizeof text, text);
    else st = Get(vi, sizeof text, text);
    *value = text;
  } else {
    T v{};
    if constexpr (requires { Get(vi, selector, &v); }) st = Get(vi, selector, &v);
    else st = Get(vi, &v);
    *value = TextOf(v);
  }
  return st;
}

template <class T, auto Set>
ViStatus Write(ViSession vi, ViConstString selector, const std::string& value) {
  if constexpr (std::is_same_v<T, ViString>) {
    if constexpr (requires { Set(vi, selector, value.c_str()); }) return Set(vi, selector, value.c_str());
    else return Set(vi, value.c_str());
  } else {
    if constexpr (requires { Set(vi, selector, T{}); }) return Set(vi, selector, ValueOf<T>(value));
    else return Set(vi, ValueOf<T>(value));
  }
}

// The same through the typed attribute functions and the ID.
template <class T>
ViStatus ReadById(ViSession vi, ViConstString selector, ViAttr id, std::string* value) {
  ViStatus st;
  if constexpr (std::is_same_v<T, ViString>) {
    char text[1024] = "";
    st = mezt48_GetAttributeViString(vi, selector, id, sizeof text, text);
    *value = text;
  } else {
    T v{};
    if constexpr (std::is_same_v<T, ViInt32>) st = mezt48_GetAttributeViInt32(vi, selector, id, &v);
    else if constexpr (std::is_same_v<T, ViReal64>) st = mezt48_GetAttributeViReal64(vi, selector, id, &v);
    else st = mezt48_GetAttributeViBoolean(vi, selector, id, &v);
    *value = TextOf(v);
  }
  return st;
}

struct ExportRow {
  ViAttr id;
  const char* name;
  const char* type;
  ExportGet get;  // null: no get export
  ExportSet set;  // null: no set export
  ViStatus (*readById)(ViSession, ViConstString, ViAttr, std::string*);
};

#define MEZT48_TEST_GET_NONE(Type, Name) nullptr
#define MEZT48_TEST_GET_BARE(Type, Name) &Read<Type, &mezt48_Get##Name>
#define MEZT48_TEST_GET_SELECTOR(Type, Name) &Read<Type, &mezt48_Get##Name>
#define MEZT48_TEST_SET_NONE(Type, Name) nullptr
#define MEZT48_TEST_SET_BARE(Type, Name) &Write<Type, &mezt48_Set##Name>
#define MEZT48_TEST_SET_SELECTOR(Type, Name) &Write<Type, &mezt48_Set##Name>
#define MEZT48_TEST_EXPORTS_NO_EXPORTS(Id, Type, Getter, Setter, Name, SetName)
#define MEZT48_TEST_EXPORTS_EXPORTS(Id, Type, Getter, Setter, Name, SetName)                           \
  ExportRow{Id, #Name, #Type, MEZT48_IVIC_CAT(MEZT48_TEST_GET_, MEZT48_IVIC_EXPORT_FORM_##Getter)(Type, Name), \
            MEZT48_IVIC_CAT(MEZT48_TEST_SET_, MEZT48_IVIC_EXPORT_FORM_##Setter)(Type, SetName), &ReadById<Type>},

const ExportRow kExports[] = {
#define MEZT48_IVIC_ATTRIBUTE(Id, Type, Interface, Property, Getter, Setter, Name, Exports, ...) \
  MEZT48_TEST_EXPORTS_##Exports(Id, Type, Getter, Setter, Name, MEZT48_IVIC_SET_NAME(Name, __VA_ARGS__))
#include "ivic/attributes.def"
};

// The member of a row's property ("get_Voltage" of IMelcaroZt48SourceACW).
const MemberDesc* MemberOf(const CIviCAttributeInfo& row, const char* prefix) {
  const InterfaceTable* table = FindMemberInterface(row.interfaceName);
  if (!table) return nullptr;
  std::string method = std::string(prefix) + row.propertyName;
  for (const MemberDesc* m : table->members)
    if (method == m->methodName) return m;
  return nullptr;
}

bool IsStepRow(const CIviCAttributeInfo& row) { return std::string_view(row.interfaceName) == "IMelcaroZt48Step"; }

// A simulated session of each model.
class AttributeRowsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv("MEZT48_REGISTRY_DIR", dir_.File("registry").c_str(), 1);
    std::string options = std::string("Simulate=true, DriverSetup=Model=") + GetParam();
    ASSERT_EQ(mezt48_InitWithOptions("TCPIP::localhost::5025::SOCKET", VI_FALSE, VI_FALSE, options.c_str(), &vi_),
              VI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(mezt48_close(vi_), VI_SUCCESS);
    unsetenv("MEZT48_REGISTRY_DIR");
  }
  // A new simulated session on the model.
  void Reopen(const std::string& model) {
    ASSERT_EQ(mezt48_close(vi_), VI_SUCCESS);
    std::string options = "Simulate=true, DriverSetup=Model=" + model;
    ASSERT_EQ(mezt48_InitWithOptions("TCPIP::localhost::5025::SOCKET", VI_FALSE, VI_FALSE, options.c_str(), &vi_),
              VI_SUCCESS);
  }

  test::TempDir dir_;
  ViSession vi_ = 0;
};

// Every driver-specific row names a property whose members exist with the
// row's access: a getter for a readable row, a setter for a writable one.
TEST(AttributeRows, NameTheirPropertiesWithTheirAccess) {
  for (const CIviCAttributeInfo& row : IviCAttributeTable()) {
    if (row.id < 1150000) continue;
    EXPECT_EQ(row.HasGetter(), MemberOf(row, "get_") != nullptr) << row.id << " " << row.propertyName;
    EXPECT_EQ(row.HasSetter(), MemberOf(row, "put_") != nullptr) << row.id << " " << row.propertyName;
  }
}

// A value set through each export reads back through its own ID and its own
// get export; the other rows keep theirs. Rows whose property does not
// simulate, or whose gate refuses the model, fail alike through the export
// and the ID. Every value written is different; the rows are set once in
// their order and once the other way round, each pass read back whole at its
// end, so a set that also reached another row shows in one of the passes
// (that row was set before it in one of them).
TEST_P(AttributeRowsTest, EachExportReachesItsOwnId) {
  std::map<ViAttr, std::string> written;
  // Reads the row by ID and by export, and compares with what was written.
  auto readBack = [&](const ExportRow& e) {
    const CIviCAttributeInfo* row = IviCFindAttribute(e.id);
    const char* selector = IsStepRow(*row) ? "Step1" : VI_NULL;
    std::string byId, byExport;
    ViStatus idStatus = e.readById(vi_, selector, e.id, &byId);
    if (!e.get) {
      EXPECT_EQ(idStatus, MEZT48_ERROR_ATTRIBUTE_NOT_READABLE) << e.id;
      return;
    }
    ViStatus exportStatus = e.get(vi_, selector, &byExport);
    EXPECT_EQ(exportStatus, idStatus) << "mezt48_Get" << e.name;
    EXPECT_EQ(byExport, byId) << "mezt48_Get" << e.name;
    auto it = written.find(e.id);
    if (it != written.end()) {
      EXPECT_EQ(std::strtod(byId.c_str(), nullptr), std::strtod(it->second.c_str(), nullptr)) << e.name;
    }
  };
  const int rows = static_cast<int>(std::size(kExports));
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < rows; ++i) {
      const int index = pass == 0 ? i : rows - 1 - i;
      const ExportRow& e = kExports[index];
      const CIviCAttributeInfo* row = IviCFindAttribute(e.id);
      ASSERT_NE(row, nullptr) << e.name;
      if (!e.set) continue;
      const MemberDesc* put = MemberOf(*row, "put_");
      ASSERT_NE(put, nullptr) << e.name;
      const char* selector = IsStepRow(*row) ? "Step1" : VI_NULL;
      const int n = index + 1 + pass * rows;
      std::string value = std::string_view(e.type) == "ViBoolean" ? std::to_string(n % 2)
                          : std::string_view(e.type) == "ViString" ? "text " + std::to_string(n)
                          : std::to_string(1000 + n);
      ViStatus st = e.set(vi_, selector, value);
      if (put->sim.form != SimForm::Store) continue;
      if (GateRefuses(put->gate, GetParam())) {
        EXPECT_EQ(st, MEZT48_ERROR_MODEL_NOT_SUPPORTED) << "mezt48_Set" << e.name;
      } else {
        EXPECT_EQ(st, VI_SUCCESS) << "mezt48_Set" << e.name;
        written[e.id] = value;
      }
      readBack(e);
    }
    for (const ExportRow& e : kExports) readBack(e);
  }
}

// A read-only row refuses a set, a write-only row a get, through the typed
// attribute functions, before any COM call.
TEST_P(AttributeRowsTest, ReadOnlyAndWriteOnlyRowsRefuseTheOtherDirection) {
  for (const CIviCAttributeInfo& row : IviCAttributeTable()) {
    if (row.id < 1150000) continue;
    const char* selector = IsStepRow(row) ? "Step1" : VI_NULL;
    if (!row.HasSetter() && row.type == IviCAccess<ViInt32>::kType) {
      EXPECT_EQ(mezt48_SetAttributeViInt32(vi_, selector, row.id, 1), MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE) << row.id;
    }
    if (!row.HasSetter() && row.type == IviCAccess<ViReal64>::kType) {
      EXPECT_EQ(mezt48_SetAttributeViReal64(vi_, selector, row.id, 1), MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE) << row.id;
    }
    if (!row.HasSetter() && row.type == IviCAccess<ViBoolean>::kType) {
      EXPECT_EQ(mezt48_SetAttributeViBoolean(vi_, selector, row.id, 1), MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE) << row.id;
    }
    if (!row.HasSetter() && row.type == IviCAccess<ViString>::kType) {
      EXPECT_EQ(mezt48_SetAttributeViString(vi_, selector, row.id, "x"), MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE) << row.id;
    }
    if (!row.HasGetter()) {
      std::string ignored;
      auto read = row.type == IviCAccess<ViInt32>::kType    ? &ReadById<ViInt32>
                  : row.type == IviCAccess<ViReal64>::kType ? &ReadById<ViReal64>
                  : row.type == IviCAccess<ViBoolean>::kType ? &ReadById<ViBoolean>
                                                             : &ReadById<ViString>;
      EXPECT_EQ(read(vi_, selector, row.id, &ignored), MEZT48_ERROR_ATTRIBUTE_NOT_READABLE) << row.id;
    }
  }
}

std::vector<const char*> AllModels() {
  std::vector<const char*> models;
  for (const ModelFamily& mf : kModelFamilies) models.push_back(mf.model);
  return models;
}
INSTANTIATE_TEST_SUITE_P(Models, AttributeRowsTest, ::testing::ValuesIn(AllModels()),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace mezt48
