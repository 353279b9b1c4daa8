// The patch record in the shared application database: where it lands and what a failure leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/machine_fixture.h"
#include "common/product_constants.h"
#include "records/patch_record.h"

namespace glimra {
namespace {

using sim::View;

const std::u16string kProduct = uR"(Software\Corvane Corporation\Shared Info\AppDB\Glimra)";
const std::u16string kRecord = kProduct + uR"(\PatchList\EP0000748153)";

class PatchRecordTest : public testing::MachineTest {
 protected:
  bool Write() { return WritePatchRecord(platform(), kPatchId, kProductName); }
  // The three values of the record in a view, or none where they are missing.
  std::optional<std::u16string> Value(View view, const char16_t* name) {
    return machine.GetString(view, kRecord, name);
  }
};

TEST_F(PatchRecordTest, ThreeValuesUnderANewRecordKeyInThe32BitView) {
  machine.CreateKey(View::k32, kProduct);
  EXPECT_TRUE(Write());
  EXPECT_EQ(Value(View::k32, u"patchid"), u"EP0000748153");
  EXPECT_EQ(Value(View::k32, u"patchname"), u"Glimra");
  EXPECT_EQ(Value(View::k32, u"version"), u"3.3.00.10220");
  const auto stored = machine.GetValue(View::k32, kRecord, u"version");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, plat::REG_SZ);
  EXPECT_EQ(stored->data.size(), 26u) << "12 characters and the NUL";
  EXPECT_FALSE(machine.KeyExists(View::k64, kRecord));
}

TEST_F(PatchRecordTest, ARecordLeftByAnEarlierRunIsOverwritten) {
  machine.SetString(View::k32, kRecord, u"version", u"3.3.00.10000");
  machine.SetString(View::k32, kRecord, u"patchname", u"old");
  machine.SetString(View::k32, kRecord, u"note", u"kept");
  EXPECT_TRUE(Write());
  EXPECT_EQ(Value(View::k32, u"version"), u"3.3.00.10220");
  EXPECT_EQ(Value(View::k32, u"patchname"), u"Glimra");
  EXPECT_EQ(Value(View::k32, u"note"), u"kept");
}

struct ViewCase {
  const char* name;
  std::function<void(sim::Machine&)> arrange;
  std::optional<View> productIn;  // none: no product key
  std::vector<View> recordSeenIn;  // empty: no record written
};

TEST_F(PatchRecordTest, TheViewFollowsTheProcessAndTheProductKeyIsNeverCreated) {
  const ViewCase cases[] = {
      {"32-bit process on 64-bit Windows", [](sim::Machine&) {}, View::k32, {View::k32}},
      {"product key only in the 64-bit view", [](sim::Machine&) {}, View::k64, {}},
      {"64-bit process: the unflagged view", [](sim::Machine& m) { m.SetProgramIs32Bit(false); },
       View::k64, {View::k64}},
      {"32-bit Windows: one view for both",
       [](sim::Machine& m) { m.SetProcessorType(plat::PROCESSOR_INTEL_PENTIUM); }, View::k32,
       {View::k32, View::k64}},
      {"no product key", [](sim::Machine&) {}, std::nullopt, {}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOsVersionInfoForTesting();
    sim::Machine m;
    c.arrange(m);
    if (c.productIn) m.CreateKey(*c.productIn, kProduct);
    EXPECT_EQ(WritePatchRecord(m.platform(), kPatchId, kProductName), !c.recordSeenIn.empty());
    for (const View view : {View::k32, View::k64}) {
      const bool expected =
          std::find(c.recordSeenIn.begin(), c.recordSeenIn.end(), view) != c.recordSeenIn.end();
      EXPECT_EQ(m.GetString(view, kRecord, u"patchid").has_value(), expected);
      if (!c.productIn) {
        EXPECT_FALSE(m.KeyExists(view, kProduct)) << "never created";
      }
    }
  }
}

TEST_F(PatchRecordTest, AValueThatCannotBeSetStopsTheRest) {
  machine.CreateKey(View::k32, kProduct);
  machine.FailOperation("RegSetValueExW", plat::ERROR_ACCESS_DENIED, 1, /*skip=*/1);
  EXPECT_FALSE(Write());
  EXPECT_EQ(Value(View::k32, u"patchid"), u"EP0000748153") << "set before the failure: stays";
  EXPECT_FALSE(Value(View::k32, u"patchname"));
  EXPECT_FALSE(Value(View::k32, u"version")) << "not attempted";
}

TEST_F(PatchRecordTest, ARecordKeyThatCannotBeCreatedWritesNothing) {
  machine.CreateKey(View::k32, kProduct);
  machine.FailOperation("RegCreateKeyExW", plat::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Write());
  EXPECT_FALSE(machine.KeyExists(View::k32, kRecord));
  EXPECT_EQ(machine.OpenHandleCount(), 0u) << "the product key is closed";
}

}  // namespace
}  // namespace glimra
