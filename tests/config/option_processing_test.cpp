// Applying option strings and DriverSetup texts to the driver's
// configuration: the six flags, the DriverSetup keys, the recorded pairs and
// the failures with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/configuration.h"

namespace mezt48 {
namespace {

using Inserts = std::vector<std::string>;

// Feeds option strings to the configuration object and compares what it leaves behind: the flags,
// the recorded maps, the model and the trace settings, which live in an object owned by the
// caller. A string is split at its DriverSetup marker; that part is applied first, then the
// ordinary pairs in order, and a failure stops the work without undoing what came before. Table
// tests give each case a fresh configuration, while the fixture tests can make several calls on
// one configuration to see what carries over.
InherentFlags Flags(std::initializer_list<bool InherentFlags::*> on, std::initializer_list<bool InherentFlags::*> off) {
  InherentFlags f;
  // Flags in neither list keep their defaults; the off list runs last, so it wins for a flag named
  // in both.
  for (auto m : on) f.*m = true;
  for (auto m : off) f.*m = false;
  return f;
}

// The flags matter on failure too: they then hold what the pairs before the failing one had
// already changed.
struct FlagCase {
  const char* what;
  const char* options;
  InherentFlags flags;  // afterwards, starting from the defaults
  int message;          // 0: success
  Inserts inserts;
};

class InitOptions : public ::testing::TestWithParam<FlagCase> {};

TEST_P(InitOptions, SetFlagsOrFail) {
  const FlagCase& c = GetParam();
  // Declared before config, which writes into it and so must not outlive it.
  TraceSettings trace;
  DriverConfiguration config(trace);
  ConfigStatus status = config.ProcessOptionString(c.options);
  EXPECT_EQ(status.message, c.message);
  EXPECT_EQ(status.inserts, c.inserts);
  EXPECT_TRUE(status.detail.empty());
  EXPECT_EQ(config.flags, c.flags);
}

using F = InherentFlags;
// "Simulate=" yields no pair and is ignored, while "Simulate=" followed by blanks yields a pair
// whose value trims to nothing and fails. In EmptyName, Cache=0 is applied before the blank name
// fails, so cache stays off. A repeated name in the same spelling keeps one pair with the later
// value, whereas two spellings make two pairs and the later one decides the flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitOptions,
    ::testing::Values(
        FlagCase{"Empty", "", {}, 0, {}},
        FlagCase{"Simulate", "Simulate=true", Flags({&F::simulate}, {}), 0, {}},
        FlagCase{"AnyCaseAndBlanks", " simulate = TRUE ,CACHE=0", Flags({&F::simulate}, {&F::cache}), 0, {}},
        FlagCase{"AllSix", "RangeCheck=VI_FALSE,QueryInstrStatus=vi_true,RecordCoercions=1,InterchangeCheck=true,"
                 "Cache=False,Simulate=VI_TRUE",
                 Flags({&F::queryInstrumentStatus, &F::recordCoercions, &F::interchangeCheck, &F::simulate},
                       {&F::rangeCheck, &F::cache}),
                 0, {}},
        FlagCase{"NoValueIsIgnored", "Simulate=", {}, 0, {}},
        FlagCase{"NoEqualsIsIgnored", "Simulate", {}, 0, {}},
        FlagCase{"LaterPairReplaces", "Simulate=1, Simulate=0", {}, 0, {}},
        // Pairs apply in the order their names first appear.
        FlagCase{"BothCasesInTextOrder", "Simulate=1, simulate=0", {}, 0, {}},
        FlagCase{"BothCasesInTextOrder2", "simulate=0, Simulate=1", Flags({&F::simulate}, {}), 0, {}},
        FlagCase{"UnknownNameHasNoEffect", "Foo=1, Bar=baz", {}, 0, {}},
        FlagCase{"UnknownValue", "Simulate=yes", {}, msg::BadOptionValue, {"yes"}},
        FlagCase{"EmptyName", "Cache=0,  =1", Flags({}, {&F::cache}), msg::InvalidValue,
                 {"0", "ProcessInitOption", "strNameIn"}},
        FlagCase{"EmptyValue", "Cache=0, Simulate=  ", Flags({}, {&F::cache}), msg::InvalidValue,
                 {"0", "ProcessInitOption", "strValueIn"}},
        FlagCase{"FailureStopsTheRest", "Simulate=maybe, Cache=0", {}, msg::BadOptionValue, {"maybe"}},
        // The DriverSetup part is processed first; its failure applies no option.
        FlagCase{"FailingDriverSetupFirst", "Simulate=1, DriverSetup=TraceArray=2", {}, msg::BadOptionValue, {"2"}},
        // A DriverSetup pair named like an option is only a DriverSetup key.
        FlagCase{"CacheInsideDriverSetup", "Simulate=true, DriverSetup=Model=ZT4801, Cache=false",
                 Flags({&F::simulate}, {}), 0, {}}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.what); });

