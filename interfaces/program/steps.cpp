// The hooks of IMelcaroZt48Steps (rows in interfaces/program/steps.def):
// the collection of the driver's Step objects, "Step1" to "Step100", built at
// Initialize and released at Close. The hooks only read the collection; they
// run under the driver's object lock and send nothing.
#include <string>
#include <string_view>

#include "base/ascii_text.h"
#include "base/call_context.h"
#include "base/messages.h"
#include "core/melcaro_zt48.h"
#include "core/step.h"

namespace mezt48 {
namespace {

// The driver's Steps in index order; empty when it has none (not
// initialised, or closed).
std::span<CNode* const> StepCollection(CNode& driver) {
  return driver.Children(MelcaroZt48Step_GetRepCapInfo().className);
}

// The detail of a name that names no Step: the name (and the physical name
// a virtual name stands for), the Steps' names and the virtual names the
// driver session defines.
std::string UnknownStepDetail(const DriverConfiguration& config, std::string_view name,
                              std::span<CNode* const> steps) {
  std::string detail = "The selector '";
  AppendOutsideText(name, &detail);
  detail += "'";
  if (config.IsVirtualName(name)) {
    detail += ", a virtual name for '";
    AppendOutsideText(config.LookupVirtualName(name), &detail);
    detail += "',";
  }
  detail += " names no Step: the Steps are " + static_cast<const CRepCap*>(steps.front())->PhysicalName() + " to " +
            static_cast<const CRepCap*>(steps.back())->PhysicalName();
  const std::string virtualNames = config.DescribeVirtualNames();
  return detail + (virtualNames.empty() ? ", and no virtual names are defined."
                                        : ", and the virtual names the driver session defines are " + virtualNames + ".");
}

}  // namespace

HRESULT MelcaroZt48::IMelcaroZt48Steps_get_Count(LONG* Val) {
  if (Val == nullptr) return E_POINTER;
  auto steps = StepCollection(*this);
  if (steps.empty()) return E_UNEXPECTED;
  *Val = static_cast<LONG>(steps.size());
  return S_OK;
}

HRESULT MelcaroZt48::IMelcaroZt48Steps_get_Name(LONG Index, BSTR* Val) {
  if (Val == nullptr) return E_POINTER;
  auto steps = StepCollection(*this);
  if (steps.empty()) return E_UNEXPECTED;
  if (Index < 1 || static_cast<std::size_t>(Index) > steps.size())
    return ReportInvalidValue(MemberNameForCaller("get_Name"), "Index", Index);
  const auto* step = static_cast<const CRepCap*>(steps[static_cast<std::size_t>(Index) - 1]);
  // The name the configuration gives the Step, else its physical name.
  BSTR name = BstrFromUtf8(TranslateSelector(MelcaroZt48Step_GetRepCapName(), step->PhysicalName()));
  if (name == nullptr) return E_OUTOFMEMORY;
  *Val = name;
  return S_OK;
}

HRESULT MelcaroZt48::IMelcaroZt48Steps_get_Item(BSTR Name, IMelcaroZt48Step** Val) {
  if (Val == nullptr) return E_POINTER;
  *Val = nullptr;
  // A null name is the empty name; blanks, tabs and line ends around the
  // name do not count.
  const std::string text = BstrToUtf8(Name);
  const std::string_view trimmed = TrimBlanks(text);
  auto steps = StepCollection(*this);
  if (steps.empty()) return E_UNEXPECTED;
  // A virtual name of the configuration becomes its physical name.
  const std::string physical = LookupVirtualName(trimmed);
  for (CNode* step : steps)
    if (EqualsIgnoreAsciiCase(static_cast<CRepCap*>(step)->PhysicalName(), physical))
      return step->QueryInterface(IID_IMelcaroZt48Step, reinterpret_cast<void**>(Val));
  return ReportErrorWithDetail(msg::UnknownPhysicalIdentifier, UnknownStepDetail(Configuration(), trimmed, steps));
}

}  // namespace mezt48