class OptionState : public ::testing::Test {
 protected:
  // Must come before config_, since members are initialised in declaration order and config_ is
  // constructed from this one.
  TraceSettings trace_;
  DriverConfiguration config_{trace_};
};

TEST_F(OptionState, RecordsOptionsUnderLowerCaseNames) {
  ASSERT_TRUE(config_.ProcessOptionString("Foo=1, SIMULATE= True ").Ok());
  EXPECT_EQ(config_.GetInitOption("FOO"), "1");
  EXPECT_EQ(config_.GetInitOption(" foo"), "") << "the name is not trimmed";
  EXPECT_EQ(config_.GetInitOption("simulate"), "True") << "the value keeps its case";
  EXPECT_EQ(config_.InitOptions().size(), 2u);

  // A refused value is not recorded; the next option string starts afresh.
  EXPECT_EQ(config_.ProcessOptionString("Cache=nope").message, msg::BadOptionValue);
  EXPECT_EQ(config_.GetInitOption("cache"), "");
  // Even a call that fails has already dropped the pairs of the call before it.
  EXPECT_EQ(config_.GetInitOption("foo"), "");
  // "DriverSetup" with one blank and no '=' is an ordinary option name.
  ASSERT_TRUE(config_.ProcessOptionString("DriverSetup Model=ZT4801").Ok());
  // A blank after the word makes a marker only if '=' or the end of the text follows the white
  // space. Here Model follows, so the name is the whole text up to '='.
  EXPECT_EQ(config_.GetInitOption("driversetup model"), "ZT4801");
  EXPECT_EQ(config_.instrumentModel, "");
}

TEST_F(OptionState, DriverSetupPartSetsModelAndKeys) {
  ASSERT_TRUE(config_.ProcessOptionString("Simulate=true, DriverSetup=Model=ZT4801, Cache=false").Ok());
  EXPECT_EQ(config_.instrumentModel, "ZT4801");
  EXPECT_EQ(config_.driverSetup, "Model=ZT4801, Cache=false");
  // Keys are stored in lower case, and cache is plain data here that leaves the Cache flag alone.
  EXPECT_EQ(config_.DriverSetupOptions(), (TextMap{{"model", "ZT4801"}, {"cache", "false"}}));
  EXPECT_EQ(config_.GetDriverSetupOption("MODEL"), "ZT4801");

  // An empty option string keeps the DriverSetup text and map.
  ASSERT_TRUE(config_.ProcessOptionString("").Ok());
  EXPECT_EQ(config_.driverSetup, "Model=ZT4801, Cache=false");
  EXPECT_EQ(config_.GetDriverSetupOption("model"), "ZT4801");
  // A DriverSetup part of blanks only empties both.
  ASSERT_TRUE(config_.ProcessOptionString("Cache=1, DriverSetup   ").Ok());
  EXPECT_EQ(config_.driverSetup, "");
  EXPECT_TRUE(config_.DriverSetupOptions().empty());
  EXPECT_EQ(config_.instrumentModel, "ZT4801") << "what earlier pairs set stays";
}

TEST_F(OptionState, DriverSetupMarkerVariants) {
  ASSERT_TRUE(config_.ProcessOptionString("DriverSetup  =Model=ZT4801").Ok());
  EXPECT_EQ(config_.instrumentModel, "ZT4801");
  ASSERT_TRUE(config_.ProcessOptionString("MyDriverSetup=1").Ok());
  EXPECT_EQ(config_.driverSetup, "1");
  // The marker cuts the text into "My" and "1"; neither has an '=', so neither map gets a pair
  // although the text "1" is kept.
  EXPECT_TRUE(config_.DriverSetupOptions().empty());
  EXPECT_TRUE(config_.InitOptions().empty());
  // The semicolon does not separate pairs.
  ASSERT_TRUE(config_.ProcessOptionString("DriverSetup=Model=ZT4801; Trace=true").Ok());
  // The value runs to the next '=' or comma, so it takes in "; Trace", and the leftover "true" has
  // no value of its own and is dropped.
  EXPECT_EQ(config_.instrumentModel, "ZT4801; Trace");
  EXPECT_FALSE(trace_.trace);
  ASSERT_TRUE(config_.ProcessDriverSetup("NumPhases:3, numphases:4").Ok());
  // Had the second spelling been read as well, its 4 would have replaced the 3, because both names
  // share one lower-case key.
  EXPECT_EQ(config_.GetDriverSetupOption("numphases"), "3") << "only the exact spelling takes the colon";
  EXPECT_EQ(config_.driverSetup, "NumPhases:3, numphases:4") << "kept as received";
}

struct TraceKeyCase {
  const char* driverSetup;
  TraceSettings expected;
};

// Takes a plain function pointer, so the lambdas in the table must not capture.
TraceSettings Trace(void (*edit)(TraceSettings&)) {
  TraceSettings t;
  edit(t);
  return t;
}

class TraceKeys : public ::testing::TestWithParam<TraceKeyCase> {};

TEST_P(TraceKeys, SetTheTraceSettings) {
  TraceSettings trace;
  DriverConfiguration config(trace);
  ASSERT_TRUE(config.ProcessDriverSetup(GetParam().driverSetup).Ok());
  const TraceSettings& e = GetParam().expected;
  EXPECT_EQ(trace.trace, e.trace);
  EXPECT_EQ(trace.fileName, e.fileName);
  EXPECT_EQ(trace.stylesheetPath, e.stylesheetPath);
  EXPECT_EQ(trace.sizeMax, e.sizeMax);
  EXPECT_EQ(trace.array, e.array);
  EXPECT_EQ(trace.arraySizeMax, e.arraySizeMax);
  EXPECT_EQ(trace.saveInterval, e.saveInterval);
  // Asking for a trace does not start it: status stays stopped even in the case that sets trace to
  // true.
  EXPECT_EQ(trace.status, TraceSettings::kStopped);
}

// Numbers are read leniently and do not fail: abc gives 0, 7min gives 7, -5 stays negative, and
// 99999999999 is clamped to 2147483647, the largest signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceKeys,
    ::testing::Values(
        TraceKeyCase{"Trace=true, TraceName=run1, TraceTransform=my.xslt", Trace([](TraceSettings& t) {
                       t.trace = true;
                       t.fileName = "run1";
                       t.stylesheetPath = "my.xslt";
                     })},
        TraceKeyCase{"tracesizemax=abc, TRACEARRAYSIZEMAX=-5, TraceSaveInterval= 7min",
                     Trace([](TraceSettings& t) {
                       t.sizeMax = 0;
                       t.arraySizeMax = -5;
                       t.saveInterval = 7;
                     })},
        TraceKeyCase{"TraceSizeMax=99999999999, TraceArray=VI_TRUE", Trace([](TraceSettings& t) {
                       t.sizeMax = 2147483647;
                       t.array = true;
                     })}));

TEST_F(OptionState, BadTraceValuesFailButAreRecorded) {
  for (const char* key : {"Trace", "TraceArray"}) {
    ConfigStatus status = config_.ProcessDriverSetup(std::string(key) + "=sometimes, Model=X");
    EXPECT_EQ(status.message, msg::BadOptionValue) << key;
    EXPECT_EQ(status.inserts, Inserts{"sometimes"});
    // Unlike an ordinary option, a DriverSetup pair stays recorded when its value is refused, so
    // the text can still be read back.
    EXPECT_EQ(config_.GetDriverSetupOption(key), "sometimes");
    EXPECT_EQ(config_.GetDriverSetupOption("model"), "") << "the pairs after the failure are not applied";
  }
  EXPECT_FALSE(trace_.trace);
  EXPECT_FALSE(trace_.array);
}

TEST_F(OptionState, TurningTheTraceOffStopsItAndNeverFails) {
  ASSERT_TRUE(config_.ProcessDriverSetup("Trace=true").Ok());
  EXPECT_TRUE(trace_.trace);
  // A trace that ran in an earlier session and was stopped by Close.
  ConfigStatus status = config_.ProcessDriverSetup("Trace=false");
  // The status is already stopped at this point, so switching off has to succeed with nothing to
  // stop.
  EXPECT_TRUE(status.Ok());
  EXPECT_FALSE(trace_.trace);

  for (std::int32_t running : {TraceSettings::kRunning, TraceSettings::kFull}) {
    trace_.trace = true;
    // Set by hand because the option alone does not start a trace; both states must end as
    // stopped.
    trace_.status = running;
    ASSERT_TRUE(config_.ProcessDriverSetup("Trace=0").Ok());
    EXPECT_FALSE(trace_.trace);
    EXPECT_EQ(trace_.status, TraceSettings::kStopped);
  }
}

}  // namespace
}  // namespace mezt48
